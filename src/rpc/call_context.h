#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/ip_addr.h"

namespace vorn::fs {

class CredentialsMsg;
class RpcBinding;
class RpcProgram;
class Ticket;
struct RpcWorkArea;
enum ServerKeyType : int;

// What a reply repeats from its request's header.
struct CallIds {
  uint32_t epoch = 0;
  uint64_t seq = 0;
  uint32_t call_id = 0;
  uint32_t conn_id = 0;
  bool no_timeout = false;
};

// What the ticket of a secure peer allows. A plain peer is privileged.
struct CallerRights {
  bool privileged = false;           // may act for other users
  bool privileged_with_ids = false;  // ... but only for those its ticket lists
  bool flag_b = false;               // the ticket's auxiliary flag
};

// What an RDMA layer hands in with an ONC call, and finds again when the call is answered.
struct RdmaOncCall {
  int sock = -1;
  void* reply_buffer = nullptr;
  uint32_t argument = 0;
  uint32_t header_size = 0;
  void* work = nullptr;
};

// One incoming call, from its arrival to its reply or rejection.
struct RpcCallContext {
  RpcBinding* binding = nullptr;
  RpcProgram* program = nullptr;
  uint16_t procedure = 0;
  std::string body;
  uint32_t payload_length = 0;  // read it with `GetData`

  IpAddr peer_addr;    // as the peer's binding has it, which may be the peer's own claim
  IpAddr socket_addr;  // where the bytes really came from: the one to trust
  IpAddr nat_addr;
  uint16_t peer_port = 0;

  std::shared_ptr<const CredentialsMsg> creds;  // those of a secure peer's ticket, else null
  CallerRights rights;
  ServerKeyType key_type = {};
  uint64_t arrival_ms = 0;

  // The rest is the transport's.
  enum class Payload { kInMemory, kInSocket, kWithCaller, kByRdma, kTaken };

  CallIds ids;
  uint32_t binding_epoch = 0;
  uint32_t connection_id = 0;  // ours; `ids.conn_id` is the peer's
  uint32_t capabilities = 0;
  bool is_challenge = false;
  bool session_key_used = false;
  std::shared_ptr<const Ticket> ticket;  // the one that came with this very frame
  Payload payload_place = Payload::kInMemory;
  std::string payload;                   // with kInMemory
  RpcWorkArea* local_request = nullptr;  // of a caller in this process
  std::optional<RdmaOncCall> rdma_onc;
};

// Gives a context back to its pool.
struct ContextReleaser {
  void operator()(RpcCallContext* context) const;
};

using IncomingCall = std::unique_ptr<RpcCallContext, ContextReleaser>;

}  // namespace vorn::fs
