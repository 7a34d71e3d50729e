// An open file's life, its position and its flushes.

#include "file/open/inode_plus.h"

#include <fcntl.h>

#include <mutex>

#include "base/page_list.h"
#include "base/trace.h"
#include "file/io/sync.h"
#include "file/names/close.h"

namespace vorn::fs {
namespace {

constexpr uint32_t kKiB = 1024;

// A file that is only read gets read-ahead if it is larger than this.
constexpr uint64_t kLargestWithoutReadAhead = 8 * kKiB * kKiB;

// Pages are 8 KiB, so a 512 KiB fill takes 64 of them, and one that starts inside a page touches a
// 65th.
struct CacheShape {
  ReadAheadSizes sizes;
  int pages;
};

constexpr CacheShape kWithReadAhead = {
    {.enabled = true, .window = 256 * kKiB, .fill_size = 64 * kKiB, .windows = 2}, 160};

// Just enough for one fill at any alignment.
constexpr CacheShape kWithoutReadAhead = {
    {.enabled = false, .window = 512 * kKiB, .fill_size = 512 * kKiB, .windows = 1}, 65};

}  // namespace

// The masked value is compared whole, since O_RDONLY is commonly zero and cannot be tested as a
// bit. Other flags, such as O_CREAT, have no effect.
Result<hdfsStreamType> getFileTypeFromFlags(int flags) {
  switch (flags & O_ACCMODE) {
    case O_RDONLY:
      return INPUT_STREAM;
    case O_WRONLY:
      return OUTPUT_STREAM;
    case O_RDWR:
      return INPUT_OUTPUT_STREAM;
    default:
      return Status(EINVAL);
  }
}

// `inode` must not be null. client_ and fid_ are taken out of it here so that client() and fid()
// still answer after closeFile has given the inode up.
InodePlus::InodePlus(InodeRef inode, hdfsStreamType type)
    : inode_(std::move(inode)),
      client_(inode_->client()),
      fid_(inode_->fid()),
      type_(type),
      opener_(Identity::Current()) {}

InodePlus::~InodePlus() { closeFile(/*flush=*/false).IgnoreError(); }

// Must run before createRACache, which checks against sizes_, and before the file is shared, since
// read_ahead_ is written here without pos_lock_. A read-only file of exactly 8 MiB gets no
// read-ahead and one byte more does; a read-write file gets it at any size.
int InodePlus::getCacheSize() {
  const FileLayout layout = inode_->layout();
  const bool enabled = type_ == INPUT_OUTPUT_STREAM ||
                       (IsReadable(type_) && layout.fileSize > kLargestWithoutReadAhead);
  if (enabled) {
    VORN_DEBUG(LibHdfsApiSupport, "Read ahead is enabled for %u.%u.%u\n", fid_);
  } else {
    VORN_DEBUG(LibHdfsApiSupport, "Read ahead is not enabled for %u.%u.%u\n", fid_);
  }

  const CacheShape& shape = enabled ? kWithReadAhead : kWithoutReadAhead;
  sizes_ = shape.sizes;
  read_ahead_ = ReadAheadRule(sizes_, layout.chunkSize);
  return shape.pages;
}

Status InodePlus::createRACache(int pages) {
  if (!IsReadable(type_) || page_cache_ != nullptr) return Status::Ok();
  if (pages < static_cast<int>(sizes_.fill_size / kPageSize)) return Status(ENOMEM);
  page_cache_ = std::make_unique<PageCache>(*inode_, pages);
  return Status::Ok();
}

Status InodePlus::closeFile(bool flush) {
  // Closing the gate first means that the count inside can only fall during the drain. A caller
  // that still holds a pass of this file would wait here for itself.
  gate_.Close();
  gate_.Drain();

  const std::lock_guard closing(close_lock_);
  // Two closers can both get past the drain. The second finds the inode moved out and reports
  // success, whatever the first one's flush gave.
  if (!inode_) return Status::Ok();
  if (page_cache_ != nullptr) page_cache_->Close();
  return Close(std::move(inode_), flush);
}

// Afterwards flushBuffers fails with EBADF, but closeFile can still flush, because it takes no
// pass.
void InodePlus::destroyRA() {
  if (!sizes_.enabled) return;
  gate_.Close();
  gate_.Drain();
}

Result<InodePlus::Pass> InodePlus::Admit() {
  // The pass is taken before inode_ is looked at, because closeFile cannot move the inode out
  // while a pass exists. An error return destroys the pass, which leaves the gate.
  Pass pass = gate_.Enter();
  if (pass == nullptr) {
    VORN_ERROR(LibHdfsApiSupport, "File %p is closed, cannot perform op ", this);
    return Status(EBADF);
  }
  if (!inode_->isValid()) {
    VORN_ERROR(LibHdfsApiSupport, "File %s doesn't have valid inode, cannot perform op ",
               inode_->name());
    return Status(EBADF);
  }
  return pass;
}

uint64_t InodePlus::position() {
  const std::lock_guard lock(pos_lock_);
  return cur_pos_;
}

void InodePlus::Seek(uint64_t position) {
  const std::lock_guard lock(pos_lock_);
  cur_pos_ = position;
}

Status InodePlus::flushBuffers() {
  VORN_ASSIGN(const Pass pass, Admit());
  return inode_->FlushBuffers();
}

Status InodePlus::flushToDisk(const ConfirmOptions& options) {
  VORN_ASSIGN(const Pass pass, Admit());
  return flushToDisk(pass, options);
}

Status InodePlus::flushToDisk(const Pass&, const ConfirmOptions& options) {
  const ConfirmOptions::Range range = options.range.value_or(ConfirmOptions::Range{});
  VORN_DEBUG(LibHdfsApiSupport,
             " -- Enter flushToDisk File %s, rangeSync: %llu, minOff : %llu, maxOff : %llu",
             inode_->name(), options.range.has_value(), range.minOff, range.maxOff);
  const Status status = SyncFileAndConfirm(*inode_, options);
  VORN_DEBUG(LibHdfsApiSupport,
             " -- Exit flushToDisk File %s, rangeSync: %llu, minOff : %llu, maxOff : %llu",
             inode_->name(), options.range.has_value(), range.minOff, range.maxOff);
  return status;
}

void InodePlus::ForcePagesStale() {
  // Uses the gate directly, so that a closed file is skipped without an error in the log.
  if (const Pass pass = gate_.Enter()) inode_->IncrementVersion(0);
}

}  // namespace vorn::fs
