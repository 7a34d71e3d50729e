/*
 * Decides whether a request is sent again, what must be repaired first and how long to wait.
 * HandleRpcReply sorts an outcome into a failing server or a status to act on, and the handlers
 * pick a verdict, mostly through Retry, which counts a try, or End, which uses up the rest.
 * kMasterFailed, and kPlainTextRefused at first, come back uncounted: the caller does the repair
 * and passes its outcome to AfterReport or AfterRefresh. One policy serves one request, since its
 * counts carry over between calls.
 */
#include "client/reply_policy.h"

#include <algorithm>

#include "base/status_codes.h"
#include "cldb/cldb_call.h"
#include "client/server_features.h"
#include "dispatch/backoff.h"

namespace vorn::fs {
namespace {

using Case = Verdict::Case;
using Pause = Verdict::Pause;

constexpr uint16_t kUpdateAndGetProcedure = 8;

bool DeniesContainer(Status status) { return status == ESRCH || status == ENODEV; }

// A rejected procedure of these services, an update-and-get or a hard link is final: the servers of
// one cluster offer the same procedures, so another server or another try would refuse it too. Any
// other rejection counts as a server that is not well.
bool IsOptionalService(uint16_t program) {
  return program == kTableProgram || program == kStreamProgram || program == kIndexRowProgram;
}

bool MayBeUnserved(uint16_t program, uint16_t procedure) {
  return IsOptionalService(program) || procedure == kUpdateAndGetProcedure ||
         (program == kFileServerProgram && procedure == kHardLinkProcedure);
}

// Neither counted nor paused for.
Verdict AgainAtOnce(Case what) { return {.what = what, .result = Status(EAGAIN), .again = true}; }

// For the retries whose log lines show the server's own answer instead of EAGAIN.
Verdict Showing(Status status, Verdict verdict) {
  if (verdict.again) verdict.result = status;
  return verdict;
}

}  // namespace

bool FatalError(Status status) { return IsTicketFailure(status); }

Verdict ReplyPolicy::HandleRpcReply(uint16_t procedure, const Outcome& outcome) {
  const Status status = outcome.status();
  // For an update the two container denials swap sides: one that came with a working transport
  // becomes a node error, and one from the transport is judged as a status and retried.
  bool node_error = !outcome.transport.ok();

  // A master that denies its container has failed as a master, and the CLDB must hear of it.
  if (terms_.is_update && DeniesContainer(status)) node_error = !node_error;
  if (status == kErrNoServerKey && !terms_.callback_form) node_error = false;

  return node_error ? HandleNodeError(procedure, status) : HandleResponseStatus(status);
}

Verdict ReplyPolicy::HandleNodeError(uint16_t procedure, Status error) {
  if (FatalError(error)) return {.what = Case::kFinal, .result = error};
  if (TooLargeToSend(error)) return End(Case::kFinal, error);

  if (error == ENOSYS) {
    if (terms_.program == kFileServerProgram && ServerFeatures::IsNewerProcedure(procedure)) {
      return terms_.has_older_procedure ? AgainAtOnce(Case::kNewerRejected)
                                        : End(Case::kNewerRejected, error);
    }
    if (MayBeUnserved(terms_.program, procedure)) return End(Case::kUnserved, error);
  }

  // No try is counted yet; AfterReport counts this failure once the report's outcome is known.
  if (terms_.is_update) return {.what = Case::kMasterFailed, .result = error};
  return Retry(Case::kReplicaFailed, AtLimit::kStick, Pause::kGrowing);
}

Verdict ReplyPolicy::AfterReport(Status failure, Status report) {
  switch (report.code()) {
    case 0:
      return Retry(Case::kReportAccepted, AtLimit::kStick, Pause::kRandom);
    case EAGAIN:
      return Retry(Case::kReportIncomplete, AtLimit::kStick, Pause::kGrowing);
    case ECONNRESET: {
      Verdict verdict = Retry(Case::kCldbUnreachable, AtLimit::kStick, Pause::kDecreasing);
      // Set even when Retry has ended the request, which then fails with ECONNRESET and not
      // EAGAIN.
      verdict.result = report;
      return verdict;
    }
    default:
      return End(Case::kReportRefused, terms_.callback_form ? report : failure);
  }
}

Verdict ReplyPolicy::HandleResponseStatus(Status status) {
  switch (status.code()) {
    case 0:
      return {.what = Case::kSuccess};
    case ESRCH:
      return Showing(status, Retry(Case::kNoMaster, AtLimit::kRestart, Pause::kRandom));
    case ENODEV: {
      const Verdict verdict = Retry(Case::kNotOnServer, AtLimit::kRestart, Pause::kFixed);
      // Retry has already counted this answer, so 2 is normally the second failure, the first that
      // also waits a second.
      return terms_.callback_form && tries_ >= 2 ? Showing(status, verdict) : verdict;
    }
    case ESTALE:
      // An earlier counted retry of another kind also makes ESTALE final, not just an earlier
      // ESTALE.
      if (tries_ > 0) return End(Case::kFinal, status);
      return Retry(Case::kStale, AtLimit::kStick, Pause::kNone);
    case kErrServerRetry:
      return Retry(Case::kBusy, AtLimit::kStick, Pause::kGrowing);
    case kErrTieredFile:
    case kErrDataTiered:
      return Showing(status, Retry(Case::kBusy, AtLimit::kStick, Pause::kGateway));
    default:
      return terms_.callback_form ? End(Case::kFinal, status) : HandleStatusOfBlockingForm(status);
  }
}

Verdict ReplyPolicy::HandleStatusOfBlockingForm(Status status) {
  switch (status.code()) {
    case ENOSYS:
      // AgainAtOnce leaves tries_ alone, so this separate count bounds the loop: two ENOSYS
      // answers are retried and the third ends the request.
      return ++not_implemented_ < kSoftLimit ? AgainAtOnce(Case::kNotImplemented)
                                             : End(Case::kNotImplemented, status);
    case kErrQuickRetry:
      return Retry(Case::kQuickRetry, AtLimit::kStick, Pause::kFixed);
    case kErrNoServerKey:
      return Retry(Case::kBusy, AtLimit::kStick, Pause::kGrowing);
    case kErrPlainTextRefused:
      if (terms_.can_refresh_attributes) return {.what = Case::kPlainTextRefused, .result = status};
      [[fallthrough]];
    default:
      return End(Case::kFinal, status);
  }
}

Verdict ReplyPolicy::AfterRefresh(Status refresh) {
  if (!refresh.ok()) return End(Case::kFinal, Status(kErrPlainTextRefused));
  return Retry(Case::kPlainTextRefused, AtLimit::kRestart, Pause::kNone);
}

// With a limit of 3, the third counted failure ends a bounded request. A hard-mounted one goes on:
// kStick steps back from 3 to 2, so the next count reaches the limit again, and kRestart begins
// anew at 0.
bool ReplyPolicy::RetriedMaxTimes(AtLimit at_limit) {
  if (++tries_ < terms_.limit) return false;
  if (!terms_.hard_mount) return true;
  tries_ = at_limit == AtLimit::kStick ? tries_ - 1 : 0;
  return false;
}

Verdict ReplyPolicy::Retry(Case what, AtLimit at_limit, Pause pause) {
  if (RetriedMaxTimes(at_limit)) return End(what, Status(EAGAIN));

  // The length is worked out after the count has moved. Growing and random pauses get 0 here, and
  // their kind tells the caller how to wait.
  const Millis length = pause == Pause::kGateway
                            ? Seconds(GatewayBackoffSecs(tries_, terms_.hard_mount))
                            : PauseLength(what);
  return {.what = what, .result = Status(EAGAIN), .again = true, .pause = pause, .length = length};
}

Verdict ReplyPolicy::End(Case what, Status result) {
  UseUpTries();
  return {.what = what, .result = result};
}

Millis ReplyPolicy::PauseLength(Case what) const {
  switch (what) {
    case Case::kNotOnServer:
      return Seconds(tries_ >= 2 ? 1 : 0);
    case Case::kQuickRetry:
      return Millis(10 * tries_);
    case Case::kCldbUnreachable: {
      // Longest at first, which is about what the CLDBs need to elect a new master.
      constexpr int kSeconds[] = {15, 5, 3};
      // Gives 15, 5 and then 3 seconds as tries_ goes 1, 2, 3 and up. The clamp keeps the index
      // valid when a hard-mounted count has stepped back to 0, as with a limit of 1.
      return Seconds(terms_.hard_mount ? kSeconds[std::clamp(tries_, 1, 3) - 1] : 1);
    }
    default:
      return Millis(0);
  }
}

}  // namespace vorn::fs
