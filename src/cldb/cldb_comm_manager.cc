#include "cldb/cldb_comm_manager.h"

#include <memory>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "cldb/reply_status.h"
#include "dispatch/task_executor.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

template <typename Request>
void ReportTry(const CldbTry& attempt, const Request& request) {
  if (attempt.event == CldbTry::Event::kSending) {
    VORN_DEBUG(Client, "Sending RPC %p %d:%d to CLDB: %s", &request, request.program,
               request.procedure, attempt.peer);
  } else if (attempt.event == CldbTry::Event::kNoAnswer && attempt.peer.binding != nullptr) {
    VORN_ERROR(Client, "RPC to CLDB %s failed with error %s (%d)", attempt.peer,
               ErrorText(attempt.error), attempt.error.code());
  }
}

// What both forms have in common.
template <typename Request>
CldbCall NewCall(const Request& request) {
  return {
      .function = "HandleCldbRpcReply",
      .ticket_subject = "ContainerLookup RPC",
      .module = Module::Client,
      .program = request.program,
      .procedure = request.procedure,
      .target = TargetOf(request.program, request.procedure),
      .rules = {.give_up = {.no_answer = EAGAIN, .not_ready = EAGAIN},
                .unserved = CldbRetryRules::Unserved::kFinalOnceAllTried,
                .esrch_count = CldbRetryRules::EsrchCount::kFromMaster,
                .esrch_limit = CldbRetryRules::EsrchLimit::kAfterThirdTry,
                .needs_binding = true},
      .report = [&request](const CldbTry& attempt) { ReportTry(attempt, request); },
      .logs_sends = false,
  };
}

template <typename Request>
void Start(CidCache& cache, Request request, OperationOptions operation, Completion done) {
  const bool needs_master = TargetOf(request.program, request.procedure) == CldbTarget::kMaster;
  operation.queue = needs_master ? kCldbMasterQueue : kCldbQueue;
  StartOperation(
      operation,
      [&cache, request = std::move(request)] { return CldbCommManager::Exchange(cache, request); },
      std::move(done));
}

// Runs on the RPC thread.
Result<int> CldbRespCopyCb(const CldbRawRequest& request, std::string_view reply) {
  if (reply.empty()) {
    VORN_DEBUG(Client, "CldbRespCopyCb %d:%d status EPROTO", request.program, request.procedure);
    return Status(EPROTO);
  }
  if (request.copy_reply) request.copy_reply(reply);
  const Result<int> status = GetStatus(request.program, request.procedure, reply);
  VORN_DEBUG(Client, "CldbRespCopyCb %d:%d status %d\n", request.program, request.procedure,
             status.value_or(status.code()));
  FlushTrace();
  return status;
}

struct Assignment {
  cldb::ContainerAssignRequest request;
  cldb::ContainerAssignResponse reply;
  bool wants_reply = false;
  CldbCommManager::AssignDone done;
};

Status FillAssignRequest(CidCacheOwner& owner, const ContainerAssignArgs& args,
                         cldb::ContainerAssignRequest* request) {
  request->set_paramone(static_cast<int32_t>(args.value));
  IPAddress* const client = request->mutable_client();
  const bool named = args.writer.isValid();
  if (const IpAddr address = named ? args.writer : owner.ClientIp(); address.isValid()) {
    address.toIPAddress(client);
    client->set_port(named ? static_cast<int32_t>(args.port) : 0);
  }
  request->set_flagseven(args.flag);
  request->set_flageight(true);
  return owner.AddCredentials(request->mutable_creds());
}

void StoreContainers(CidCache& cache, const cldb::ContainerAssignResponse& reply) {
  VORN_DEBUG(Client, "numContainers %d availSizeMB %ld expireTime %lu", reply.containers_size(),
             int64_t{reply.containers_size()} * reply.containersizemb(),
             Clock::WallMs() + Millis(Seconds(reply.expiresecs())).count());
  for (const cldb::ContainerInfo& record : reply.containers()) {
    cache.containers().AddContainerInfo(record.cid(), record, {.caller = "ContainerAssignDone"});
  }
}

void ContainerAssignDone(CidCache& cache, Assignment& assignment, Status status) {
  std::string bytes;
  if (status.ok()) {
    StoreContainers(cache, assignment.reply);
    if (assignment.wants_reply) {
      bytes = assignment.reply.SerializeAsString();
    } else {
      status = Status(assignment.reply.status());
    }
  }
  assignment.done(status, bytes);
}

}  // namespace

Status CldbCommManager::Exchange(CidCache& cache, const CldbMessageRequest& request) {
  CldbCall call = NewCall(request);
  call.request = request.request;
  call.reply = request.reply;
  call.status = request.status;
  return cache.cldb().Call(call).error;
}

Status CldbCommManager::Exchange(CidCache& cache, const CldbRawRequest& request) {
  const iovec body = {const_cast<char*>(request.bytes.data()), request.bytes.size()};
  Result<int> arrived = Status(EPROTO);
  Result<int> last = arrived;

  CldbCall call = NewCall(request);
  call.options.payload = {&body, 1};
  call.options.raw_reply = [&](std::string_view reply) {
    arrived = CldbRespCopyCb(request, reply);
  };
  call.status = [&] {
    last = std::exchange(arrived, Status(EPROTO));
    return last.value_or(0);
  };
  VORN_TRY(cache.cldb().Call(call).error);
  // A reply of a kind that is not known here is the caller's business.
  return last.status() == EPROTO ? last.status() : Status::Ok();
}

void CldbCommManager::SendRequestToCldb(CidCache& cache, CldbMessageRequest request,
                                        OperationOptions operation, Completion done) {
  Start(cache, std::move(request), operation, std::move(done));
}

void CldbCommManager::SendRequestToCldb(CidCache& cache, CldbRawRequest request,
                                        OperationOptions operation, Completion done) {
  VORN_DEBUG(Client, "SendRequestToCldb %d:%d", request.program, request.procedure);
  Start(cache, std::move(request), operation, std::move(done));
}

void CldbCommManager::SendContainerAssignReq(CidCache& cache, const ContainerAssignArgs& args,
                                             const void* callback_arg, AssignDone done) {
  const auto assignment = std::make_shared<Assignment>();
  const Status filled = FillAssignRequest(cache.context().owner(), args, &assignment->request);
  if (!filled.ok()) return done(filled, {});
  assignment->wants_reply = args.wants_reply;
  assignment->done = std::move(done);

  const auto hand_over = [&cache, assignment](Status status) {
    const auto finish = [&cache, assignment, status] {
      ContainerAssignDone(cache, *assignment, status);
    };
    // Storing the containers may wait, which this queue's thread must not.
    const Status queued = AsyncTaskExecutor::SubmitCreating(finish);
    if (!queued.ok()) assignment->done(queued, {});
  };
  Start(cache,
        CldbMessageRequest{kCldbProgram, cldb::ContainerAssignProc, &assignment->request,
                           &assignment->reply, StatusField(assignment->reply)},
        {.pool = "ContinerAssign", .callback_arg = callback_arg}, hand_over);
}

}  // namespace vorn::fs
