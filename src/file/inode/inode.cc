#include "file/inode/inode.h"

#include <algorithm>

#include "base/check.h"
#include "base/clock.h"
#include "base/trace.h"
#include "file/inode/file_time.h"
#include "file/inode/inode_tab.h"
#include "proto/common.pb.h"

namespace vorn::fs {
namespace {

constexpr int64_t kAttrFreshSec = 3;
constexpr int64_t kAtimeCheckIntervalSec = 3600;

// The range from `start` to `end`, both included, lies within the file.
int64_t CountFids(const FileLayout& file, uint64_t start, uint64_t end,
                  bool extra_for_first_chunk) {
  const bool splits_first_chunk = extra_for_first_chunk && start < kPrimaryFidBytes &&
                                  end >= kPrimaryFidBytes && file.chunkSize > kPrimaryFidBytes;
  const uint64_t chunks = file.ChunkIndex(end) - file.ChunkIndex(start) + 1;
  return static_cast<int64_t>(chunks) + (splits_first_chunk || !file.dataInPrimaryFid ? 1 : 0);
}

}  // namespace

Inode::Inode(InodeTab& table, const Fid& fid) : table_(table), fid_(fid) { fattr_.fid = fid; }

Inode::~Inode() {
  VORN_DCHECK(ref_ == 0);
  for (auto& slot : attachments_) delete slot.exchange(nullptr);
}

VorClient& Inode::client() const { return table_.client(); }

std::string Inode::name() const {
  MutexLock lock(attr_mutex_);
  return fattr_.name;
}

void Inode::set_name(std::string_view name) {
  MutexLock lock(attr_mutex_);
  fattr_.name = name;
}

VorClntFileAttr Inode::attributes() const {
  MutexLock lock(attr_mutex_);
  return fattr_;
}

FileLayout Inode::layout() const {
  MutexLock lock(attr_mutex_);
  return {.fileSize = fattr_.fileSize,
          .chunkSize = fattr_.chunkSize,
          .mode = fattr_.mode,
          .compressionType = fattr_.compressionType,
          .compressed = fattr_.compressed,
          .wireSecurityEnabled = fattr_.wireSecurityEnabled,
          .diskFlushEnabled = fattr_.diskFlushEnabled,
          .dataInPrimaryFid = fattr_.dataInPrimaryFid,
          .isFilelet = fattr_.type == FTFilelet};
}

uint64_t Inode::fileSize() const {
  MutexLock lock(attr_mutex_);
  return fattr_.fileSize;
}

uint64_t Inode::set_filesize(uint64_t size) {
  MutexLock lock(attr_mutex_);
  fattr_.fileSize = std::max(fattr_.fileSize, size);
  return fattr_.fileSize;
}

void Inode::SetTruncatedSize(uint64_t size) {
  MutexLock lock(attr_mutex_);
  fattr_.fileSize = size;
  lock.unlock();
  NotifyStoredDataChanged(size, UINT64_MAX - size);
}

void Inode::EditAttributes(const std::function<void(VorClntFileAttr&)>& edit) {
  MutexLock lock(attr_mutex_);
  edit(fattr_);
}

void Inode::UpdateFattrMTime(const AttrMsg& msg) {
  if (!msg.has_mtime()) return;
  MutexLock lock(attr_mutex_);
  fattr_.mtime = std::max(fattr_.mtime, FileTimeToMillis(msg.mtime()));
  VORN_DEBUG(Inode, "mtime in millisec =  %llu", fattr_.mtime);
}

void Inode::UpdateFattrATime(const AttrMsg& msg) {
  if (!msg.has_atime()) return;
  MutexLock lock(attr_mutex_);
  fattr_.atime = std::max(fattr_.atime, FileTimeToMillis(msg.atime()));
  VORN_DEBUG(Inode, "atime in millisec = %llu", fattr_.atime);
}

void Inode::UpdateFattrATimeUpdateNeeded(const AttrMsg& msg) {
  if (!msg.has_atimeupdateneeded()) return;
  MutexLock lock(attr_mutex_);
  fattr_.atimeUpdateNeeded = msg.atimeupdateneeded();
}

bool Inode::ClaimAtimeCheck() {
  MutexLock lock(attr_mutex_);
  if (!fattr_.atimeUpdateNeeded) return false;
  const int64_t now = Clock::NowSeconds();
  if (atime_check_sec_ && now <= *atime_check_sec_ + kAtimeCheckIntervalSec) return false;
  atime_check_sec_ = now;
  return true;
}

int64_t Inode::NumChunks(uint64_t start, uint64_t len, bool extra_for_first_chunk) const {
  const FileLayout file = layout();

  // An empty file still has a place for its first byte.
  const uint64_t last_byte = std::max<uint64_t>(file.fileSize, 1) - 1;
  int64_t count = 0;
  if (start <= last_byte) {
    const uint64_t end = start + std::min(std::max<uint64_t>(len, 1) - 1, last_byte - start);
    count = CountFids(file, start, end, extra_for_first_chunk);
  }
  VORN_DEBUG(Inode,
             "NumChunks: File %s, start off = %llu len = %llu, numChunks = %lld chunkSize %lu",
             name(), start, len, count, file.chunkSize);
  return count;
}

DataVersion Inode::data_version() const {
  MutexLock lock(attr_mutex_);
  return data_version_;
}

void Inode::IncrementVersion(uint64_t offset) {
  MutexLock lock(attr_mutex_);
  data_version_.lowest_changed_offset = std::min(data_version_.lowest_changed_offset, offset);
  ++data_version_.version;
}

Status Inode::FlushBuffers(uint64_t upto, bool wait) {
  Status first_failure;
  ForEachAttachment([&](InodeAttachment& attachment) {
    const Status status = attachment.FlushBuffers(upto, wait);
    if (first_failure.ok()) first_failure = status;
  });
  return first_failure;
}

bool Inode::HasPendingBuffers() const {
  bool pending = false;
  ForEachAttachment([&](InodeAttachment& part) { pending = pending || part.HasPendingBuffers(); });
  return pending;
}

void Inode::FlushAtimeUpdates() {
  ForEachAttachment([](InodeAttachment& attachment) { attachment.FlushAtimeUpdates(); });
}

size_t Inode::NextSlot() {
  static std::atomic<size_t> next = 0;
  const size_t slot = next++;
  VORN_CHECK(slot < kMaxAttachments);
  return slot;
}

InodeAttachment& Inode::Attach(size_t slot, std::unique_ptr<InodeAttachment> made) {
  InodeAttachment* winner = nullptr;
  if (attachments_[slot].compare_exchange_strong(winner, made.get())) winner = made.release();
  return *winner;
}

void Inode::Install(const std::function<void(VorClntFileAttr&)>& apply, bool stamp,
                    bool truncated) {
  MutexLock lock(attr_mutex_);
  const uint64_t known_size = fattr_.fileSize;
  std::string name = std::move(fattr_.name);

  apply(fattr_);

  fattr_.name = std::move(name);
  fattr_.fid = fid_;
  if (!truncated && fattr_.fileSize < known_size && HasPendingBuffers()) {
    fattr_.fileSize = known_size;
  }
  if (stamp) attr_time_sec_ = Clock::NowSeconds();
}

void Inode::ForgetAttributeTimes() {
  MutexLock lock(attr_mutex_);
  attr_time_sec_.reset();
  atime_check_sec_.reset();
}

bool Inode::IsFresh() const {
  MutexLock lock(attr_mutex_);
  return fattr_.IsTable() ||
         (attr_time_sec_ && Clock::NowSeconds() < *attr_time_sec_ + kAttrFreshSec);
}

bool Inode::IsTableLocked() const {
  MutexLock lock(attr_mutex_);
  return fattr_.IsTable();
}

bool Inode::StaysCached() const {
  MutexLock lock(attr_mutex_);
  return fattr_.IsTable() || (fattr_.IsRegular() && fattr_.subtype == FSTRegStripelet);
}

}  // namespace vorn::fs
