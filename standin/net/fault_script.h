#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>

#include "standin/net/fault.h"
#include "standin/net/held_replies.h"
#include "standin/net/request.h"

namespace vorn::standin {

inline constexpr size_t kAlways = std::numeric_limits<size_t>::max();

// What the next requests meet. A request uses up the oldest entry that fits it, so several entries
// for one procedure play in order. Any thread may use the script.
class FaultScript {
 public:
  void Add(Match match, Fault fault, size_t times = 1);

  // Lets `choose`, which may run on several threads at once, pick the fault for each request.
  using Chooser = std::function<Fault(const Request&)>;
  void Add(Match match, Chooser choose, size_t times = kAlways);

  // Carries the next requests out and keeps their replies back.
  std::shared_ptr<HeldReplies> Hold(Match match, size_t times = 1);

  // Forgets every entry. Replies that are held stay so.
  void Clear();

  // Whether every entry has been used up.
  bool empty() const { return empty_; }

  Fault Take(const Request& request);

 private:
  struct Entry {
    Match match;
    std::shared_ptr<const Chooser> choose;
    size_t times;
  };

  std::shared_ptr<const Chooser> TakeChooser(const Request& request);

  std::mutex mutex_;
  std::list<Entry> entries_;        // Guarded by mutex_.
  std::atomic<bool> empty_ = true;  // Keeps an undisturbed cluster away from the lock.
};

}  // namespace vorn::standin
