#pragma once

// Log sites. Any thread or fiber may log, and a site never fails.
//
//   VORN_ERROR(Client, "Open of %s failed, fid %llu.%llu.%llu, %s(%lld)", path, fid, status);
//
// Formats and arguments are those of base/format.h, but a format is kept by pointer and must be a
// literal, and each string is cut to 63 characters. A line that its module does not admit costs one
// load and a compare, and its arguments are not evaluated. Set-up is in base/trace/gtrace.h.

#include <atomic>
#include <cstdint>

#include "base/error_text.h"
#include "base/format.h"
#include "base/trace/modules.h"

#define VORN_FATAL(module, ...) VORN_TRACE(module, ::vorn::fs::TraceLevel::kFatal, __VA_ARGS__)
#define VORN_ERROR(module, ...) VORN_TRACE(module, ::vorn::fs::TraceLevel::kError, __VA_ARGS__)
#define VORN_WARN(module, ...) VORN_TRACE(module, ::vorn::fs::TraceLevel::kWarn, __VA_ARGS__)
#define VORN_INFO(module, ...) VORN_TRACE(module, ::vorn::fs::TraceLevel::kInfo, __VA_ARGS__)
#define VORN_DEBUG(module, ...) VORN_TRACE(module, ::vorn::fs::TraceLevel::kDebug, __VA_ARGS__)

// For a level that is chosen at run time.
#define VORN_TRACE(module, level, ...) \
  VORN_TRACE_WITH(WriteTrace, ::vorn::fs::Module::module, level, __VA_ARGS__)

// For a line whose strings must stay whole: it is formatted at once and written as several
// numbered INFO entries.
#define VORN_TRACE_SPLIT(module, level, ...) \
  VORN_TRACE_WITH(WriteSplitTrace, ::vorn::fs::Module::module, level, __VA_ARGS__)

// The one macro behind the others. Use it directly where the module too is a run-time value.
#define VORN_TRACE_WITH(writer, module, level, format, ...)                           \
  do {                                                                                \
    if (const ::vorn::fs::TraceSite vornSite{__FILE_NAME__, __LINE__, module, level}; \
        ::vorn::fs::TraceEnabled(vornSite.moduleId, vornSite.levelId)) [[unlikely]] { \
      ::vorn::fs::writer(vornSite, format, {__VA_ARGS__});                            \
    }                                                                                 \
  } while (false)

namespace vorn::fs {

struct TraceSite {
  const char* file;
  int line;
  Module moduleId;
  TraceLevel levelId;
};

// Hidden, so that a site reads its level without going through the offset table.
[[gnu::visibility("hidden")]] extern std::atomic<TraceLevel> g_moduleLevels[kModuleCount];

// Numbers the split messages.
extern std::atomic<uint64_t> g_callId;

// An id that no module has is at kFatal.
inline TraceLevel GetModuleLevel(Module module) {
  const auto id = static_cast<size_t>(module);
  return id < kModuleCount ? g_moduleLevels[id].load(std::memory_order_relaxed)
                           : TraceLevel::kFatal;
}

// kDefault restores the module's default.
void SetModuleLevel(Module module, TraceLevel level);

inline bool TraceEnabled(Module module, TraceLevel level) {
  return level <= GetModuleLevel(module);
}

// Writes out the lines buffered for the calling thread, and flushes the log.
void FlushTrace();

// For the macros. Both leave errno as it was.
void WriteTrace(TraceSite site, const char* format, FormatArgs args);
void WriteSplitTrace(TraceSite site, const char* format, FormatArgs args);

}  // namespace vorn::fs
