// Rows that the caller encoded, into the put buffers of their table.

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>

#include "base/trace.h"
#include "file/inode/inode.h"
#include "file/open/inode_plus.h"
#include "proto/dbserver.pb.h"
#include "table/put/put_buffers.h"
#include "table/rows/c_put.h"
#include "vorn/libdb.h"

namespace vorn::fs {
namespace {

// Whether the record describes its vectors: the key within the first, the row exactly all of them,
// and at least one byte. A row that did not would be sent with the bytes of its neighbours.
bool Describes(const CompressedRow* row, const iovec* iovs, int count) {
  if (row == nullptr || iovs == nullptr || count < 1) return false;
  if (row->keylen() > iovs[0].iov_len) return false;
  uint64_t total = 0;
  for (const iovec& iov : std::span(iovs, static_cast<size_t>(count))) {
    if (iov.iov_base == nullptr && iov.iov_len != 0) return false;
    total += iov.iov_len;
    if (total > row->rowlen()) return false;
  }
  return total == row->rowlen() && total != 0;
}

bool Describes(const MultiPutOne& one) { return Describes(one.row, one.iovs, one.iovCount); }

void Tell(std::span<const MultiPutOne> rows, int err) {
  for (const MultiPutOne& one : rows) {
    if (one.done != nullptr) one.done(one.arg, err);
  }
}

// One row into its buffer; the buffers own it on success, and it is gone on failure.
Status Buffer(PutBuffers& buffers, uint64_t streamId, const MultiPutOne& one, bool reserved,
              const PutOptions& options) {
  auto put = std::make_unique<VornCPut>(streamId, one.row, one.iovs, one.iovCount, reserved,
                                        one.done, one.arg);
  VORN_TRY(buffers.PutRow(put.get(), one.row->rowlen(), options));
  put.release();
  return Status::Ok();
}

}  // namespace

int PutRow(VorClient* /*client*/, InodePlus* table, uint64_t streamId, CompressedRow* row,
           iovec* iovs, int iovCount, bool reserved, RowDone done, void* arg) {
  if (table == nullptr || !Describes(row, iovs, iovCount)) return EINVAL;
  const MultiPutOne one = {
      .row = row, .iovs = iovs, .iovCount = iovCount, .done = done, .arg = arg};
  return Buffer(table->inode().Attached<PutBuffers>(), streamId, one, reserved, {}).code();
}

int PutMultiRows(VorClient* /*client*/, InodePlus* table, uint64_t streamId, MultiPutOne* rows,
                 int count, bool reserved, bool waitForQueue) {
  if (count < 0 || (rows == nullptr && count != 0)) return EINVAL;
  const std::span<const MultiPutOne> batch(rows, static_cast<size_t>(count));
  if (table == nullptr || !std::all_of(batch.begin(), batch.end(),
                                       [](const MultiPutOne& one) { return Describes(one); })) {
    Tell(batch, EINVAL);
    return EINVAL;
  }

  PutBuffers& buffers = table->inode().Attached<PutBuffers>();
  const PutOptions options = {.lock_held = true, .wait_for_queue = waitForQueue};
  MutexLock lock(buffers.lock());
  for (size_t i = 0; i < batch.size(); ++i) {
    const Status added = Buffer(buffers, streamId, batch[i], reserved, options);
    if (added.ok()) continue;
    lock.unlock();
    VORN_ERROR(LibHdfsApiSupport, "PutMultiRows: row %lld of %lld refused, error %lld", i,
               batch.size(), added.code());
    Tell(batch.subspan(i), added.code());
    return added.code();
  }
  return 0;
}

int Flush(VorClient* /*client*/, InodePlus* table, uint64_t streamId) {
  if (table == nullptr) return EINVAL;
  PutBuffers* buffers = table->inode().FindAttached<PutBuffers>();
  return buffers != nullptr ? buffers->FlushPutBuffers(streamId).code() : 0;
}

}  // namespace vorn::fs
