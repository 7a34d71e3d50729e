#pragma once

// Threads that store large puts away from the connections' threads. A connection's thread reads
// and carries out its requests one after the other, so a server that holds several busy tablets
// would store all their rows on one thread; a put of many rows goes instead to the lane of its
// tablet, and the connection reads on. Each tablet keeps one lane, which runs its puts in the order
// they came, so that the puts of one connection to one tablet land in the order sent.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/fid.h"
#include "standin/net/work_thread.h"

namespace vorn::standin::table {

class PutLanes {
 public:
  // A put of fewer rows than this is stored in place while its tablet's lane is idle: a hand-over
  // would cost it more than it gives.
  static constexpr int kLaneRows = 64;
  static constexpr size_t kLanes = 4;

  class Lane {
   public:
    explicit Lane(std::string_view name) : thread_(std::string(name)) {}

    // Runs `put` after those posted before it.
    void Post(std::function<void()> put);
    bool idle() const { return waiting_.load(std::memory_order_acquire) == 0; }

   private:
    std::atomic<size_t> waiting_ = 0;  // Posted and not yet done.
    WorkThread thread_;
  };

  PutLanes();
  PutLanes(const PutLanes&) = delete;
  PutLanes& operator=(const PutLanes&) = delete;

  // The lane that a put of `rows` rows to `tablet` goes to, or null when it is stored in place.
  // The tablets take the lanes in turn as they are first seen.
  Lane* For(const fs::Fid& tablet, int rows);

 private:
  std::mutex mutex_;
  std::map<std::pair<uint32_t, uint32_t>, size_t> lane_of_;  // Guarded by mutex_.
  size_t next_ = 0;                                          // Guarded by mutex_.
  std::array<std::unique_ptr<Lane>, kLanes> lanes_;
};

}  // namespace vorn::standin::table
