#pragma once

#include <cstdint>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "dispatch/engine.h"
#include "rpc/call_options.h"

namespace vorn::fs {

class VorClient;

// A host's serialised request. The bytes stay the host's until the completion.
struct RawRequest {
  uint16_t program = 0;
  uint16_t procedure = 0;
  std::string_view bytes = {};
  RawReplyHook copy_reply = {};  // Gets every try's reply, unless it is empty, on the RPC thread.
  bool soft_mount = false;
};

// A request that a caller has built as a message. Both messages stay the caller's.
struct MessageRequest {
  uint16_t procedure = 0;
  const RpcMessage* request = nullptr;
  RpcMessage* reply = nullptr;
  bool is_update = false;
  bool soft_mount = false;
};

// Single requests to the file servers with a completion call-back. They return at once. Requests
// about one file run on that file's queue, in the order they were made, and so does `done`, which
// gets the reply's status or the failure.
class YfsComms {
 public:
  static CpuQid GetYfsCpuQid(const Fid& fid);

  // A raw reply that is empty or does not parse gives EPROTO. A procedure that GetRawStatus does
  // not know gives EPROTONOSUPPORT, although it was sent and its reply handed over.
  static void SendRequestToYfs(VorClient& client, const Fid& fid, RawRequest request,
                               OperationOptions operation, Completion done);
  static void SendRequestToYfs(VorClient& client, const Fid& fid, const MessageRequest& request,
                               OperationOptions operation, Completion done);

  // One try at a service on this machine; no status is read. EINVAL for a program that is none.
  static void SendRequestToLocalService(VorClient& client, uint16_t port, RawRequest request,
                                        OperationOptions operation, Completion done);

  // The raw form for the body of an operation: it waits.
  static Status ExchangeRaw(VorClient& client, const Fid& fid, const RawRequest& request);
};

}  // namespace vorn::fs
