// The interface's logger: a process-wide level, a formatter and a line writer, whose lines go
// through the process's trace log as the interface's own lines do. Its buffers are the calling
// thread's, so a formatted message stays valid until that thread's next call and lines of two
// threads never mix.

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "api/table/mdb.h"
#include "base/trace.h"
#include "base/trace/gtrace.h"

namespace {

constexpr size_t kTimeBuffer = 1024;
constexpr size_t kLineBuffer = 4096;
constexpr size_t kMessageBuffer = 4096;
constexpr size_t kCutAt = 4085;     // Where a cut message's marker starts.
constexpr size_t kMarkerRoom = 11;  // "...(%05d)" and its terminator, at most.
constexpr int kLogError = 2;
constexpr int kHighestLevel = 6;
constexpr uint32_t kDefaultStringSize = 64;

std::atomic<int> hbLogLevel{4};
std::atomic<pid_t> g_pid{0};
std::mutex g_initMutex;

const char* const DBG_LEVEL_STR[] = {"FATAL", "ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};

char* get_time_buffer() {
  thread_local char buffer[kTimeBuffer];
  return buffer;
}

char* get_format_line_buffer() {
  thread_local char buffer[kLineBuffer];
  return buffer;
}

char* get_format_log_buffer() {
  thread_local char buffer[kMessageBuffer];
  return buffer;
}

// The trace buffer of this thread, made to print each line at once.
vorn::fs::GTraceSingleThread& ImmediateBuffer() {
  if (!vorn::fs::TraceLogExists()) {
    const std::lock_guard lock(g_initMutex);
    if (!vorn::fs::TraceLogExists()) {
      vorn::fs::InitGT(nullptr, nullptr, kDefaultStringSize).IgnoreError();
    }
  }
  vorn::fs::GTraceSingleThread& buffer = vorn::fs::GT.load()->Buffer();
  buffer.SetMode(vorn::fs::TraceMode::kImmediate);
  return buffer;
}

}  // namespace

extern "C" {

VORN_EXPORT int32_t hb_log_get_level() { return hbLogLevel; }

VORN_EXPORT void hb_log_set_level(int32_t level) {
  if (level >= 0 && level <= kHighestLevel) {
    hbLogLevel = level;
    return;
  }
  hb_log_message(kLogError, __LINE__, __FILE_NAME__, "hb_log_set_level",
                 hb_format_log_message("Invalid log level: %d", level));
}

VORN_EXPORT const char* hb_format_log_message(const char* format, ...) {
  char* const buffer = get_format_log_buffer();
  va_list args;
  va_start(args, format);
  const int full = std::vsnprintf(buffer, kMessageBuffer, format, args);
  va_end(args);
  if (full >= static_cast<int>(kMessageBuffer)) {
    // The marker has room for ten characters, and so do the numbers a message may have.
    char marker[32];
    std::snprintf(marker, sizeof marker, "...(%05d)", full - static_cast<int>(kCutAt) - 1);
    const size_t kept = std::min(std::strlen(marker), kMarkerRoom - 1);
    std::memcpy(buffer + kCutAt, marker, kept);
    buffer[kCutAt + kept] = '\0';
  }
  return buffer;
}

VORN_EXPORT void hb_log_message(int32_t level, int32_t line, const char* file, const char* function,
                                const char* message) {
  if (g_pid == 0) g_pid = getpid();
  timeval now = {};
  gettimeofday(&now, nullptr);
  tm local = {};
  localtime_r(&now.tv_sec, &local);
  char* const stamp = get_time_buffer();
  const size_t length = std::strftime(stamp, kTimeBuffer, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(stamp + length, kTimeBuffer - length, ",%03d",
                static_cast<int>(now.tv_usec / 1000));
  const char* const text =
      level >= 1 && level <= kHighestLevel ? DBG_LEVEL_STR[level - 1] : "?????";
  char* const composed = get_format_line_buffer();
  std::snprintf(composed, kLineBuffer, "%s %s %d@%s(%s#%d): %s", stamp, text,
                static_cast<int>(g_pid), file, function, line, message);
  mdb_log_message(composed);
}

VORN_EXPORT void mdb_log_set_stream(FILE* stream) { ImmediateBuffer().SetFile(stream, false); }

VORN_EXPORT void mdb_log_message(const char* line) {
  constexpr vorn::fs::TraceSite kSite{__FILE_NAME__, __LINE__, vorn::fs::Module::LibTableApi,
                                      vorn::fs::TraceLevel::kInfo};
  ImmediateBuffer().Gtrace(kSite, 0, "%s", {line});
}

}  // extern "C"
