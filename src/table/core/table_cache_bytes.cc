/*
 * Moves a shared atomic count of cached bytes up and down and traces each new total.
 */
#include "table/core/table_cache_bytes.h"

#include "base/trace.h"

namespace vorn::fs {

void TableCacheBytes::IncreaseTableCacheSize(uint64_t bytes) {
  // fetch_add returns the old total, so the bytes are added again for the trace: 100 plus 20 shows
  // 120.
  const uint64_t now = total_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  VORN_DEBUG(Inode, "Increased tableCachedInfoSize_ by %u bytes to %u bytes", bytes, now);
}

// Give back only what was added before, since the unsigned total would wrap below zero.
void TableCacheBytes::DecreaseTableCacheSize(uint64_t bytes) {
  const uint64_t now = total_.fetch_sub(bytes, std::memory_order_relaxed) - bytes;
  VORN_DEBUG(Inode, "Decreased tableCachedInfoSize_ by %u bytes to %u bytes", bytes, now);
}

}  // namespace vorn::fs
