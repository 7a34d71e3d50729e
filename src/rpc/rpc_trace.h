#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "base/format.h"
#include "security/rpc_log.h"

namespace vorn::fs {

// The verbosity and the stream of one RPC instance's trace.
struct RpcTrace {
  // That of the instance for which the calling thread works, or else that of instance 0.
  static const RpcTrace& Current();

  // Makes `trace`, which must live for ever, that of instance 0.
  static void SetDefault(const RpcTrace* trace);

  static bool Enabled(int level) {
    return Current().level.load(std::memory_order_relaxed) >= level;
  }

  FILE* Stream() const { return stream != nullptr ? stream.load() : stderr; }

  std::atomic<uint16_t> level = 0;
  std::atomic<FILE*> stream = nullptr;  // null for standard error
};

// While it lives, the calling thread works for the instance of `trace`. Not across a wait.
class ScopedRpcTrace {
 public:
  explicit ScopedRpcTrace(const RpcTrace& trace);
  ~ScopedRpcTrace();

  ScopedRpcTrace(const ScopedRpcTrace&) = delete;
  ScopedRpcTrace& operator=(const ScopedRpcTrace&) = delete;

 private:
  const RpcTrace* const outer_;
};

}  // namespace vorn::fs

// Writes a line whatever the trace level.
#define RPC_LOG(...) ::vorn::fs::WriteRpcLog(::vorn::fs::StrFormat(__VA_ARGS__))

// Writes a line at `level` and above. Below, the arguments are not evaluated.
#define RPC_TRACE(level, ...)                                \
  do {                                                       \
    if (::vorn::fs::RpcTrace::Enabled(level)) [[unlikely]] { \
      RPC_LOG(__VA_ARGS__);                                  \
    }                                                        \
  } while (false)
