#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>

#include "base/fid.h"
#include "base/status.h"
#include "client/client_handle.h"
#include "client/request_options.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"

namespace vorn::fs {

// One request of an RpcEventQueue. It and its messages are the caller's, and must be left alone
// from the send until the event is done.
struct RpcEvent {
  Fid fid;
  uint16_t program = kFileServerProgram;
  uint16_t procedure = 0;
  const RpcMessage* request = nullptr;
  RpcMessage* response = nullptr;
  bool isUpdate = false;
  bool noHardMount = false;  // Always so for a tiering gateway.

  // A request to a tiering gateway goes to this binding, or else to the container's gateway
  // with this id.
  RpcBinding* binding = nullptr;
  uint64_t gatewayId = 0;

  // Gets the result on the sender's queue, or on a work queue if the sender has none. An event with
  // a call-back never comes out of GetEvents.
  std::function<void(Status)> callback = {};

  Status error;
  int numTries = 0;
};

// Lets one caller keep many requests in flight, each under the reply policy, and collect them as
// they finish. Thread-safe. It must outlive its events.
class RpcEventQueue {
 public:
  explicit RpcEventQueue(VorClient& client) : client_(client) {}

  // Returns at once.
  void SendAsyncRpcRequest(RpcEvent* event);

  // Sends a failed event again if it has tries left, and says whether it did.
  bool RetryAsyncErrEvent(RpcEvent* event);

  // Waits until it can fill `events`, in the order in which they were done.
  void GetEvents(std::span<RpcEvent*> events);

 private:
  void SendAsyncEvent(RpcEvent* event);
  Status SendRequest(RpcEvent* event);
  void EventDone(RpcEvent* event);

  const ClientHandle client_;

  Mutex mutex_;
  Condition some_done_;
  std::deque<RpcEvent*> done_;  // Guarded by mutex_; oldest first.
};

}  // namespace vorn::fs
