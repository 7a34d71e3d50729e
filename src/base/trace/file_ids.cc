#include "base/trace/file_ids.h"

#include <atomic>

namespace vorn::fs {
namespace {

// The id behind the last file's, which is also what a file gets when the table is full.
constexpr uint16_t kTotal = 4093;

// A hash table of addresses with linear probing; a label's id is its slot.
constinit std::atomic<const char*> labels[kTotal];

}  // namespace

uint16_t FileIdOf(const char* label) {
  const auto start = reinterpret_cast<uintptr_t>(label);
  for (uintptr_t probe = start; probe != start + kTotal; ++probe) {
    std::atomic<const char*>& slot = labels[probe % kTotal];
    const char* known = slot.load();
    if ((known == nullptr && slot.compare_exchange_strong(known, label)) || known == label) {
      return probe % kTotal;
    }
  }
  return kTotal;
}

const char* FileIdInfo(uint16_t id) {
  if (id == kTotal) return "Total";
  const char* label = id < kTotal ? labels[id].load() : nullptr;
  return label != nullptr ? label : "unknown";
}

}  // namespace vorn::fs
