#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/fid.h"
#include "base/status.h"
#include "base/trace.h"
#include "cldb/server_table.h"
#include "rpc/call_options.h"

namespace vorn::fs {

class RpcBinding;

inline constexpr uint16_t kFileServerProgram = 28;

// The table service, the streams service and the object-store index service, to which the table
// client sends.
inline constexpr uint16_t kTableProgram = 35;
inline constexpr uint16_t kStreamProgram = 37;
inline constexpr uint16_t kIndexRowProgram = 39;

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
  ServerBinding server = {};  // Of which `binding` is a part.
  bool is_update = false;     // Whether `server` was asked for as the container's master.
  uint16_t procedure = 0;     // May be given kNoTimeoutBit.
  int tries = 0;              // The reply policy's count.
  int sends = 0;              // How many came before this one.
  CallOptions rpc = {};       // Starts empty each time.
};

// A request and its reply, without their types. Raw bytes have no messages; they travel by
// `RequestOptions::prepare`.
struct Exchange {
  uint16_t procedure = 0;
  Fid fid;  // Its container decides where the request goes.
  const RpcMessage* request = nullptr;
  RpcMessage* reply = nullptr;  // Cleared before each send.
  std::function<Status()> reply_status;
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

// The ways in which a request is made. They differ in log lines and in details of the policy.
enum class RequestRoad {
  kBlocking,
  kCallback,  // From the body of an asynchronous operation.
  kRaw,       // A host's serialised request: retried as under hard mount, whatever is configured.
  kEvent,     // Of an RpcEventQueue: a bounded one is tried even on a server that is marked down.
};

// What varies between requests about a container. The hooks run on the caller's thread or fiber,
// and may wait.
struct RequestOptions {
  const char* label = "";  // Names the request in log lines: "GetattrProc".
  RequestLine line = {};
  uint16_t program = kFileServerProgram;

  bool is_update = false;  // Goes to the master, whose failure is reported to the CLDB.

  // After a failed attempt on a snapshot or mirror container the later ones take any of its
  // servers: such a container may have no master that anybody can reach.
  bool relax_on_mirror = false;

  bool no_hard_mount = false;  // Gives up after three tries, even under hard mount.

  // With `no_hard_mount`: a server that is believed down still gets one send, and having no server
  // is worth only a DEBUG line.
  bool probe = false;

  // Goes to the server at this position in the container's list, and to no other.
  std::optional<int> position = {};

  // Takes the place of procedure 122, 123, 124 or 125 in each attempt for which servers are known
  // to reject that. Without it such a rejection ends the request with ENOSYS.
  std::optional<uint16_t> older_procedure = {};
  const char* older_label = nullptr;  // Its name, if that is not `label`.

  // False for a request that goes without credentials on purpose.
  bool add_credentials = true;

  // False keeps the request out of the client statistics.
  bool count = true;

  // Lines of the table requests, which take the place of the loop's own about a missing server and
  // about the send and its time. The slow line runs to the end of the pause that followed.
  std::function<void()> no_server_line = {};
  std::function<void(RpcBinding* peer, int64_t millis)> slow_line = {};

  // Runs before each send, to attach or encrypt a payload or to say where the reply's payload goes.
  // A failure ends the request.
  std::function<Status(Attempt& attempt)> prepare = {};

  // Sees each outcome before the reply policy does, and may change it.
  std::function<Interception(const Attempt& attempt, Outcome& outcome)> intercept = {};

  // Fetches a table's attributes anew after a server has refused a request in clear.
  std::function<Status()> refresh_attributes = {};
  const char* table_path = "";  // For the line about that.

  // Finds the server of each attempt, in the place of the container's location.
  std::function<Result<ServerBinding>()> locate = {};

  // By default kBlocking or kCallback, by where the call is made.
  std::optional<RequestRoad> road = {};

  // The policy's count, for a caller that keeps it from one request to the next.
  int* tries = nullptr;
};

}  // namespace vorn::fs
