#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "dispatch/mutex.h"

// The RPC log is the trace stream of the calling thread's RPC instance. It lies here because the
// checks on tickets write to it too.

namespace vorn::fs {

// The transport says how to find the calling thread's stream. Without a finder, or when it finds
// null, lines go to standard error.
void SetRpcLogStreamFinder(FILE* (*finder)());

// Writes the local date and time, the caller's line number and `text`, in one piece.
void WriteRpcLog(std::string_view text,
                 std::source_location where = std::source_location::current());

// Paces a line that a peer can provoke at will. Thread-safe.
class LineThrottle {
 public:
  // What to write for one more occurrence of `text`: the text itself the first time; later the text
  // with a count, once a minute has passed or more than 100 were held back; else nothing.
  std::optional<std::string> Admit(std::string_view text);

 private:
  Mutex mutex_;
  std::optional<int64_t> last_written_ms_;  // Guarded by mutex_.
  int hits_ = 0;                            // Guarded by mutex_.
};

}  // namespace vorn::fs
