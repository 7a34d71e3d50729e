#include "cldb/cache_settings.h"

#include <cstring>

#include "base/clock.h"

namespace vorn::fs {

std::atomic<bool> disableHardMount = false;

bool HasExpired(int64_t stored_at_seconds) {
  const uint32_t lifetime = expireCidCacheInSecs;
  return lifetime != 0 && stored_at_seconds + lifetime < Clock::WallSeconds();
}

int GetTempPath(char* buffer, size_t size) {
  constexpr size_t kSmallestBuffer = 256;
  if (size < kSmallestBuffer) return 0;
  std::memcpy(buffer, kTempPath, sizeof kTempPath);
  return sizeof kTempPath - 1;
}

}  // namespace vorn::fs
