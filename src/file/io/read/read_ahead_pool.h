#pragma once

#include "dispatch/unique_function.h"

namespace vorn::fs {

// The process's read-ahead threads, which serve open files and tiered files alike. They start with
// the first job and never stop.
class RARunner {
 public:
  static constexpr int kDefaultThreads = 16;
  static constexpr int kMaxThreads = 64;

  // Starts the threads if need be. False if there is none, so that no job would ever run.
  static bool init();

  // Jobs begin in order, each under the identity of its submitter, and may block and call the host.
  // Any thread or fiber; never waits.
  static void enq(Task job);
};

}  // namespace vorn::fs
