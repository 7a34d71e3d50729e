#include "dispatch/backoff.h"

#include <algorithm>
#include <random>

#include "base/trace.h"

namespace vorn::fs {
namespace {

constexpr int kMaxCldbPauseSecs = 90;
constexpr int kMaxGatewayDoublings = 4;

int64_t CldbPauseSecs(int num_tries, bool hard_mount) {
  return hard_mount ? std::clamp(num_tries, 0, kMaxCldbPauseSecs) : 1;
}

void TracePause(int num_tries, bool hard_mount, int64_t seconds) {
  VORN_DEBUG(Client, "CldbBackoff: numTries: %lld, isHardMount: %lld, Sleeping for %lld seconds",
             num_tries, hard_mount, seconds);
}

}  // namespace

int64_t CldbBackoff(int num_tries, bool hard_mount, const StopFlag* stop, Where where) {
  const int64_t seconds = CldbPauseSecs(num_tries, hard_mount);
  TracePause(num_tries, hard_mount, seconds);
  Sleep(Seconds(seconds), stop, where);
  return seconds;
}

int64_t CldbRandomBackoff(uint64_t min_ms, uint64_t max_ms, const StopFlag* stop, Where where) {
  thread_local std::minstd_rand generator(std::random_device{}());
  std::uniform_int_distribution<uint64_t> range(min_ms, std::max(min_ms, max_ms));
  const auto ms = static_cast<int64_t>(range(generator));
  VORN_DEBUG(Client, "CldbRandomBackoff: sleeping for %ld milli seconds", ms);
  Sleep(Millis(ms), stop, where);
  return ms;
}

int64_t GatewayBackoffSecs(int num_tries, bool hard_mount) {
  const int retries = std::max(num_tries, 1) - 1;
  const int64_t seconds = retries == 0 ? 0 : 1 << std::min(retries / 2, kMaxGatewayDoublings);
  TracePause(retries, hard_mount, seconds);
  return seconds;
}

int64_t CldbFastBackoffSecs(bool regular, int num_tries, bool hard_mount) {
  if (regular) {
    VORN_DEBUG(Client, "CldbFastBackoff: doing regular backoff");
    return CldbPauseSecs(num_tries, hard_mount);
  }
  constexpr int64_t kFastPauseSecs = 1;
  VORN_DEBUG(Client,
             "CldbFastBackoff: numTries: %lld, isHardMount: %lld, Sleeping for %lld seconds",
             num_tries, hard_mount, kFastPauseSecs);
  return kFastPauseSecs;
}

}  // namespace vorn::fs
