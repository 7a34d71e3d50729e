#pragma once

#include <atomic>
#include <cstdio>
#include <string_view>

#include "base/format.h"

namespace vorn::fs {

// Process-wide debugging switches.
inline std::atomic<bool> printJsonDocs = false;          // Inputs and result of a document merge.
inline std::atomic<bool> enableReducerTracesV2 = false;  // Its time-to-live decisions.
inline std::atomic<bool> traceRowIndex = false;          // Row indexes and partial parses.

// The document code speaks on standard output, not through the trace log.
template <typename... Args>
void PrintDiagnostic(std::string_view format, const Args&... args) {
  PrintFormat(stdout, format, args...);
}

// Prints why the input is refused, and gives EINVAL.
template <typename... Args>
Status RefuseInput(std::string_view format, const Args&... args) {
  PrintDiagnostic(format, args...);
  return Status(EINVAL);
}

}  // namespace vorn::fs
