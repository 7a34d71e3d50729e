/*
 * Carries one request through repeated attempts until a verdict ends it, a lookup or a prepare
 * hook fails, or the client stops. Each pass picks a procedure, finds a server, sends if that
 * server may be tried, has the outcome judged, repairs the location cache and pauses before a
 * repeat. The passes share the attempt, which the log and the hooks read, and the policy, which
 * keeps the count.
 */
#include "client/request_loop.h"

#include <google/protobuf/message_lite.h>

#include "cldb/cache_dump.h"
#include "client/client_stats.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "dispatch/backoff.h"
#include "dispatch/engine.h"
#include "rpc/rpc_thr.h"

namespace vorn::fs {
namespace {

using Case = Verdict::Case;

RequestRoad RoadOf(const RequestOptions& options) {
  return options.road.value_or(InCallbackForm() ? RequestRoad::kCallback : RequestRoad::kBlocking);
}

// A raw request has hard_mount set whatever the client's mount, but its limit still follows that
// mount and the no_hard_mount option.
ReplyPolicy::Terms TermsOf(const VorClient& client, const RequestOptions& options,
                           RequestRoad road) {
  const bool hard_mount = client.hard_mount() && !options.no_hard_mount;
  return {.program = options.program,
          .is_update = options.is_update,
          .limit = hard_mount ? ReplyPolicy::kHardLimit : ReplyPolicy::kSoftLimit,
          .hard_mount = hard_mount || road == RequestRoad::kRaw,
          .callback_form = road == RequestRoad::kCallback || road == RequestRoad::kRaw,
          .has_older_procedure = options.older_procedure.has_value(),
          .can_refresh_attributes = options.refresh_attributes != nullptr};
}

}  // namespace

// road_ has to be declared before policy_, whose terms are built from it.
RequestLoop::RequestLoop(VorClient& client, const Exchange& exchange, const RequestOptions& options)
    : client_(client),
      cache_(client.cid_cache()),
      exchange_(exchange),
      options_(options),
      road_(RoadOf(options)),
      policy_(TermsOf(client, options, road_), options.tries != nullptr ? *options.tries : 0),
      is_update_(options.is_update) {}

Status RequestLoop::Run() {
  if (options_.program == kFileServerProgram && ServerFeatures::IsData(exchange_.procedure)) {
    client_.server_features().CheckIfNewRpcsEnabled();
  }
  const Status result = SendUntilDone();
  // SendUntilDone has several early returns; writing the count here covers them all, failures
  // included.
  if (options_.tries != nullptr) *options_.tries = policy_.tries();
  return result;
}

Status RequestLoop::SendUntilDone() {
  while (!client_.stop_flag().IsSet()) {
    // Chosen anew in each pass, since a rejection in the last one may have disabled the newer
    // procedure.
    attempt_.procedure = ChooseProcedure();
    attempt_.tries = policy_.tries();
    VORN_TRY(Locate());

    // Stands as the outcome when nothing is sent, so a skipped server is judged as a transport
    // failure.
    Outcome outcome = {.transport = Status(EAGAIN)};
    if (MaySend()) {
      VORN_ASSIGN(outcome, Send());
    }
    // Comes before the judgement, so that the policy already treats this failure as a query's.
    RelaxOnMirror(outcome);

    const Verdict verdict = Judge(outcome);
    if (verdict.again) Pause(verdict);
    log_.AttemptEnded(verdict.result);
    if (!verdict.again) return verdict.result;
  }
  // Also the result when the flag is set during a pause, in place of the last attempt's error.
  return Status(ECANCELED);
}

uint16_t RequestLoop::ChooseProcedure() const {
  const bool use_older =
      options_.older_procedure && !client_.server_features().IsEnabled(exchange_.procedure);
  return use_older ? *options_.older_procedure : exchange_.procedure;
}

Status RequestLoop::Locate() {
  log_.Locating();
  const BindingOptions wanted = {
      .is_update = is_update_,
      .no_hard_mount = options_.no_hard_mount && !policy_.terms().callback_form,
      .position = options_.position};
  const Result<ServerBinding> found =
      options_.locate ? options_.locate() : cache_.GetBinding(exchange_.fid.cid, wanted);

  if (!found.ok()) {
    log_.NoServer();
    if (road_ == RequestRoad::kBlocking && !options_.probe) {
      DumpCidInfo(cache_.containers(), exchange_.fid.cid);
    }
    policy_.UseUpTries();
    return found.status();
  }
  server_ = *found;
  attempt_.server = server_;
  attempt_.binding = server_.binding;
  attempt_.is_update = is_update_;
  return Status::Ok();
}

bool RequestLoop::MaySend() {
  if (server_.server == kNoServer || cache_.IsServerAlive(server_.server)) return true;

  if (options_.no_hard_mount && (road_ == RequestRoad::kEvent || options_.probe)) {
    // Allows a send to a server marked down, but uses up the tries first so that its failure is
    // not followed by another.
    policy_.UseUpTries();
    return true;
  }
  log_.ServerDown();
  // Dumps only before the last try: with a limit of 3, at count 2 and not at 0 or 1.
  if (road_ == RequestRoad::kBlocking && policy_.tries() == policy_.terms().limit - 1) {
    DumpCidInfo(cache_.containers(), exchange_.fid.cid);
  }
  return false;
}

Result<Outcome> RequestLoop::Send() {
  attempt_.rpc = {};
  if (options_.prepare) VORN_TRY(options_.prepare(attempt_));
  if (exchange_.reply != nullptr) exchange_.reply->Clear();

  // The time-out bit is the transport's; the counters, the policy and the log know none.
  const uint16_t procedure_to_send = attempt_.procedure;
  attempt_.procedure &= ~kNoTimeoutBit;

  log_.Sending();
  if (options_.count) ClientStatsRpcStart(options_.program, attempt_.procedure);
  const Status transport = RpcThr::SendRequest(server_.binding, options_.program, procedure_to_send,
                                               exchange_.request, exchange_.reply, attempt_.rpc);
  if (options_.count) ClientStatsRpcEnd(options_.program, attempt_.procedure);
  // Counts real sends only. On the first one a prepare hook sees 0, and an intercept hook, which
  // runs later, sees 1.
  ++attempt_.sends;

  if (!transport.ok()) return Outcome{.transport = transport};
  return Outcome{.reply = exchange_.reply_status()};
}

// A one-way switch: nothing sets is_update_ back. The policy is told in the same step, to keep it
// in line with the lookups.
void RequestLoop::RelaxOnMirror(const Outcome& outcome) {
  if (!options_.relax_on_mirror || !is_update_ || outcome.status().ok()) return;
  if (!cache_.containers().IsSnapOrMirror(exchange_.fid.cid)) return;
  is_update_ = false;
  policy_.ActAsQuery();
}

// Works on a copy, which the intercept hook may change before the policy, the verdict's log line
// and Repair see it. A decision by the hook skips those three, so the cached location stays as it
// was.
Verdict RequestLoop::Judge(Outcome outcome) {
  log_.Answered(outcome);
  if (options_.intercept) {
    const Interception decision = options_.intercept(attempt_, outcome);
    if (decision != Interception::kAskPolicy) {
      return {.result = outcome.status(), .again = decision == Interception::kSendAgain};
    }
  }

  const Verdict verdict = policy_.HandleRpcReply(attempt_.procedure, outcome);
  log_.Judged(outcome, verdict);
  return Repair(outcome, verdict);
}

// Gives the verdict that stands once the cache has been put right.
Verdict RequestLoop::Repair(const Outcome& outcome, const Verdict& verdict) {
  const uint32_t cid = exchange_.fid.cid;
  switch (verdict.what) {
    case Case::kNewerRejected:
      client_.server_features().Disable(attempt_.procedure);
      break;
    case Case::kNotImplemented:
      if (attempt_.procedure == ServerFeatures::kNewerWrite) {
        client_.server_features().SetSupportRdmaTransport(false,
                                                          Settings().params.ticketRefreshInterval);
      }
      break;
    case Case::kReplicaFailed:
      // Done even when this request gives up, so that later lookups are spared the failed server.
      cache_.RemoveServer(cid, /*is_update=*/false, server_.server);
      break;
    case Case::kNoMaster:
    case Case::kStale:
      if (verdict.again) cache_.RemoveEntryForCid(cid);
      break;
    case Case::kNotOnServer:
      if (verdict.again) cache_.HandleEnodevForCid(cid, is_update_, server_);
      break;
    case Case::kMasterFailed: {
      // The report's result decides whether to go on, so the verdict is replaced and logged a
      // second time.
      const Verdict after =
          policy_.AfterReport(verdict.result, cache_.ReportNodeFailure(cid, server_));
      log_.Judged(outcome, after);
      return after;
    }
    case Case::kPlainTextRefused:
      // An empty hook would throw here. The policy learns from can_refresh_attributes whether
      // there is one.
      return policy_.AfterRefresh(options_.refresh_attributes());
    default:
      break;
  }
  return verdict;
}

void RequestLoop::Pause(const Verdict& verdict) {
  const StopFlag* stop = &client_.stop_flag();
  log_.Pausing(verdict, policy_);
  if (verdict.pause == Verdict::Pause::kGrowing) {
    CldbBackoff(policy_.tries(), policy_.terms().hard_mount, stop);
  } else if (verdict.pause == Verdict::Pause::kRandom) {
    CldbRandomBackoff(Verdict::kMinRandomMs, Verdict::kMaxRandomMs, stop);
  } else if (verdict.length > Millis(0)) {
    // The other kinds of pause bring their own length; with zero the next attempt follows at once.
    Sleep(verdict.length, stop);
  }
}

}  // namespace vorn::fs
