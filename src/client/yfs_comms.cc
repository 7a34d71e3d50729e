/*
 * Sends requests, as raw bytes or as messages, to file servers and to services on this machine, as
 * operations that run on a queue and end in a completion. The public senders wrap an exchange in a
 * body and pass it to StartOperation, those for file servers by way of Start, which picks the
 * queue. File server exchanges go through the client's Send and its reply policy; local ones are
 * handed to RpcThr once, without that loop. In both cases the operation holds a ClientHandle, so
 * the client outlives the exchange.
 */
#include "client/yfs_comms.h"

#include "cldb/cid_cache.h"
#include "cldb/server_bindings.h"
#include "client/client_stats.h"
#include "client/reply_status.h"
#include "client/vor_client.h"
#include "dispatch/vorn_thread_pool.h"
#include "proto/common.pb.h"
#include "rpc/rpc_thr.h"

namespace vorn::fs {
namespace {

// An iovec has no const form, hence the cast. It points into `bytes`, which must stay in place
// until the send is over.
iovec VectorOf(std::string_view bytes) { return {const_cast<char*>(bytes.data()), bytes.size()}; }

// The bytes are handed over before the status is read from them, so the caller gets the body of an
// error reply too. An empty reply is EPROTO and is not handed over.
Status CopyYfsResponse(const RawRequest& request, std::string_view reply) {
  if (reply.empty()) return Status(EPROTO);
  if (request.copy_reply) request.copy_reply(reply);

  const Status status = GetRawStatus(request.program, request.procedure, reply);
  VORN_DEBUG(Client, "CopyYfsResponse %d:%d status %d", request.program, request.procedure,
             status.code());
  FlushTrace();
  return status;
}

// The program decides which kind of binding the port stands for; one that is neither of these two
// gets EINVAL.
Result<RpcBinding*> LocalBinding(VorClient& client, uint16_t program, uint16_t port) {
  const CacheContext& context = client.cid_cache().context();
  if (program == MSIServerProgramId) return GetLocalYfsBinding(context, port);
  if (program == VirtualIPMonitorProgramId) return GetLocalServiceBinding(context, port);
  return Status(EINVAL);
}

Status ExchangeLocally(VorClient& client, uint16_t port, const RawRequest& request) {
  VORN_DEBUG(Client, "GetLocalServiceBindingAndSendRequest %d:%d wa %p", request.program,
             request.procedure, static_cast<const void*>(&request));
  const Result<RpcBinding*> binding = LocalBinding(client, request.program, port);
  if (!binding.ok()) {
    VORN_ERROR(Client, "Failed to get local service binding for proc %d prog %d err: %d",
               request.procedure, request.program, binding.code());
    return binding.status();
  }

  const iovec body = VectorOf(request.bytes);
  const auto copy = [&](std::string_view reply) {
    if (!reply.empty() && request.copy_reply) request.copy_reply(reply);
  };
  // The start and end calls stay paired whatever the send returns. A missing binding has returned
  // above and is not counted.
  ClientStatsRpcStart(request.program, request.procedure);
  const Status status = RpcThr::SendRequest(*binding, request.program, request.procedure, nullptr,
                                            nullptr, {.payload = {&body, 1}, .raw_reply = copy});
  ClientStatsRpcEnd(request.program, request.procedure);

  VORN_DEBUG(Client, "SendRequestToLocalServiceDone %d:%d err %d", request.program,
             request.procedure, status.code());
  // This is the status of the send; one inside the reply is not looked at here and reaches the
  // caller with the copied bytes.
  return status;
}

void Start(VorClient& client, const Fid& fid, uint16_t program, uint16_t procedure,
           OperationOptions operation, OperationBody body, Completion done) {
  VORN_DEBUG(Client, "SendRequestToYfs %d:%d %u.%u.%u wa %p", program, procedure, fid,
             operation.callback_arg);
  // A queue chosen by the caller stands. Otherwise the file decides, so operations on the same
  // file share a queue.
  if (operation.queue == kNoQueue) operation.queue = YfsComms::GetYfsCpuQid(fid);
  // The bodies capture the client by reference; `alive`, stored beside the body, is what keeps
  // that reference valid until the operation is done.
  StartOperation(
      operation,
      [alive = ClientHandle(client), body = std::move(body)]() mutable { return body(); },
      std::move(done));
}

}  // namespace

CpuQid YfsComms::GetYfsCpuQid(const Fid& fid) {
  return VornThreadPool::QueueOfFile(fid.cid, fid.cinum);
}

Status YfsComms::ExchangeRaw(VorClient& client, const Fid& fid, const RawRequest& request) {
  const iovec body = VectorOf(request.bytes);
  Status status;
  const auto attach = [&](Attempt& attempt) {
    // Reset when an attempt is prepared, so that an answer to an earlier one cannot pass for the
    // answer to this one. If no reply is copied, EPROTO remains.
    status = Status(EPROTO);
    attempt.rpc.payload = {&body, 1};
    attempt.rpc.raw_reply = [&](std::string_view reply) {
      status = CopyYfsResponse(request, reply);
    };
    return Status::Ok();
  };
  // The exchange carries no message objects: `attach` supplies the bytes, and the reply's status
  // comes from the local variable. The lambdas refer to this stack frame, which lasts until Send
  // returns.
  return client.Send(
      {.procedure = request.procedure, .fid = fid, .reply_status = [&] { return status; }},
      {.program = request.program,
       .is_update = IsUpdateOp(request.program, request.procedure),
       .no_hard_mount = request.soft_mount,
       .prepare = attach,
       .road = RequestRoad::kRaw});
}

void YfsComms::SendRequestToYfs(VorClient& client, const Fid& fid, RawRequest request,
                                OperationOptions operation, Completion done) {
  Start(
      client, fid, request.program, request.procedure, operation,
      [&client, fid, request] { return ExchangeRaw(client, fid, request); }, std::move(done));
}

void YfsComms::SendRequestToYfs(VorClient& client, const Fid& fid, const MessageRequest& request,
                                OperationOptions operation, Completion done) {
  // Copying `request` does not copy the message and the reply it refers to, so the caller must
  // keep both until `done` has run.
  const auto body = [&client, fid, request] {
    const auto status = [&] {
      return GetRespStatus(kFileServerProgram, request.procedure, request.reply);
    };
    return client.Send({request.procedure, fid, request.request, request.reply, status},
                       {.is_update = request.is_update, .no_hard_mount = request.soft_mount});
  };
  Start(client, fid, kFileServerProgram, request.procedure, operation, body, std::move(done));
}

void YfsComms::SendRequestToLocalService(VorClient& client, uint16_t port, RawRequest request,
                                         OperationOptions operation, Completion done) {
  VORN_DEBUG(Client, "SendRequestToLocalService %d:%d wa %p", request.program, request.procedure,
             operation.callback_arg);
  // Replaces a queue chosen by the caller, unlike Start, since there is no file here to choose one
  // by.
  operation.queue = GetYfsCpuQid(Fid());  // The first of the file queues.
  StartOperation(
      operation,
      [client = ClientHandle(client), port, request = std::move(request)] {
        return ExchangeLocally(*client, port, request);
      },
      std::move(done));
}

}  // namespace vorn::fs
