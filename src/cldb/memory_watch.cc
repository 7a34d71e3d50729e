#include "cldb/memory_watch.h"

#include <cstdio>
#include <cstdlib>

#include "base/process_memory.h"
#include "base/trace.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

constexpr uint64_t kHeartbeatsPerCheck = 60;

}  // namespace

void MemoryWatch::CheckMemoryThresholds() {
  if (limits_.lowMemThresholdKB == 0 || limits_.highMemThresholdKBToAlarm == 0 ||
      limits_.highMemThresholdKBToDie == 0) {
    return;
  }
  VMInfo memory;
  if (const int error = GetVMInfo(&memory); error != 0) {
    VORN_ERROR(Cidcache, "unable to get current memrory usage, err: %d", error);
    return;
  }
  CheckResidentSize(memory.vmRss);
}

void MemoryWatch::CheckResidentSize(uint64_t rss_kb) {
  lastVmRssKB_ = rss_kb;
  if (rss_kb < limits_.lowMemThresholdKB) memAlarmRaised_ = false;

  const uint64_t alarm_kb = limits_.highMemThresholdKBToAlarm;
  const uint64_t die_kb = limits_.highMemThresholdKBToDie;
  if (rss_kb <= alarm_kb) return;

  VORN_INFO(Cidcache,
            "High memory usage detected, performing trim vmRSS: %luKB, threshAlarm: %luKB, "
            "threshDie: %luKB",
            rss_kb, alarm_kb, die_kb);
  if (rss_kb > die_kb) {
    VORN_ERROR(Cidcache,
               "shutdown due to extremely high memory usage, vmRSS: %luKB, threshDie: %luKB",
               rss_kb, die_kb);
    std::fflush(stdout);
    std::exit(0);
  }
  VORN_ERROR(Cidcache,
             "Raising high memory usage alarm, vmRSS: %luKB, threshAlarm: %luKB, threshDie: %luKB",
             rss_kb, alarm_kb, die_kb);
  memAlarmRaised_ = true;
}

void MemoryWatch::OnHeartbeat(cldb::FileServerHeartbeatStats* stats) {
  if (!limits_.memCheckEnabled) return;
  if (memCheckCounter_++ % kHeartbeatsPerCheck == 0) CheckMemoryThresholds();
  PopulateMemoryStats(stats);
}

void MemoryWatch::PopulateMemoryStats(cldb::FileServerHeartbeatStats* stats) const {
  if (!memAlarmRaised_) return;
  stats->set_highmemoryalarm(true);
  stats->set_vmrssmb(lastVmRssKB_ / 1024);
  stats->set_threshalarmmb(limits_.highMemThresholdKBToAlarm / 1024);
}

}  // namespace vorn::fs
