#pragma once

#include <atomic>
#include <cstdint>

namespace vorn::fs {

// The bytes of table metadata that one client caches on its tables: index descriptions and
// prefetched tablet maps. Shared by the client's tables, which may outlive its TableClient.
// Thread-safe: a counter that any thread moves.
class TableCacheBytes {
 public:
  void IncreaseTableCacheSize(uint64_t bytes);
  void DecreaseTableCacheSize(uint64_t bytes);
  uint64_t total() const { return total_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> total_ = 0;
};

}  // namespace vorn::fs
