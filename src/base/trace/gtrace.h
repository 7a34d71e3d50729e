#pragma once

// Setting up the trace log. Log sites need only base/trace.h.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/status.h"
#include "base/trace/gtrace_single_thread.h"
#include "base/trace/level_requests.h"

namespace vorn::fs {

struct TraceLayout {
  // With more than one, each dispatch queue has a buffer and a file of its own,
  // "<logFile>-<queue>".
  uint8_t count = 1;
  uint32_t slot = 0;  // The dispatch set that these buffers are for.
  bool startFlusher = true;
};

// The trace buffers of the process and the thread that writes them out. Once initialised it must
// never be destroyed. Any thread.
class GTrace {
 public:
  using Callback = void (*)(void* arg, int status);

  static constexpr Seconds kFlushInterval{60};

  // Once for each slot. EINVAL if a log file cannot be opened; its lines then go to standard error.
  Status Initialize(const TraceOptions& options, const TraceLayout& layout = {});

  // The buffer that the calling thread writes to.
  GTraceSingleThread& Buffer();

  void ForEachBuffer(const std::function<void(GTraceSingleThread&)>& visit);
  void SetMode(TraceMode mode);

  // Attach before Initialize. The block must live as long as the process.
  void AttachLevelRequests(LevelRequestBlock* block) { levelRequests_ = block; }
  LevelRequestBlock* levelRequests() const { return levelRequests_; }

  // Serves an outside request. Reports 0, or -EINVAL for an unknown module or level.
  static void SetTraceLevel(int moduleId, int level, Callback callback, void* arg);

 private:
  static constexpr size_t kSlots = 32;

  // One slot's buffers, by queue.
  using Buffers = std::vector<GTraceSingleThread>;

  Status InitializeSlot(const TraceOptions& options, const TraceLayout& layout);
  void StartFlusher();
  [[noreturn]] void FlusherThread(MonoTime firstRound);

  GTraceSingleThread single_;
  std::array<std::atomic<Buffers*>, kSlots> slots_{};
  std::atomic<LevelRequestBlock*> levelRequests_{nullptr};
  std::once_flag flusherStarted_;
};

// The process's trace log. Until InitGT sets it, lines go straight to standard error.
extern std::atomic<GTrace*> GT;

inline bool TraceLogExists() { return GT != nullptr; }

// Makes the trace log, or adopts `existing`; every later call changes nothing. Without a path,
// which VORN_GTRACE_DEFAULT_PATH overrides, lines go to standard error.
Status InitGT(GTrace* existing = nullptr, const char* logPath = nullptr,
              uint32_t stringSize = TraceOptions::kDefaultStringSize);

// There is nothing to tell, so this only reports 0.
void GetTracingInfo(void* ignored, GTrace::Callback callback, void* arg);

}  // namespace vorn::fs
