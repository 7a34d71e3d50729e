// The calls on an open file.

#include <cstdlib>
#include <optional>
#include <span>

#include "api/hdfs/c_results.h"
#include "api/hdfs/file_handle.h"
#include "api/hdfs/fs_handle.h"
#include "file/inode/inode.h"
#include "vorn/hdfs.h"

namespace vorn::fs {
namespace {

// Both the handle and the open file inside it must be there, as callers dereference file->file
// right after this.
Status CheckFile(hdfsFile file) {
  return file != nullptr && file->file ? Status::Ok() : VORN_INVALID("Invalid file object");
}

// A whole call on an open file, as OnPath is on a path.
template <typename Body>
auto OnFile(hdfsFS fs, hdfsFile file, Body body) {
  // The return type is spelled out because the early returns give a Status while the body may give
  // a Result. Enter comes first, so the body runs with the handle's user on the thread.
  return ToC([&]() -> std::invoke_result_t<Body, InodePlus&> {
    VORN_TRY(Enter(fs));
    VORN_TRY(CheckFile(file));
    return body(*file->file);
  }());
}

Status CheckTransfer(const void* buffer, tSize length, std::optional<tOffset> position) {
  if (buffer == nullptr) return VORN_INVALID("NULL buffer");
  if (length < 0) return VORN_INVALID("length cannot be negative");
  // A call without a position counts as 0 here and passes; the file's own position is not checked.
  if (position.value_or(0) < 0) return VORN_INVALID("position cannot be negative");
  return Status::Ok();
}

// Without `position`, at the file's own.
Result<tSize> Read(InodePlus& file, void* buffer, tSize length, std::optional<tOffset> position) {
  // The type is checked before the buffer, so a file open only for writing gets this error even
  // when the buffer is null too.
  if (!IsReadable(file.type())) {
    return VORN_INVALID("For a read operation, file->type should be INPUT_STREAM");
  }
  VORN_TRY(CheckTransfer(buffer, length, position));
  // Returns before the retry below, which would otherwise take the count of 0 for missing bytes
  // and flush the file for nothing.
  if (length == 0) return 0;

  const std::span bytes(static_cast<uint8_t*>(buffer), length);
  // Kept as a lambda so that the retry repeats exactly the same read: pread at the given position,
  // or read at the file's own.
  const auto attempt = [&] { return position ? file.pread(bytes, *position) : file.read(bytes); };
  VORN_ASSIGN(size_t count, attempt());
  // Zero bytes mean the end only at or past the file size. With a size of 100, a read at 100
  // returns 0 at once, while an empty read at 40 goes on to the retry.
  if (count == 0 && (position ? *position : file.position()) < file.inode().fileSize()) {
    // The bytes exist, so they are either still buffered or hidden by an old page.
    VORN_TRY(file.flushBuffers());
    // Comes after the flush, so that the second attempt finds the buffered bytes written out and
    // does not settle for the old page. There is one retry; if it is empty too, the caller gets 0.
    file.ForcePagesStale();
    VORN_ASSIGN(count, attempt());
  }
  return static_cast<tSize>(count);
}

Result<tSize> Write(InodePlus& file, const void* buffer, tSize length,
                    std::optional<tOffset> position) {
  if (!IsWritable(file.type())) {
    return VORN_INVALID("For a write operation, file->type should be OUTPUT_STREAM");
  }
  // A length of 0 passes this check and, unlike in Read, still reaches the file.
  VORN_TRY(CheckTransfer(buffer, length, position));
  const std::span bytes(static_cast<const uint8_t*>(buffer), length);
  VORN_ASSIGN(const size_t count, file.write(bytes, position));
  return static_cast<tSize>(count);
}

// Gives 1 or 0, not an error code: a bad handle counts as not having the type.
int HasType(hdfsFile file, hdfsStreamType type) {
  return ToC(CheckFile(file)) == 0 && file->file->type() == type;
}

Status Close(hdfsFS fs, hdfsFile file) {
  VORN_TRY(Enter(fs));
  VORN_TRY(CheckFile(file));
  // Ownership is taken only after both checks, so a call they refuse leaves the handle with the
  // caller. From here on the handle is freed even when closeFile fails, and must not be used or
  // closed again.
  const std::unique_ptr<hdfsFile_internal> owned(file);
  return owned->file->closeFile(/*flush=*/true);
}

Status NewStatistics(hdfsFile file, hdfsReadStatistics** stats) {
  VORN_TRY(CheckFile(file));
  if (stats == nullptr) return Status(EINVAL);
  *stats = static_cast<hdfsReadStatistics*>(std::calloc(1, sizeof(hdfsReadStatistics)));
  return *stats != nullptr ? Status::Ok() : Status(ENOMEM);
}

}  // namespace
}  // namespace vorn::fs

using namespace vorn::fs;

int hdfsCloseFile(hdfsFS fs, hdfsFile file) { return ToC(Close(fs, file)); }

// Only a negative position is refused; one past the end of the file is handed on to Seek.
int hdfsSeek(hdfsFS fs, hdfsFile file, tOffset desiredPos) {
  return OnFile(fs, file, [&](InodePlus& open) {
    if (desiredPos < 0) return VORN_INVALID("desiredPos cannot be negative");
    open.Seek(desiredPos);
    return Status::Ok();
  });
}

tOffset hdfsTell(hdfsFS fs, hdfsFile file) {
  return OnFile(fs, file, [](InodePlus& open) -> Result<tOffset> { return open.position(); });
}

tSize hdfsRead(hdfsFS fs, hdfsFile file, void* buffer, tSize length) {
  return OnFile(fs, file, [&](InodePlus& open) { return Read(open, buffer, length, {}); });
}

tSize hdfsPread(hdfsFS fs, hdfsFile file, tOffset position, void* buffer, tSize length) {
  return OnFile(fs, file, [&](InodePlus& open) { return Read(open, buffer, length, position); });
}

tSize hdfsWrite(hdfsFS fs, hdfsFile file, const void* buffer, tSize length) {
  return OnFile(fs, file, [&](InodePlus& open) { return Write(open, buffer, length, {}); });
}

tSize hdfsPwrite(hdfsFS fs, hdfsFile file, tOffset position, const void* buffer, tSize length) {
  return OnFile(fs, file, [&](InodePlus& open) { return Write(open, buffer, length, position); });
}

int hdfsFlush(hdfsFS fs, hdfsFile file) {
  return OnFile(fs, file, [](InodePlus& open) {
    if (IsWritable(open.type())) return open.flushBuffers();
    return VORN_INVALID("For a flush operation, file->type should be OUTPUT_STREAM");
  });
}

int hdfsAvailable(hdfsFS fs, hdfsFile file) {
  return OnFile(fs, file,
                [](InodePlus& open) -> Result<int> { return Saturated(open.inode().fileSize()); });
}

int hdfsFileIsOpenForRead(hdfsFile file) { return HasType(file, INPUT_STREAM); }

int hdfsFileIsOpenForWrite(hdfsFile file) { return HasType(file, OUTPUT_STREAM); }

int hdfsFileUsesDirectRead(hdfsFile file) {
  return ToC(CheckFile(file)) == 0 && (file->flags & hdfsFile_internal::kDirectRead) != 0;
}

void hdfsFileDisableDirectRead(hdfsFile file) {
  // The flags are atomic, so clearing this bit cannot lose a change that another thread makes to a
  // different bit.
  if (ToC(CheckFile(file)) == 0) file->flags &= ~hdfsFile_internal::kDirectRead;
}

int hdfsFileGetReadStatistics(hdfsFile file, hdfsReadStatistics** stats) {
  return ToC(NewStatistics(file, stats));
}

void hdfsFileFreeReadStatistics(hdfsReadStatistics* stats) { std::free(stats); }

// Remote bytes are the total less the local ones: 100 in all with 30 local gives 70.
int64_t hdfsReadStatisticsGetRemoteBytesRead(const hdfsReadStatistics* stats) {
  if (stats == nullptr) return ToC(Status(EINVAL));
  return static_cast<int64_t>(stats->totalBytesRead - stats->totalLocalBytesRead);
}
