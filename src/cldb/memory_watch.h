#pragma once

#include <atomic>
#include <cstdint>

#include "cldb/memory_thresholds.h"

namespace vorn::fs {

namespace cldb {
class FileServerHeartbeatStats;
}

// Holds the process's resident size against the thresholds. The alarm goes on above the middle one
// and off below the lowest; above the highest the process ends, with status 0.
//
// Any thread or fiber, once the thresholds are set.
class MemoryWatch {
 public:
  const MemoryThresholds& thresholds() const { return limits_; }
  void set_thresholds(const MemoryThresholds& limits) { limits_ = limits; }

  // Does nothing unless all three thresholds are set.
  void CheckMemoryThresholds();
  void CheckResidentSize(uint64_t rss_kb);

  // If the watch is on, checks at the first heartbeat and at every 60th after it, and reports.
  void OnHeartbeat(cldb::FileServerHeartbeatStats* stats);

  // Adds the alarm, if it is raised.
  void PopulateMemoryStats(cldb::FileServerHeartbeatStats* stats) const;

 private:
  MemoryThresholds limits_;
  std::atomic<bool> memAlarmRaised_ = false;
  std::atomic<uint64_t> lastVmRssKB_ = 0;
  std::atomic<uint64_t> memCheckCounter_ = 0;
};

}  // namespace vorn::fs
