/*
 * Expands the module list into a table of rows and a parallel array of current levels, both
 * indexed by module id. The rows are constant, while the levels can change at any time and are
 * atomic.
 */
#include "base/trace/modules.h"

#include <iterator>

#include "base/strings.h"
#include "base/trace.h"

namespace vorn::fs {
namespace {

#define VORN_MODULE_ROW(name, level, family) {#name, TraceLevel::level, IdFamily::family},
constexpr ModuleRow kModules[] = {VORN_TRACE_MODULES(VORN_MODULE_ROW)};
static_assert(std::size(kModules) == kModuleCount);

constexpr ModuleRow kUnknownModule = {"Unknown", TraceLevel::kFatal, IdFamily::kClient};
constexpr const char* kLevelNames[] = {"FATAL", "ERROR", "WARN", "INFO", "DEBUG", "DEFAULT"};

}  // namespace

// The levels start at their defaults during constant initialization, so tracing from other static
// constructors already finds them set.
#define VORN_MODULE_LEVEL(name, level, family) TraceLevel::level,
constinit std::atomic<TraceLevel> g_moduleLevels[kModuleCount] = {
    VORN_TRACE_MODULES(VORN_MODULE_LEVEL)};

const ModuleRow& ModuleInfo(Module module) {
  const auto id = static_cast<size_t>(module);
  return id < kModuleCount ? kModules[id] : kUnknownModule;
}

const char* LevelInfo(TraceLevel level) {
  const auto index = static_cast<size_t>(level);
  return index < std::size(kLevelNames) ? kLevelNames[index] : "UNKNOWN";
}

// The position in kLevelNames is the level's value, so the names must keep the order of
// TraceLevel. "DEFAULT" is accepted too and gives kDefault.
std::optional<TraceLevel> ParseTraceLevel(std::string_view name) {
  for (size_t i = 0; i < std::size(kLevelNames); ++i) {
    if (EqualsIgnoreCase(name, kLevelNames[i])) return static_cast<TraceLevel>(i);
  }
  return std::nullopt;
}

void SetModuleLevel(Module module, TraceLevel level) {
  const auto id = static_cast<size_t>(module);
  if (id >= kModuleCount) return;
  // kDefault is replaced by the module's own level before storing. Relaxed order is enough because
  // no other data is published with the level.
  g_moduleLevels[id].store(level == TraceLevel::kDefault ? kModules[id].defaultLevel : level,
                           std::memory_order_relaxed);
}

}  // namespace vorn::fs
