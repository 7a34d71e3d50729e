#include "cldb/cache_context.h"

#include "proto/common.pb.h"

namespace vorn::fs {

IPType CacheContext::getIPType() const {
  const int flags = ip_type_flags();
  if ((flags & kExternalAddresses) == 0) return INTERNAL_ONLY;
  return (flags & kInternalAddresses) != 0 ? INTERNAL_EXTERNAL_BOTH : EXTERNAL_ONLY;
}

void CacheContext::NoteActivity() {
  // Every request comes by here; reading first keeps the cache line shared.
  if (!active_.load(std::memory_order_relaxed)) active_ = true;
}

}  // namespace vorn::fs
