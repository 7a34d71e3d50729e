#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/ip_addr.h"
#include "base/status.h"
#include "dispatch/engine.h"
#include "dispatch/unique_function.h"
#include "rpc/call_options.h"

namespace vorn::fs {

class CidCache;

// A request to one of the programs that the CLDB nodes serve: the CLDB itself, the object store
// and the security policies. What it points to stays the caller's, until the completion.
struct CldbMessageRequest {
  uint16_t program = 0;
  uint16_t procedure = 0;
  const RpcMessage* request = nullptr;
  RpcMessage* reply = nullptr;
  std::function<int()> status = {};  // Reads the reply's status; see StatusField.
};

// The same in serialized form.
struct CldbRawRequest {
  uint16_t program = 0;
  uint16_t procedure = 0;
  std::string_view bytes = {};
  RawReplyHook copy_reply = {};  // Gets every try's reply, unless it is empty, on the RPC thread.
};

struct ContainerAssignArgs {
  uint32_t value = 0;
  bool flag = false;
  IpAddr writer = {};  // Invalid for the process's own address, which goes without a port.
  uint32_t port = 0;
  bool wants_reply = true;  // If not, the reply's status becomes the result.
};

// The CLDB requests of operations that have a completion call-back. They run on the queue for
// master requests or on the one for all others, and the cache must outlive them.
//
// Success means that a final reply arrived; its status is the caller's to read. Failures are
// EPIPE without any CLDB, EAGAIN or ENOSYS when none answers or serves the procedure, ESRCH and
// EROFS when none is ready or is the master, and the ticket codes.
class CldbCommManager {
 public:
  // `reply` is the serialized response, which lasts until this returns.
  using AssignDone = UniqueFunction<void(Status status, std::string_view reply)>;

  // These wait, and are for the body of an operation. A raw reply that is empty or does not parse
  // gives EPROTO.
  static Status Exchange(CidCache& cache, const CldbMessageRequest& request);
  static Status Exchange(CidCache& cache, const CldbRawRequest& request);

  // These return at once; `done` runs on the request's queue, whatever `operation` names.
  static void SendRequestToCldb(CidCache& cache, CldbMessageRequest request,
                                OperationOptions operation, Completion done);
  static void SendRequestToCldb(CidCache& cache, CldbRawRequest request, OperationOptions operation,
                                Completion done);

  // Asks for containers to write to and stores their locations. `done` runs on the task executor,
  // or at once when the caller has no credentials.
  static void SendContainerAssignReq(CidCache& cache, const ContainerAssignArgs& args,
                                     const void* callback_arg, AssignDone done);
};

}  // namespace vorn::fs
