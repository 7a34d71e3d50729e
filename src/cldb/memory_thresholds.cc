#include "cldb/memory_thresholds.h"

#include <unistd.h>

#include <algorithm>

#include "base/environment.h"
#include "base/process_memory.h"
#include "base/strings.h"
#include "base/trace.h"
#include "cldb/cache_settings.h"

namespace vorn::fs {
namespace {

constexpr uint64_t kKBPerMB = 1024;
constexpr uint64_t kLeastDieThresholdKB = 4 * 1024 * 1024;

uint64_t Percent(uint64_t value, uint64_t percentage) { return value * percentage / 100; }

uint64_t PhysicalMemoryMB() {
  return static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE) >> 20;
}

uint64_t DieThresholdKB(uint64_t percentage) {
  uint64_t floor = kLeastDieThresholdKB;
  if (VMInfo memory; GetVMInfo(&memory) == 0) floor = std::max(floor, Percent(memory.vmRss, 150));
  return std::max(floor, Percent(PhysicalMemoryMB(), percentage) * kKBPerMB);
}

}  // namespace

Result<MemoryThresholds> MemoryThresholds::FromSettings() {
  MemoryThresholds limits;
  if (const std::optional<std::string> heap_size = GetEnv("NFS4_HEAPSIZE")) {
    const int heap_mb = Atoi(*heap_size);
    if (heap_mb <= 0) return Status(EINVAL);
    const uint64_t heap_kb = heap_mb * kKBPerMB;
    limits = {heap_kb, Percent(heap_kb, 110), Percent(heap_kb, 130), true};
  }
  if (const uint64_t percentage = g_highMemoryThresholdPercentageToDie; percentage != 0) {
    const uint64_t die_kb = DieThresholdKB(percentage);
    VORN_INFO(Cidcache, "highMemThresholdKBToDie_ is set to %lu", die_kb);
    limits = {Percent(die_kb, 60), Percent(die_kb, 80), die_kb, limits.memCheckEnabled};
  }
  return limits;
}

}  // namespace vorn::fs
