#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/status.h"
#include "base/trace.h"
#include "rpc/call_options.h"

namespace vorn::fs {

class RpcBinding;

inline constexpr uint16_t kFileServerProgram = 28;

// An operation's own log line. The request loop writes it beside its lines about a send, a missing
// server or a slow call, and only when they are written:
//
//   .line = VORN_REQUEST_LINE("PathWalkPlus pfid %llu.%llu.%llu path %s", parent, path)
using RequestLine = std::function<void(TraceLevel level, bool profile)>;

#define VORN_REQUEST_LINE(format, ...)                                                  \
  [&](::vorn::fs::TraceLevel vornLevel, bool vornProfile) {                             \
    if (vornProfile) {                                                                  \
      VORN_TRACE(ProfileRpc, vornLevel, "Profile: " format __VA_OPT__(, ) __VA_ARGS__); \
    } else {                                                                            \
      VORN_TRACE(Client, vornLevel, format __VA_OPT__(, ) __VA_ARGS__);                 \
    }                                                                                   \
  }

// One send of a request.
struct Attempt {
  RpcBinding* binding = nullptr;
  uint16_t procedure = 0;  // May be given kNoTimeoutBit.
  int tries = 0;           // The reply policy's count.
  int sends = 0;           // How many came before this one.
  CallOptions rpc = {};    // Starts empty each time.
};

// How an attempt ended.
struct Outcome {
  Status transport;  // Success if a reply arrived.
  Status reply;      // The reply's status, if one arrived.

  Status status() const { return transport.ok() ? reply : transport; }
};

enum class Interception {
  kAskPolicy,
  kFinish,     // The outcome is the request's result.
  kSendAgain,  // At once and uncounted, so the hook must bound its own repeats.
};

// What varies between requests about a container. The hooks run on the caller's thread or fiber,
// and may wait.
struct RequestOptions {
  const char* label = "";  // Names the request in log lines: "GetattrProc".
  RequestLine line = {};
  uint16_t program = kFileServerProgram;

  bool is_update = false;      // Goes to the master, whose failure is reported to the CLDB.
  bool no_hard_mount = false;  // Gives up after three tries, even under hard mount.

  // Goes to the server at this position in the container's list, and to no other.
  std::optional<int> position = {};

  // Takes the place of procedure 122, 123, 124 or 125 in each attempt for which servers are known
  // to reject that. Without it such a rejection ends the request with ENOSYS.
  std::optional<uint16_t> older_procedure = {};

  // False for a request that goes without credentials on purpose.
  bool add_credentials = true;

  // Runs before each send, to attach or encrypt a payload or to say where the reply's payload goes.
  // A failure ends the request.
  std::function<Status(Attempt& attempt)> prepare = {};

  // Sees each outcome before the reply policy does, and may change it.
  std::function<Interception(const Attempt& attempt, Outcome& outcome)> intercept = {};

  // Fetches a table's attributes anew after a server has refused a request in clear.
  std::function<Status()> refresh_attributes = {};
};

}  // namespace vorn::fs
