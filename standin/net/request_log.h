#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "standin/net/request.h"

namespace vorn::standin {

// The requests that have arrived, in order. A request is entered before it is carried out or its
// fault takes effect, so it is here by the time its caller has an answer. Any thread may use the
// log.
class RequestLog {
 public:
  std::vector<Request> Requests(const Match& match = {}) const;
  size_t Count(const Match& match = {}) const;

  // The procedure of each request, for comparing a whole exchange at once.
  std::vector<int> Procedures(const Match& match = {}) const;

  // The parsed bodies.
  template <typename Message>
  std::vector<Message> Messages(const Match& match) const {
    std::vector<Message> messages;
    for (const Request& request : Requests(match)) {
      messages.push_back(request.As<Message>());
    }
    return messages;
  }

  // The latest request; an empty one if there is none.
  Request Last(const Match& match = {}) const;

  // Waits until the log holds `count` such requests. False if they do not come.
  [[nodiscard]] bool Await(const Match& match, size_t count = 1) const;

  void Clear();

  // The log keeps every payload alive, so a long run switches it off.
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }

  void Add(Request request);

 private:
  size_t CountLocked(const Match& match) const;

  std::atomic<bool> enabled_ = true;
  mutable std::mutex mutex_;
  mutable std::condition_variable grown_;
  std::vector<Request> requests_;  // Guarded by mutex_.
};

}  // namespace vorn::standin
