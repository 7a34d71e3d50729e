/*
 * Sets up the process's trace buffers, picks one for each logging thread and keeps them written
 * out. InitGT makes or adopts the one GTrace and publishes it in GT after any set-up has been
 * tried. Initialize fills either `single_` or one slot's vector, then starts at most one flusher
 * thread, however many slots follow. Each round of that thread serves level requests, if a block
 * is attached, and then flushes every buffer. If the thread cannot be started, the buffers go to
 * immediate mode, so that lines do not wait in memory.
 */
#include "base/trace/gtrace.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>

#include "base/cpu_q_key.h"
#include "base/environment.h"
#include "base/native_thread.h"

namespace vorn::fs {
namespace {

// The watcher's callback can end a wait early, after which the loop reads the clock again. The
// mutex is held from that reading until the wait begins, so a notification cannot slip in between
// and be lost.
void BlockUntil(MonoTime deadline) {
  std::mutex mutex;
  std::condition_variable jumped;
  const ClockWatcher watcher([&] {
    const std::lock_guard lock(mutex);
    jumped.notify_one();
  });

  std::unique_lock lock(mutex);
  for (MonoTime now = Clock::Now(); now < deadline; now = Clock::Now()) {
    jumped.wait_for(lock, deadline - now);
  }
}

void WriteOutAtExit() {
  // A forked child holds a copy of its parent's lines, and perhaps of a lock that was taken.
  static const pid_t owner = getpid();

  // An immediate mode also keeps what later exit handlers log.
  std::atexit([] {
    if (getpid() != owner) return;
    GT.load()->ForEachBuffer([](GTraceSingleThread& buffer) {
      if (buffer.mode() == TraceMode::kBuffered) buffer.SetMode(TraceMode::kImmediate);
    });
  });
}

Status InitializeForClient(GTrace* trace, const char* logPath, uint32_t stringSize) {
  TraceOptions options = {.logFile = GetEnv("VORN_GTRACE_DEFAULT_PATH"), .stringSize = stringSize};
  if (!options.logFile && logPath != nullptr) options.logFile = logPath;

  if (const Status status = trace->Initialize(options); !status.ok()) {
    PrintFormat(stderr, "Failed to initialize trace buffer error: %s(%d)\n", status);
    // No flusher runs that would write buffered lines out.
    trace->SetMode(TraceMode::kImmediate);
    return status;
  }

  // Set after Initialize, which drops the header a buffer had.
  const TraceHeader header = {.programName = "fileclient", .startTime = TraceTime::Now()};
  trace->ForEachBuffer([&](GTraceSingleThread& buffer) { buffer.SetHeader(header); });
  return Status::Ok();
}

}  // namespace

constinit std::atomic<GTrace*> GT{nullptr};

Status GTrace::Initialize(const TraceOptions& options, const TraceLayout& layout) {
  VORN_TRY(layout.count <= 1 ? single_.Initialize(options) : InitializeSlot(options, layout));
  if (layout.startFlusher) std::call_once(flusherStarted_, &GTrace::StartFlusher, this);
  return Status::Ok();
}

Status GTrace::InitializeSlot(const TraceOptions& options, const TraceLayout& layout) {
  if (!options.logFile || layout.slot >= kSlots || slots_[layout.slot] != nullptr) {
    return Status(EINVAL);
  }

  auto buffers = std::make_unique<Buffers>(layout.count);
  for (size_t queue = 0; queue < buffers->size(); ++queue) {
    TraceOptions own = options;
    own.logFile = StrFormat("%s-%d", *options.logFile, queue);
    VORN_TRY((*buffers)[queue].Initialize(own));
  }
  // Published only when every queue's buffer is ready, because Buffer() reads the slot without a
  // lock.
  slots_[layout.slot] = buffers.release();
  return Status::Ok();
}

// Falls back step by step: a queue beyond the slot's count uses the first buffer, so with 4
// buffers queue 6 writes to number 0. A thread whose slot has none uses the first buffer of slot
// 0, or `single_` while that is empty too.
GTraceSingleThread& GTrace::Buffer() {
  const auto [slot, queue] = CpuQKey;
  if (Buffers* own = slot < kSlots ? slots_[slot].load() : nullptr) {
    return (*own)[queue < own->size() ? queue : 0];
  }
  Buffers* first = slots_[0];
  return first != nullptr ? first->front() : single_;
}

void GTrace::ForEachBuffer(const std::function<void(GTraceSingleThread&)>& visit) {
  visit(single_);
  for (Buffers* buffers : slots_) {
    if (buffers == nullptr) continue;
    for (GTraceSingleThread& buffer : *buffers) visit(buffer);
  }
}

void GTrace::SetMode(TraceMode mode) {
  ForEachBuffer([mode](GTraceSingleThread& buffer) { buffer.SetMode(mode); });
}

void GTrace::SetTraceLevel(int moduleId, int level, Callback callback, void* arg) {
  PrintFormat(stderr, "SetTrace(%d, %d)", moduleId, level);
  constexpr auto kHighest = static_cast<unsigned>(TraceLevel::kDebug);
  if (static_cast<unsigned>(moduleId) >= kModuleCount || static_cast<unsigned>(level) > kHighest) {
    callback(arg, -EINVAL);
    return;
  }

  if (static_cast<unsigned>(level) == kHighest) GTraceSingleThread::debugTraceEnabled_ = true;
  SetModuleLevel(static_cast<Module>(moduleId), static_cast<TraceLevel>(level));
  callback(arg, 0);
}

void GTrace::StartFlusher() {
  // Done before the thread exists, so that its first round does not serve requests left in the
  // block from before.
  if (LevelRequestBlock* block = levelRequests_) {
    block->Reset();
    block->Mirror();
  }

  const Result<pthread_t> thread =
      SpawnThread("vorn-trace",
                  [this, firstRound = Clock::After(kFlushInterval)] { FlusherThread(firstRound); });
  if (thread.ok()) {
    pthread_detach(*thread);
  } else {
    SetMode(TraceMode::kImmediate);
  }
}

void GTrace::FlusherThread(MonoTime firstRound) {
  for (MonoTime round = firstRound;;) {
    BlockUntil(round);
    // Taken before the work, so the time a round spends serving and writing counts towards the
    // next interval.
    round = Clock::After(kFlushInterval);
    if (LevelRequestBlock* block = levelRequests_) block->Serve();
    ForEachBuffer(&GTraceSingleThread::FlushOutput);
  }
}

Status InitGT(GTrace* existing, const char* logPath, uint32_t stringSize) {
  static constinit std::mutex mutex;
  const std::lock_guard lock(mutex);
  if (GT != nullptr) return Status::Ok();

  GTrace* trace = existing != nullptr ? existing : new GTrace;
  const Status status =
      existing != nullptr ? Status::Ok() : InitializeForClient(trace, logPath, stringSize);
  // Set even if the initialisation failed: that trace prints at once, and a later call returns Ok
  // without trying again.
  GT = trace;
  WriteOutAtExit();
  return status;
}

void GetTracingInfo(void* /*ignored*/, GTrace::Callback callback, void* arg) { callback(arg, 0); }

}  // namespace vorn::fs
