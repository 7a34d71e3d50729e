#include "security/rpc_log.h"

#include <atomic>
#include <utility>

#include "base/clock.h"
#include "security/security_log.h"

namespace vorn::fs {
namespace {

constexpr int64_t kThrottlePeriodMs = 60'000;
constexpr int kMaxHitsHeldBack = 100;

std::atomic<FILE* (*)()> g_find_stream = nullptr;

FILE* StreamOfThisThread() {
  const auto find_stream = g_find_stream.load();
  FILE* const stream = find_stream != nullptr ? find_stream() : nullptr;
  return stream != nullptr ? stream : stderr;
}

}  // namespace

void SetRpcLogStreamFinder(FILE* (*finder)()) { g_find_stream = finder; }

void WriteRpcLog(std::string_view text, std::source_location where) {
  FILE* stream = StreamOfThisThread();
  PrintFormat(stream, "%s :%4u %s", LocalTimeText(4), where.line(), text);
  fflush(stream);
}

std::optional<std::string> LineThrottle::Admit(std::string_view text) {
  const int64_t now_ms = Clock::NowMs();
  MutexLock lock(mutex_);
  if (!last_written_ms_) {
    last_written_ms_ = now_ms;
    return std::string(text);
  }
  ++hits_;
  if (now_ms - *last_written_ms_ <= kThrottlePeriodMs && hits_ <= kMaxHitsHeldBack) {
    return std::nullopt;
  }
  last_written_ms_ = now_ms;
  return StrFormat("%s hit %d times\n", text, std::exchange(hits_, 0));
}

}  // namespace vorn::fs
