#include "standin/net/request_log.h"

#include <algorithm>
#include <iterator>

#include "standin/net/patience.h"

namespace vorn::standin {

std::vector<Request> RequestLog::Requests(const Match& match) const {
  std::lock_guard lock(mutex_);
  std::vector<Request> found;
  std::ranges::copy_if(requests_, std::back_inserter(found), std::bind_front(&Match::Fits, &match));
  return found;
}

size_t RequestLog::Count(const Match& match) const {
  std::lock_guard lock(mutex_);
  return CountLocked(match);
}

size_t RequestLog::CountLocked(const Match& match) const {
  return std::ranges::count_if(requests_, std::bind_front(&Match::Fits, &match));
}

std::vector<int> RequestLog::Procedures(const Match& match) const {
  std::vector<int> procedures;
  std::ranges::transform(Requests(match), std::back_inserter(procedures), &Request::procedure);
  return procedures;
}

Request RequestLog::Last(const Match& match) const {
  const std::vector<Request> found = Requests(match);
  return found.empty() ? Request() : found.back();
}

bool RequestLog::Await(const Match& match, size_t count) const {
  std::unique_lock lock(mutex_);
  return grown_.wait_for(lock, kPatience, [&] { return CountLocked(match) >= count; });
}

void RequestLog::Clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void RequestLog::Add(Request request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  grown_.notify_all();
}

}  // namespace vorn::standin
