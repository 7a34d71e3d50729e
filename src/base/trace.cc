/*
 * Hands log lines to the calling thread's trace buffer, or to one shared immediate-mode buffer
 * while there is no global GTrace. WriteSplitTrace formats the whole message first, then sends it
 * through WriteTrace in pieces that share a call number.
 */
#include "base/trace.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/trace/gtrace.h"

namespace vorn::fs {
namespace {

constexpr size_t kSplitPieceSize = TraceOptions::kDefaultStringSize - 1;
constexpr size_t kSplitEntrySize = 3 * kSplitPieceSize;
constexpr size_t kMaxSplitSize = 21 * kSplitEntrySize;

GTraceSingleThread& CurrentBuffer() {
  if (GTrace* trace = GT) return trace->Buffer();
  static auto* const beforeStartUp = new GTraceSingleThread(TraceMode::kImmediate);
  return *beforeStartUp;
}

uint64_t ThreadId() {
  thread_local const uint64_t id = gettid();
  return id;
}

std::string_view TakePiece(std::string_view* text) {
  const std::string_view piece = text->substr(0, kSplitPieceSize);
  text->remove_prefix(piece.size());
  return piece;
}

}  // namespace

constinit std::atomic<uint64_t> g_callId{0};

void FlushTrace() { CurrentBuffer().FlushOutput(); }

void WriteTrace(TraceSite site, const char* format, FormatArgs args) {
  // Lets a caller log between a failed call and its own look at errno.
  const int savedErrno = errno;
  CurrentBuffer().Gtrace(site, ThreadId(), format, args);
  errno = savedErrno;
}

void WriteSplitTrace(TraceSite site, const char* format, FormatArgs args) {
  std::string message;
  AppendFormatted(&message, format, args);
  const std::string number = StrFormat("%llx", ++g_callId);

  site.levelId = TraceLevel::kInfo;
  // Text beyond kMaxSplitSize is dropped, which bounds a message to 21 entries.
  std::string_view rest = std::string_view(message).substr(0, kMaxSplitSize);
  while (!rest.empty()) {
    // A braced list is evaluated from left to right, so the three calls take consecutive pieces;
    // those past the end are empty.
    WriteTrace(site, "%s:%s%s%s", {number, TakePiece(&rest), TakePiece(&rest), TakePiece(&rest)});
  }
}

}  // namespace vorn::fs
