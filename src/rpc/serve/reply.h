#pragma once

#include <sys/uio.h>

#include <memory>
#include <span>

#include "dispatch/cpu_qid.h"
#include "rpc/call_context.h"
#include "rpc/call_options.h"
#include "rpc/wire/frame.h"

// How a served call ends, and how its payload is read. Any thread unless said.

namespace vorn::fs {

class RpcConnection;
struct RpcWorkArea;

// A completion and the queue on which it runs: the RPC thread for none.
struct QueuedCompletion {
  RpcCompletion done = {};
  CpuQid origin = kNoQueue;
};

void StartReply(IncomingCall call, const RpcMessage* reply, const ReplyOptions& options,
                QueuedCompletion completion);

// For the transport's own programs, which do not care how it ends.
void AnswerWith(IncomingCall call, std::shared_ptr<const RpcMessage> response);

// Sends the bytes without a frame around them.
void StartUnframedReply(IncomingCall call, std::span<const iovec> bytes,
                        QueuedCompletion completion);

// The last step of a reply: sends it, or completes it with the failure. RPC thread only.
void SendPreparedReply(RpcWorkArea& reply, Status prepared);

// Only kRefused travels encrypted.
void StartRejection(IncomingCall call, RejectReason reason, QueuedCompletion completion = {});

// Rejects a call whose header could not be opened. RPC thread only.
void RejectUnreadableCall(RpcConnection& connection, RejectReason reason);

// Ends a call without any answer, for protocols that have no rejection.
void KafkaRejectCall(IncomingCall call);

void StartGetData(RpcCallContext* call, std::span<const iovec> vectors,
                  QueuedCompletion completion);

// The connection on which a call came, or null once that has closed. RPC thread only.
RpcConnection* ConnectionOf(const RpcCallContext& call);

}  // namespace vorn::fs
