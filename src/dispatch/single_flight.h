#pragma once

#include <map>
#include <memory>
#include <optional>

#include "dispatch/event.h"
#include "dispatch/mutex.h"

namespace vorn::fs {

// The first caller for a key fetches; those who come meanwhile wait and get a copy of its outcome,
// failures included. Nothing is remembered afterwards. In front of a cache, `fetch` looks into the
// cache once more and fills it before it returns; then one miss causes exactly one request.
template <typename Key, typename Value>
class SingleFlight {
 public:
  // `fetch` runs on the caller's thread or fiber, and may wait.
  template <typename Fetch>
  Value Do(const Key& key, Fetch&& fetch, Where where = Where::current()) {
    MutexLock lock(mutex_);
    if (auto found = flights_.find(key); found != flights_.end()) {
      const std::shared_ptr<Flight> flight = found->second;
      lock.unlock();
      flight->landed.Wait(where);
      return *flight->outcome;
    }
    const auto flight = std::make_shared<Flight>();
    const auto entry = flights_.emplace(key, flight).first;
    lock.unlock();

    flight->outcome.emplace(fetch());

    lock.lock();
    flights_.erase(entry);
    lock.unlock();
    flight->landed.Set();
    return *flight->outcome;
  }

  bool InFlight(const Key& key) const {
    MutexLock lock(mutex_);
    return flights_.contains(key);
  }

 private:
  struct Flight {
    std::optional<Value> outcome;  // Written once, before `landed` is set.
    Event landed;
  };

  mutable Mutex mutex_;
  std::map<Key, std::shared_ptr<Flight>> flights_;  // Guarded by mutex_.
};

}  // namespace vorn::fs
