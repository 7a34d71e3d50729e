/*
 * Runs each event as an operation of its own around the client's send, then hands the result to
 * the event's call-back or to a list from which callers collect. The count of tries lives in the
 * event, so a retry goes on under the same limit. The mutex guards only the list of finished
 * events.
 */
#include "client/rpc_event_queue.h"

#include "cldb/cid_cache.h"
#include "cldb/tier_gateways.h"
#include "client/reply_policy.h"
#include "client/reply_status.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "proto/common.pb.h"

namespace vorn::fs {
namespace {

Result<ServerBinding> LocateGateway(VorClient& client, const RpcEvent& event) {
  if (event.binding != nullptr) return ServerBinding{.binding = event.binding};
  VORN_ASSIGN(const ServerBinding gateway,
              GetTrelGwBinding(client.cid_cache(), event.fid.cid, event.gatewayId));
  // Turns a gateway without a binding into an error, so that no send is tried with a null one.
  if (gateway.binding == nullptr) return Status(ENODEV);
  return gateway;
}

}  // namespace

void RpcEventQueue::SendAsyncRpcRequest(RpcEvent* event) {
  // Starts a reused event afresh; a retry goes round this method and so keeps its count.
  event->numTries = 0;
  event->noHardMount |= event->program == TRELGatewayServerProgramId;
  SendAsyncEvent(event);
}

bool RpcEventQueue::RetryAsyncErrEvent(RpcEvent* event) {
  // The limit is worked out as the request loop does it, and an event whose count equals it is
  // refused.
  const bool hard_mount = client_->hard_mount() && !event->noHardMount;
  const int limit = hard_mount ? ReplyPolicy::kHardLimit : ReplyPolicy::kSoftLimit;
  if (event->error.ok() || FatalError(event->error) || TooLargeToSend(event->error) ||
      event->numTries >= limit) {
    return false;
  }

  SendAsyncEvent(event);
  return true;
}

void RpcEventQueue::SendAsyncEvent(RpcEvent* event) {
  StartOperation(
      {}, [this, event] { return SendRequest(event); },
      [this, event](Status status) {
        event->error = status;
        EventDone(event);
      });
}

Status RpcEventQueue::SendRequest(RpcEvent* event) {
  RequestOptions options = {.program = event->program,
                            .is_update = event->isUpdate,
                            .no_hard_mount = event->noHardMount,
                            .road = RequestRoad::kEvent,
                            .tries = &event->numTries};
  if (event->program == TRELGatewayServerProgramId) {
    options.locate = [this, event] { return LocateGateway(*client_, *event); };
  }

  const auto status = [event] {
    return GetRespStatus(event->program, event->procedure, event->response);
  };
  return client_->Send({event->procedure, event->fid, event->request, event->response, status},
                       options);
}

void RpcEventQueue::EventDone(RpcEvent* event) {
  VORN_DEBUG(Client, "%s: Event fid %llu.%llu.%llu %d.%d err %d numTries %d", "EventDone",
             event->fid, event->program, event->procedure, event->error.code(), event->numTries);

  // A copy, since the call-back may free its event.
  if (const auto callback = event->callback) return callback(event->error);

  const MutexLock lock(mutex_);
  done_.push_back(event);
  some_done_.NotifyAll();
}

// Gives up the lock while it waits, so two callers can each take part of the finished events.
// Asking for more than will finish never returns: with two events in flight, one of them with a
// call-back, a span of two stays unfilled until another is sent.
void RpcEventQueue::GetEvents(std::span<RpcEvent*> events) {
  MutexLock lock(mutex_);
  for (RpcEvent*& event : events) {
    some_done_.Wait(lock, [this] { return !done_.empty(); });
    event = done_.front();
    done_.pop_front();
  }
}

}  // namespace vorn::fs
