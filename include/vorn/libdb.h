#pragma once

// Direct access to tables for native programs that link the library: open a table, read its
// families and attributes, and put rows that the caller has encoded in the row format.
//
// Every call waits on the calling thread, acts as the calling thread's user, and returns 0 or a
// positive error code unless its comment says otherwise. A table handle works with the client of
// the cluster on which its table lies, which an open by path may have reached by following links to
// other clusters: the calls on a handle use that client, whatever client they are given. Any
// number of threads may share a handle until it is closed; a null handle is EINVAL.

#include <sys/uio.h>

#include <cstdint>

#include "vorn/export.h"
#include "vorn/fid.h"

namespace vorn::fs {

class ColumnFamilyScanResponse;
class CompressedRow;
class GetTableSchemaResponse;
class InodePlus;
class VorClient;
struct ClientStats;

// Told how the flush of one row ended: 0 or a positive error code. It runs once, on a thread of
// the library, and must not wait for a flush of its own table.
using RowDone = void (*)(void* arg, int err);

// One row of PutMultiRows, as PutRow takes it.
struct MultiPutOne {
  CompressedRow* row;
  iovec* iovs;
  int iovCount;
  RowDone done;
  void* arg;
};

// What all clients of the process have sent, by program and procedure. Lives as long as the
// process; its counters change under the caller's eyes.
VORN_EXPORT ClientStats* GetClientStats();

// Opens the table at `path` on `client`'s cluster, following a link to another cluster up to 32
// times (ELOOP after that). Null on failure, with the error in `*err` when `err` is not null; 0
// there on success. Close the handle with CloseInode.
VORN_EXPORT InodePlus* OpenTable(VorClient* client, const char* path, int* err);
VORN_EXPORT InodePlus* OpenTableWithFid(VorClient* client, const Fid& table, int* err);

// Flushes the table's buffered rows when `flush` is set, releases the table and frees the handle.
// Null does nothing.
VORN_EXPORT void CloseInode(VorClient* client, InodePlus* table, bool flush);

// The families, with their access expressions, after reading the table's schema anew.
VORN_EXPORT int ListColumnFamily(VorClient* client, InodePlus* table,
                                 ColumnFamilyScanResponse* reply);
VORN_EXPORT int GetTableAttr(VorClient* client, InodePlus* table, GetTableSchemaResponse* reply);

// The table's file id; the zero id for a null handle.
VORN_EXPORT Fid GetPrimaryFid(InodePlus* table);

// Puts one row into the table's put buffers, from which it is sent with the other rows of its key
// range; `done` then tells the outcome. The record is copied; the vectors' bytes, the key first and
// the families after it, stay the caller's until `done` has run. The record's key length must fit
// the first vector and its row length equal the vectors' sum, else EINVAL. When the row is refused
// `done` does not run. The bool is not looked at.
VORN_EXPORT int PutRow(VorClient* client, InodePlus* table, uint64_t streamId, CompressedRow* row,
                       iovec* iovs, int iovCount, bool reserved, RowDone done, void* arg);

// Puts the rows in their order, holding the table's put-buffer lock but while a new buffer is made,
// so that the rows that share a buffer follow each other there. When a row is refused, the rows
// before it stay buffered, and that row and every later one are told the error at once through
// their `done`, which is also the result. A malformed row (as PutRow says) buffers no row of the
// batch: every row is told EINVAL. `waitForQueue` waits when the library's queue of flushes is
// full. The first bool is not looked at.
VORN_EXPORT int PutMultiRows(VorClient* client, InodePlus* table, uint64_t streamId,
                             MultiPutOne* rows, int count, bool reserved, bool waitForQueue);

// Flushes the buffers that hold rows of the stream and waits for them: their first failure.
VORN_EXPORT int Flush(VorClient* client, InodePlus* table, uint64_t streamId);

// The family's id, after reading the schema once more if the cached one lacks it; 0 when the table
// has no such family.
VORN_EXPORT int GetFamilyId(VorClient* client, InodePlus* table, const char* family);

// Whether the table keeps a stream's messages.
VORN_EXPORT bool IsQuorel(InodePlus* table);

}  // namespace vorn::fs
