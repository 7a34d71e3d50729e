#include "api/gateway/large_page_pool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/page_list.h"
#include "base/trace.h"
#include "client/process_settings.h"

namespace vorn::fs {
namespace {

uint8_t* NextOf(uint8_t* page) {
  uint8_t* next;
  std::memcpy(&next, page, sizeof(next));
  return next;
}

void SetNext(uint8_t* page, uint8_t* next) { std::memcpy(page, &next, sizeof(next)); }

}  // namespace

void LargePagePool::Init(int64_t smallPages, const ShmemRegion& region) {
  const std::lock_guard lock(poolLock_);
  if (region.base == nullptr) return;

  const size_t client_bytes = static_cast<size_t>(region.clientPages) * kPageSize;
  const int64_t room = region.size > client_bytes ? (region.size - client_bytes) / kPageBytes : 0;
  totalPages_ = static_cast<int32_t>(std::min<int64_t>({smallPages / 16, room, kMaxPages}));
  if (totalPages_ < smallPages / 16) {
    VORN_ERROR(Shmem, "Large page pool holds %d pages of the %lld asked for", totalPages_,
               smallPages / 16);
  }
  uint8_t* const start = region.base + client_bytes;

  if (!poolInit_) {
    poolInit_ = true;
    freeList_ = nullptr;
    handedOut_.assign(totalPages_, false);
    for (int32_t i = 0; i < totalPages_; ++i) {
      uint8_t* const page = start + i * kPageBytes;
      SetNext(page, freeList_);
      freeList_ = page;
    }
    freePages_ = totalPages_;
  }
  regionStart_ = start;
  regionBytes_ = static_cast<uint64_t>(totalPages_) * kPageBytes;
}

int LargePagePool::BulkAllocUnLocked(int count, uint64_t* pages) {
  int taken = 0;
  while (taken < count && freeList_ != nullptr) {
    uint8_t* const page = freeList_;
    freeList_ = NextOf(page);
    handedOut_[IndexOf(reinterpret_cast<uint64_t>(page))] = true;
    pages[taken++] = reinterpret_cast<uint64_t>(page);
    --freePages_;
  }
  return taken;
}

void LargePagePool::BulkAlloc(int count, uint64_t* pages, int* got, GatewayDone cb, void* arg) {
  std::unique_lock lock(poolLock_);
  if (freePages_ == 0) {
    lock.unlock();
    cb(arg, ENOMEM);
    return;
  }
  *got = BulkAllocUnLocked(count, pages);
  lock.unlock();
  cb(arg, 0);
}

int64_t LargePagePool::IndexOf(uint64_t address) const {
  const auto start = reinterpret_cast<uint64_t>(regionStart_.load());
  if (start == 0 || address < start || (address - start) % kPageBytes != 0) return -1;
  const uint64_t index = (address - start) / kPageBytes;
  return index < handedOut_.size() ? static_cast<int64_t>(index) : -1;
}

int LargePagePool::BulkFree(int count, const uint64_t* pages) {
  const std::lock_guard lock(poolLock_);
  int refused = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t index = IndexOf(pages[i]);
    if (index < 0 || !handedOut_[index]) {
      VORN_ERROR(Shmem, "Not returning 0x%llx, which is no page handed out by the pool", pages[i]);
      ++refused;
      continue;
    }
    handedOut_[index] = false;
    auto* const page = reinterpret_cast<uint8_t*>(pages[i]);
    SetNext(page, freeList_);
    freeList_ = page;
    ++freePages_;
  }
  return refused == 0 ? 0 : EINVAL;
}

std::optional<uint64_t> LargePagePool::HandedOutPage(const void* begin, size_t length) const {
  const std::lock_guard lock(poolLock_);
  const auto address = reinterpret_cast<uint64_t>(begin);
  const auto start = reinterpret_cast<uint64_t>(regionStart_.load());
  if (start == 0 || address < start || length == 0) return std::nullopt;
  const uint64_t page = (address - start) / kPageBytes;
  const uint64_t offset = (address - start) % kPageBytes;
  if (page >= handedOut_.size() || !handedOut_[page] || offset + length > kPageBytes) {
    return std::nullopt;
  }
  return start + page * kPageBytes;
}

void LargePagePool::GetInfo(uint64_t* start, uint64_t* bytes) const {
  *start = reinterpret_cast<uint64_t>(regionStart_.load());
  *bytes = regionBytes_;
}

int LargePagePool::freePages() const {
  const std::lock_guard lock(poolLock_);
  return freePages_;
}

LargePagePool& largePagePool() {
  static auto* const pool = new LargePagePool;
  static std::once_flag started;
  const ShmemRegion region = shmem.region();
  const uint32_t pages = Settings().large_page_pool_pages;
  if (region.base != nullptr && pages != 0) {
    std::call_once(started, [&] { pool->Init(pages, region); });
  }
  return *pool;
}

}  // namespace vorn::fs
