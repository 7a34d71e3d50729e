#include "cldb/cldb_client.h"

#include <google/protobuf/message_lite.h>

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/trace.h"
#include "cldb/reply_status.h"
#include "rpc/rpc_thr.h"

namespace vorn::fs {
namespace {

constexpr Seconds kPauseWithoutCldb{5};

void LogProfile(const CldbCall& call, PeerName peer, int64_t took_ms, Status error) {
  if (call.skips_reread) {
    VORN_DEBUG(ProfileRpc,
               "Profile: CldbRpcDone: server %s took %ld msec for programId:  %u, procedureId: %u "
               "error %d ",
               peer, took_ms, call.program, call.procedure, error.code());
  } else {
    VORN_DEBUG(ProfileRpc,
               "Profile: CldbRpcDone: server %s took %ld msec for ProgId: %u ProcId: %u error %d ",
               peer, took_ms, call.program, call.procedure, error.code());
  }
}

void ReportGeneralTry(const CldbTry& attempt, uint16_t procedure) {
  const bool asks_again = attempt.event == CldbTry::Event::kAnswer &&
                          (attempt.status == ENOENT || attempt.status == EAGAIN);
  if (asks_again || (attempt.event == CldbTry::Event::kNoAnswer && attempt.error != ENOSYS)) {
    VORN_ERROR(Cidcache, "RPC proc %d to CLDB failed with error %d(%s), cldb %s", procedure,
               attempt.failure().code(), ErrorText(attempt.failure()), attempt.peer);
  }
}

void ReportGenericTry(const CldbTry& attempt, uint16_t procedure, const RpcMessage& reply) {
  if (!attempt.IsOutcome()) return;
  VORN_DEBUG(Cidcache, "RPC to CLDB %s, PROC Id: %lld, return: %lld resp status: %lld",
             attempt.peer, procedure, attempt.error.code(), GetRpcStatus(reply));
  if (attempt.event == CldbTry::Event::kTicketFailure) {
    VORN_ERROR(Cidcache,
               "RPC(%lld) failed since there is %s to reach CLDB. Use vornlogin to obtain a ticket "
               "and retry",
               procedure, attempt.TicketProblem());
  } else if (attempt.error == ENOSYS) {
    VORN_DEBUG(Cidcache, "For CLDB %s, RPC(%lld) not supported", attempt.peer, procedure);
  } else if (!attempt.error.ok()) {
    VORN_ERROR(Cidcache, "Send to CLDB %s failed with RPC error %s(%lld) RPC Id: %lld",
               attempt.peer, attempt.error, procedure);
  }
}

}  // namespace

CldbClient::CldbClient(CacheContext& context)
    : context_(context),
      unreachable_(context.options().record_directory, context.cluster_name()),
      cldbConfStamp_(getCldbConfFileMtime()),
      lastRereadCheckSecs_(Clock::WallSeconds()),
      lastRereadSecs_(lastRereadCheckSecs_) {}

Status CldbClient::Send(const CldbCall& call, RpcBinding* binding) {
  context_.NoteActivity();
  if (call.reply != nullptr) call.reply->Clear();
  if (binding == nullptr) return Status(EPIPE);

  const PeerName peer{binding};
  if (call.logs_sends) VORN_DEBUG(Cidcache, "Sending RPC to CLDB: %s", peer);
  const int64_t start_ms = Clock::NowMs();
  const Status error = RpcThr::SendRequest(binding, call.program, call.procedure, call.request,
                                           call.reply, call.options);
  LogProfile(call, peer, Clock::NowMs() - start_ms, error);
  if (call.logs_sends && !error.ok()) {
    VORN_TRACE(Cidcache, error == ENOSYS ? TraceLevel::kDebug : TraceLevel::kError,
               "Send to CLDB: %s received error %s(%lld)", peer, error);
  }
  return error;
}

Status CldbClient::SendReqToCLDB(uint16_t program, uint16_t procedure, const RpcMessage& request,
                                 RpcMessage* reply, CldbTarget target, RpcBinding** used) {
  RpcBinding* const binding = GetCldbBinding(target);
  if (used != nullptr) *used = binding;
  return Send({.program = program, .procedure = procedure, .request = &request, .reply = reply},
              binding);
}

CldbCall CldbClient::GeneralCall(uint16_t procedure, const RpcMessage& request, RpcMessage* reply,
                                 std::function<int()> status) {
  return {
      .function = "SendReqToCLDBWithErrorHandling",
      .ticket_subject = "ContainerLookup RPC",
      .procedure = procedure,
      .request = &request,
      .reply = reply,
      .status = std::move(status),
      .rules = {.give_up = {.no_answer = EAGAIN, .not_ready = EAGAIN},
                .unserved = CldbRetryRules::Unserved::kFinal,
                .esrch_count = CldbRetryRules::EsrchCount::kFromMaster,
                .esrch_limit = CldbRetryRules::EsrchLimit::kAfterThirdTry,
                .waits_on_enoent_eagain = true},
      .report = [procedure](const CldbTry& attempt) { ReportGeneralTry(attempt, procedure); },
  };
}

Status CldbClient::SendReqToCLDBWithErrorHandling(uint16_t program, uint16_t procedure,
                                                  const RpcMessage& request, RpcMessage* reply,
                                                  CldbTarget target, std::function<int()> status) {
  CldbCall call = GeneralCall(procedure, request, reply, std::move(status));
  call.program = program;
  call.target = target;
  return Call(call).error;
}

Status CldbClient::MakeCLDBRpcCall(uint16_t procedure, const RpcMessage& request,
                                   RpcMessage* reply) {
  const CldbOutcome outcome = Call({
      .function = "MakeCLDBRpcCall",
      .procedure = procedure,
      .target = TargetOf(kCldbProgram, procedure),
      .request = &request,
      .reply = reply,
      .rules = {.unserved = CldbRetryRules::Unserved::kFinal, .soft_mount_tries_once = true},
      .report = [&](const CldbTry& attempt) { ReportGenericTry(attempt, procedure, *reply); },
  });
  VORN_TRY(outcome.error);
  const Status status(GetRpcStatus(*reply));
  if (!status.ok()) {
    VORN_ERROR(Cidcache, "CLDB RPC failed to cldb %s returned error %s(%lld), RPC Id: %lld",
               outcome.peer, status, procedure);
  }
  return status;
}

RpcBinding* CldbClient::GetCurrentCldbBindingLocked(CldbTarget target) {
  const MutexLock lock(cldbLock_);
  return list_.Get(target);
}

RpcBinding* CldbClient::GetCldbBinding(CldbTarget target) {
  MutexLock lock(cldbLock_);
  RpcBinding* const binding = list_.Get(target);
  const bool check_due =
      binding == nullptr || lastRereadCheckSecs_ + cldbRereadPeriodInSec < Clock::WallSeconds();
  if (context_.options().fixed_server || !check_due ||
      !NeedRereadCldbInfo(lock, /*check_period=*/false)) {
    return binding;
  }
  lock.unlock();
  VORN_DEBUG(Cidcache, "CLDB conf file was modified, re-reading CLDB info");
  return rereadCldbInfo() ? GetCurrentCldbBindingLocked(target) : binding;
}

bool CldbClient::MoveToNextCldb(const RpcBinding* failed, int* num_tries, CldbTarget target,
                                bool mark_invalid, bool updating) {
  if (context_.options().fixed_server) return true;

  MutexLock lock(cldbLock_);
  const bool found = list_.Advance(target, failed, mark_invalid);
  const int two_rounds = 2 * static_cast<int>(list_.size());
  if ((*num_tries)++ < two_rounds && found) return false;

  VORN_DEBUG(Cidcache, "No valid cldb binding is found");
  const bool reread = NeedRereadCldbInfo(lock, /*check_period=*/true);
  lock.unlock();
  if (reread && rereadCldbInfo()) {
    *num_tries = std::min<int>(*num_tries, CopyOfList().size());
    return false;
  }

  LogExhaustedList();
  if (!updating) UpdateCldbInfo();
  Sleep(kPauseWithoutCldb, context_.stop());
  return true;
}

void CldbClient::LogExhaustedList() const {
  const CldbList list = CopyOfList();
  int index = 0;
  for (const CldbList::Slot& slot : list.slots()) {
    VORN_ERROR(Cidcache, "%s at CLDB index: %d InvalTime: %llu", PeerName{slot.binding}, index,
               slot.invalTime);
    ++index;
  }
  VORN_ERROR(Cidcache, "MoveToNextCldb: No valid CLDB entries, sleep 5 seconds");
}

bool CldbClient::HasCldbs() const {
  const MutexLock lock(cldbLock_);
  return list_.size() > 0;
}

CldbList CldbClient::CopyOfList() const {
  const MutexLock lock(cldbLock_);
  return list_;
}

}  // namespace vorn::fs
