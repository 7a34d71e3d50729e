#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/trace.h"
#include "base/trace/entry_buffer.h"
#include "base/trace/line.h"
#include "base/trace/log_stream.h"
#include "base/trace/time_cache.h"

namespace vorn::fs {

enum class TraceMode : uint8_t {
  kBuffered,        // Lines wait for a full buffer, a FATAL line, the flusher or the exit.
  kImmediate,       // Each line is printed as it is logged.
  kImmediateShort,  // The same, with only the time of day, the file and the line before it.
};

struct TraceOptions {
  static constexpr uint32_t kDefaultStringSize = 64;

  uint32_t bufferSize = 2 << 20;
  TraceMode mode = TraceMode::kBuffered;
  std::optional<std::string> logFile;
  uint32_t logBudgetMiB = 1024;
  uint32_t stringSize = kDefaultStringSize;  // Per string argument, with its terminator.
  bool standardOutput = false;               // Without a log file: not standard error.
};

// One trace buffer with its output. Any thread. Until it is initialised, and if that fails, it
// writes to standard error.
class GTraceSingleThread {
 public:
  // Whether SetTraceLevel has put some module at DEBUG; heartbeats report it.
  static std::atomic<bool> debugTraceEnabled_;

  explicit GTraceSingleThread(TraceMode mode = TraceMode::kBuffered);

  // EINVAL if the log file cannot be opened.
  Status Initialize(const TraceOptions& options);

  // Starts every file that a rotation begins.
  void SetHeader(const TraceHeader& header);

  // Writes an entry, whatever the module's level.
  void Gtrace(const TraceSite& site, uint64_t id, const char* format, FormatArgs args);

  // Writes a finished text of up to four strings' size, which the immediate modes print bare.
  void GtraceText(const TraceSite& site, uint64_t id, std::string_view text);

  // Writes the buffered entries out, and with `flush` flushes the stream.
  void Dump(bool flush);
  void FlushOutput() { Dump(true); }

  // What is buffered is written out first.
  void SetMode(TraceMode mode);

  // For a forked child, whose copy of its parent's lines is the parent's to write, and which has no
  // flusher: drops what is buffered and prints every line from now on. Does nothing to a buffer
  // that a thread of the parent had locked.
  void StartOverInChild();
  TraceMode mode() const;

  // Sends the lines to the caller's stream, which must stay open and is otherwise left alone.
  void SetFile(FILE* stream, bool setPermissions);

  // Buffered entries are kept. EINVAL for less than 1,024 bytes.
  Status Resize(uint32_t size);

  // Writes the header line, if there is one: with `reformat` under the start time, else under the
  // time of the latest line.
  void PrintHeader(bool reformat);

  // Renders the header and the buffered entries, newest first, into a terminated text. Returns its
  // length, or `size` if the room ran out.
  size_t Print(char* buffer, size_t size);

 private:
  EntryBuilder AllocEntry(const TraceSite& site, uint64_t id, const char* format) const;
  void FlushEntry(EntryView entry);

  // These require mutex_.
  void SetBufferSize(uint32_t size);
  void WriteOut();
  void WriteHeader();
  void PrintEntry(const EntryView& entry);
  LineStyle FullStyle() const;

  // Read without the lock while an entry is being built.
  std::atomic<uint32_t> slotSize_{TraceOptions::kDefaultStringSize};
  std::atomic<uint32_t> maxWords_;

  mutable std::mutex mutex_;  // Guards the rest.
  TraceMode mode_;
  std::vector<EntryBuffer> buffers_;  // The current one last; the others are from before a resize.
  std::optional<TraceHeader> header_;
  TimeCache time_;
  LogStream stream_;
  std::string line_;  // Kept for its memory.
};

}  // namespace vorn::fs
