#pragma once

// The layouts of trace lines. Each function appends one line with its newline.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/trace/entry.h"

namespace vorn::fs {

// Who writes a log. The texts must live as long as the process.
struct TraceHeader {
  const char* hostName = nullptr;
  uint32_t address = 0;
  uint32_t port = 0;
  uint32_t pid = 0;
  const char* programName = nullptr;
  const char* moduleName = nullptr;  // If set, every line shows it in place of its module's.
  TraceTime startTime;
};

struct LineStyle {
  std::string_view timeText;
  size_t slotSize;
  const char* moduleName = nullptr;
};

void AppendHeaderLine(std::string* out, std::string_view timeText, const TraceHeader& header);
void AppendFullLine(std::string* out, const EntryView& entry, const LineStyle& style);

// Without level, module and id.
void AppendShortLine(std::string* out, const EntryView& entry, const LineStyle& style);

// The message alone.
void AppendBareLine(std::string* out, const EntryView& entry, size_t slotSize);

}  // namespace vorn::fs
