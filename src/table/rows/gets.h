#pragma once

#include <string_view>
#include <vector>

#include "table/put/row_objects.h"

namespace vorn::fs {

class Arena;
class Inode;

// Reads the rows of a list of keys of one table, each into its get object. The results take their
// memory from `arena` when one is given, else each result owns its own. On success the reply
// bytes, in which the results' cells lie, are a counted ArenaChain handed to the first get
// (setAllocator), which the caller frees with apiCommonFreeArenas; on failure nothing is handed.
//
// Both block the calling thread. The batched get runs a lone request on it; several run as
// operations on the table's queue while the calling thread makes the results of each as its rows
// are taken, and a failed call leaves those results without cells. The multi-tablet get runs one
// request on it while the others run on the queue. A get object may be used again in a later
// call: its result then comes from that call alone.

// The batched get: requests of at most 100 consecutive keys of one tablet. `flushFirst` flushes
// the buffered puts of each key's range first; `changeLog` marks every request; `release` gives
// each key, constraint and filter back once its row is in a request. A key without a row gives an
// empty result. Returns 0, a server's code (positive), or a row's code negated (-ENOENT, -EINVAL,
// -EFBIG when rows are too large even alone); EAGAIN or ENOMEM when a request cannot start for
// want of a thread or a stack.
int apiCommonGet(std::vector<ApiCommonGet*>& gets, bool flushFirst, Inode& table, Arena* arena,
                 bool changeLog, bool release);

// The multi-tablet get: one request to each server, for keys of several tablets. A get that it
// cannot serve that way (a server without the request, a tablet the reply leaves out, a row
// refused, a filter or constraint that differs from its request's first) goes through the batched
// get, whose result is then the call's. -EOPNOTSUPP for a stream's table, with nothing sent.
int apiCommonMultiTabletGet(std::vector<ApiCommonGet*>& gets, bool flushFirst, Inode& table,
                            Arena* arena);

// start <= key < end, as unsigned bytes; an empty bound is open.
bool InRange(std::string_view start, std::string_view end, std::string_view key);

}  // namespace vorn::fs
