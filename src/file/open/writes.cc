// The writes of an open file.

#include <algorithm>
#include <mutex>

#include "base/trace.h"
#include "client/process_settings.h"
#include "dispatch/engine.h"
#include "file/inode/async_call.h"
#include "file/io/write/file_write.h"
#include "file/open/inode_plus.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxWritePiece = 1024 * 1024;

void TraceExit(const Inode& inode, uint64_t offset, size_t length, Status status) {
  const int64_t written = status.ok() ? static_cast<int64_t>(length) : -1;
  if (InCallbackForm()) {
    VORN_TRACE(Client, status.ok() || status == ENOSYS ? TraceLevel::kDebug : TraceLevel::kError,
               " -- Exit libhdfs write -- File %s, startOff: %llu,length: %llu, bytesWritten: %d",
               inode.name(), offset, length, written);
  } else {
    VORN_DEBUG(LibHdfsApiSupport,
               " -- Exit libhdfs write -- File %s, startOff: %llu, length: %llu, bytesWritten: %d",
               inode.name(), offset, length, written);
  }
}

}  // namespace

Result<size_t> InodePlus::write(std::span<const uint8_t> data, std::optional<uint64_t> offset) {
  VORN_ASSIGN(const Pass pass, Admit());
  const iovec vector = MakeIov(data.data(), data.size());
  if (!Settings().use_async_data_procs) return write(pass, {&vector, 1}, offset);

  VORN_TRY(RunOperation({.pool = "WriteSyncWrapper", .queue = QueueOf(fid_)}, [&] {
    return write(pass, {&vector, 1}, offset).status();
  }));
  // The operation hands back only a status, but a write that succeeds has taken every byte, so the
  // full size is the count.
  return data.size();
}

Result<size_t> InodePlus::write(const Pass&, IovSpan data, std::optional<uint64_t> offset) {
  if (offset) return WriteAt(data, *offset);

  // Held through the whole write, so that two writers without an offset get ranges that follow
  // each other. The position moves only after success; a failed write leaves it where it was, even
  // if some pieces were written.
  const std::lock_guard lock(pos_lock_);
  VORN_ASSIGN(const size_t count, WriteAt(data, cur_pos_));
  cur_pos_ += count;
  return count;
}

Result<size_t> InodePlus::WriteAt(IovSpan data, uint64_t offset) {
  const size_t length = IovLength(data);
  VORN_DEBUG(LibHdfsApiSupport, " -- Enter libhdfs write -- File %s, startOff: %llu, length: %llu",
             inode_->name(), offset, length);
  // An empty write succeeds without a look at the inode. It must not get to WritePieces, where the
  // last byte of its range would lie before the first.
  const Status status = length == 0 ? Status::Ok() : WritePieces(data, offset);
  TraceExit(*inode_, offset, length, status);
  VORN_TRY(status);
  return length;
}

Status InodePlus::WritePieces(IovSpan data, uint64_t offset) {
  const size_t length = IovLength(data);
  if (!inode_->isValid()) {
    VORN_ERROR(LibHdfsApiSupport,
               "write failed for file %s, startOff: %llu, length: %llu, error: Invalid inode ",
               inode_->name(), offset, length);
    return Status(EINVAL);
  }
  if (page_cache_ != nullptr && !write_switches_.keepPagesOnWrite) {
    page_cache_->invalidateRange(offset, offset + length - 1);
  }

  const WriteOptions options = {.flush_inline = write_switches_.writeOption};
  std::vector<iovec> slice;
  for (size_t done = 0; done < length; done += kMaxWritePiece) {
    const size_t size = std::min(length - done, kMaxWritePiece);
    // `piece` may point into `slice`, which is therefore declared outside the loop and lives until
    // the piece is written. A write of 2.5 MiB goes out as 1, 1 and 0.5 MiB, while one of up to 1
    // MiB uses the caller's vector uncut.
    const IovSpan piece = size == length ? data : (slice = SliceIovs(data, done, size));
    const Status status = WriteBuffered(*inode_, offset + done, piece, options);
    if (!status.ok()) {
      VORN_ERROR(LibHdfsApiSupport, "write failed, file %s, error: %s(%lld)", inode_->name(),
                 status);
      // Pieces before this one stay written, but the caller hears only of the failure and gets no
      // count.
      return status;
    }
    VORN_DEBUG(LibHdfsApiSupport, "libhdfs write: File %s, bytesWritten: %d", inode_->name(), size);
  }
  return Status::Ok();
}

}  // namespace vorn::fs
