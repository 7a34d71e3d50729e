#pragma once

// What the seeded table workloads share: their threads, run while the tablets change, and the
// line that reports a run.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "standin/disturbances.h"
#include "standin/table/table_service.h"
#include "support/tablet_changes.h"

namespace vorn::test {

// Runs each worker's Step on a thread of its own until `run` has passed or a step returns false,
// while the tablets of `table` are split, merged and moved. Gives the number of tablet changes.
template <typename Worker>
int StepWhileTabletsChange(std::deque<Worker>& workers, std::chrono::seconds run,
                           standin::TableService& tables, const fs::Fid& table) {
  const auto end = std::chrono::steady_clock::now() + run;
  std::atomic<int> running = static_cast<int>(workers.size());
  std::vector<std::thread> threads;
  for (Worker& worker : workers) {
    threads.emplace_back([&worker, &running, end] {
      while (std::chrono::steady_clock::now() < end && worker.Step()) {
      }
      --running;
    });
  }
  const int changes = ChangeTabletsWhile(tables, table, [&running] { return running > 0; });
  for (std::thread& thread : threads) thread.join();
  return changes;
}

// "seed S, VARIANT: N operations, failed openly: ...; C tablet changes; the stand-in's ...",
// with the open failures counted by call and code.
inline void ReportRun(uint64_t seed, const char* variant, uint64_t operations,
                      const std::map<std::string, uint64_t>& failures, int tablet_changes,
                      const standin::Disturbances& disturbances) {
  std::string failed;
  for (const auto& [what, count] : failures) {
    failed += fs::StrFormat("%s%u %s", failed.empty() ? "" : ", ", count, what);
  }
  std::printf(
      "seed %llu, %s: %llu operations, failed openly: %s; %d tablet changes; the stand-in's %s\n",
      static_cast<unsigned long long>(seed), variant, static_cast<unsigned long long>(operations),
      failed.empty() ? "none" : failed.c_str(), tablet_changes, disturbances.Summary().c_str());
}

// ReportRun for workers that count their operations and failures.
template <typename Worker>
void ReportRun(uint64_t seed, const char* variant, const std::deque<Worker>& workers,
               int tablet_changes, const standin::Disturbances& disturbances) {
  uint64_t operations = 0;
  std::map<std::string, uint64_t> failures;
  for (const Worker& worker : workers) {
    operations += worker.operations();
    for (const auto& [what, count] : worker.failures()) failures[what] += count;
  }
  ReportRun(seed, variant, operations, failures, tablet_changes, disturbances);
}

}  // namespace vorn::test
