/*
 * Turns the steps of one request into trace lines, with wording picked by the request's road. The
 * request loop calls in the order of an attempt: locating, sending, answered, judged, pausing,
 * ended. The fid, options and attempt are held by reference, so they must outlive the log, and the
 * attempt must be up to date before a call. Sending may start a clock, which the end of the
 * attempt reads and clears. Verdicts without a branch of their own get their text from a table.
 */
#include "client/request_log.h"

#include "cldb/cldb_call.h"
#include "client/process_settings.h"

namespace vorn::fs {

using Case = Verdict::Case;
using Pause = Verdict::Pause;

// The arguments that most lines have in common.
#define PEER (PeerName{attempt_.binding})
// Three arguments for five conversions, since the fid alone fills three. A text must take them
// together and in this order, as "%d.%d fid %llu.%llu.%llu" does.
#define RPC_AND_FID options_.program, attempt_.procedure, fid_

namespace {

// kFinal counts only when the transport failed: a final error that came inside a reply, such as
// ENOENT, shows that the node did answer. The other four cases count whatever the outcome holds.
bool IsNodeError(const Outcome& outcome, const Verdict& verdict) {
  return verdict.what == Case::kReplicaFailed || verdict.what == Case::kMasterFailed ||
         verdict.what == Case::kUnserved || verdict.what == Case::kNewerRejected ||
         (verdict.what == Case::kFinal && !outcome.transport.ok());
}

}  // namespace

RequestLog::RequestLog(const Exchange& exchange, const RequestOptions& options, RequestRoad road,
                       const Attempt& attempt)
    : fid_(exchange.fid), options_(options), road_(road), attempt_(attempt) {}

// Tests the level before it calls the hook, so a line that is switched off costs no formatting.
void RequestLog::OwnLine(TraceLevel level, bool profile) const {
  if (options_.line && TraceEnabled(profile ? Module::ProfileRpc : Module::Client, level)) {
    options_.line(level, profile);
  }
}

// An empty older_procedure equals no procedure number, so a request without one gets its plain
// label.
const char* RequestLog::Label() const {
  const bool older = attempt_.procedure == options_.older_procedure;
  return older && options_.older_label != nullptr ? options_.older_label : options_.label;
}

void RequestLog::Locating() const {
  if (InCallbackWords()) {
    VORN_DEBUG(Client, "GetBindingAndSendRequest  %d:%d %u.%u.%u err %d", RPC_AND_FID, 0);
  }
}

// The caller's hook takes the place of all the other forms. The last branch is left to kEvent,
// where an event sent again with a count above 0 stays silent, so its retries do not repeat the
// error.
void RequestLog::NoServer() const {
  if (options_.no_server_line) {
    options_.no_server_line();
  } else if (InCallbackWords()) {
    VORN_ERROR(Client, "SendRequest to server failed, no server found for fid %llu.%llu.%llu",
               fid_);
  } else if (road_ == RequestRoad::kBlocking) {
    const TraceLevel level = options_.probe ? TraceLevel::kDebug : TraceLevel::kError;
    OwnLine(level);
    VORN_TRACE(Client, level, "%s GetBinding failed for cid %u", Label(), fid_.cid);
  } else if (attempt_.tries == 0) {
    VORN_ERROR(Client,
               "Async Rpc failed, %lld.%lld, no server found for cid %llufid %llu.%llu.%llu",
               options_.program, attempt_.procedure, fid_.cid, fid_);
  }
}

void RequestLog::ServerDown() const {
  if (road_ == RequestRoad::kEvent) {
    VORN_DEBUG(Client, "Async req to fileserver %s not alive rpc %d for fid %llu.%llu.%llu", PEER,
               attempt_.procedure, fid_);
  }
}

void RequestLog::Sending() {
  // Without a slow threshold or profiling the clock stays unset, and AttemptEnded then skips the
  // timing lines altogether.
  if (slowOpsTraceThreshold > 0 || TraceEnabled(Module::ProfileRpc, TraceLevel::kDebug)) {
    started_ = Clock::Now();
  }
  if (road_ == RequestRoad::kEvent) {
    VORN_DEBUG(Client, "Async req to fileserver %s rpc %d for fid %llu.%llu.%llu", PEER,
               attempt_.procedure, fid_);
  } else if (road_ == RequestRoad::kBlocking && !options_.slow_line) {
    VORN_DEBUG(Client, "%s to fileserver %s", Label(), PEER);
    OwnLine(TraceLevel::kDebug);
  }
}

// Runs even for an attempt that was not sent, whose transport status is then the loop's EAGAIN.
// The raw form adds the reply's status, which keeps its default when the transport failed.
void RequestLog::Answered(const Outcome& outcome) const {
  if (road_ == RequestRoad::kRaw) {
    VORN_DEBUG(Client, "HandleServerRespFromYFS %d:%d %u.%u.%u err %d status %d", RPC_AND_FID,
               outcome.transport.code(), outcome.reply.code());
  } else if (road_ == RequestRoad::kCallback) {
    VORN_DEBUG(Client, "HandleServerRespFromYFS %d:%d %u.%u.%u err %d", RPC_AND_FID,
               outcome.transport.code());
  }
}

// May write two lines for one verdict. A replica that fails at count 0 gets the line of NodeError
// and then that of FirstFailure; at count 1 it gets only the former. The count was taken at the
// start of the attempt, so counting by the policy in between does not hide a first failure.
void RequestLog::Judged(const Outcome& outcome, const Verdict& verdict) const {
  if (IsNodeError(outcome, verdict)) NodeError(outcome.status());

  if (verdict.what == Case::kSuccess) {
    VORN_DEBUG(Client, "Successfully received response from %s to rpc %d.%d fid %llu.%llu.%llu",
               PEER, RPC_AND_FID);
  } else if (verdict.what == Case::kReplicaFailed || verdict.what == Case::kMasterFailed) {
    if (attempt_.tries == 0) FirstFailure(outcome.status());
  } else if (verdict.what == Case::kReportRefused) {
    VORN_ERROR(Client, "rpc %d.%d, failing update on fid %u.%u.%u", RPC_AND_FID);
  } else {
    WriteJudgedLine(outcome, verdict);
  }
}

void RequestLog::NodeError(Status error) const {
  if (InCallbackWords()) {
    VORN_DEBUG(Client, "rpc to %s %lld.%lld, fid %llu.%llu.%llu, upd %lld, failed err %lld", PEER,
               RPC_AND_FID, options_.is_update, error.code());
  } else {
    VORN_DEBUG(Client, "Rpc to %s, %d.%d fid %llu.%llu.%llu upd %d failed with err %d", PEER,
               RPC_AND_FID, options_.is_update, error.code());
  }
}

void RequestLog::FirstFailure(Status error) const {
  FailedWith(options_.no_hard_mount ? TraceLevel::kDebug : TraceLevel::kError, error);
}

// The status is one argument but fills two conversions, its text and its number, as in "%s(%d)".
void RequestLog::FailedWith(TraceLevel level, Status error) const {
  if (InCallbackWords()) {
    VORN_TRACE(Client, level, "rpc to %s err %s(%lld) %lld.%lld, fid %llu.%llu.%llu, upd %lld",
               PEER, error, RPC_AND_FID, options_.is_update);
  } else {
    VORN_TRACE(Client, level, "rpc to %s failed with err %s(%d), %d.%d fid %llu.%llu.%llu upd %d",
               PEER, error, RPC_AND_FID, options_.is_update);
  }
}

namespace {

// What a judged line prints after its text, in this order.
enum class Args {
  kPeerRpc,
  kRpcPeer,
  kPeerRpcError,
  kTablePeerRpc,
  // The result goes in as a status and fills "%s(%d)".
  kPeerResultRpcUpdateTries,
  // The result goes in as a bare code, for a single "%lld".
  kPeerTriesResultRpcUpdate,
};

// The line of a verdict, by case and form (the blocking form or the call-back one).
struct JudgedLine {
  Case what;
  // True for kCallback and kRaw, false for kBlocking and kEvent.
  bool callback;
  // Held back once the count is above 0, so a long run of retries does not repeat it.
  bool first_only;
  TraceLevel level;
  Args args;
  const char* text;
};

constexpr TraceLevel kError = TraceLevel::kError;
constexpr TraceLevel kDebug = TraceLevel::kDebug;

// Each pair of case and form has at most one row. The two forms of a case can need different args:
// for kReportIncomplete the blocking text names the server last, the call-back text first. A pair
// without a row, such as kQuickRetry in call-back form, writes nothing.
constexpr JudgedLine kJudgedLines[] = {
    {Case::kUnserved, false, false, kError, Args::kPeerResultRpcUpdateTries,
     "rpc to %s failed with err %s(%d), %d.%d(UpdateAndGetProc) fid %llu.%llu.%llu upd %d "
     "numtries %d"},
    {Case::kUnserved, true, false, kError, Args::kPeerTriesResultRpcUpdate,
     "UpdateAndGetProc call to %s numtries:%lld returns err %lld %lld.%lld, fid %llu.%llu.%llu, "
     "upd %lld"},
    {Case::kReportIncomplete, false, true, kError, Args::kRpcPeer,
     "rpc %d.%d (ReportNodeFailure) failed, EAGAIN for update on fid: %llu.%llu.%llu for server: "
     "%s, sleeping..."},
    {Case::kReportIncomplete, true, true, kError, Args::kPeerRpc,
     "rpc to server: %s %lld.%lld (ReportNodeFailure) failed, EAGAIN for update on fid: "
     "%llu.%llu.%llu, sleeping..."},
    {Case::kCldbUnreachable, false, true, kError, Args::kRpcPeer,
     "rpc %d.%d failed, CLDB not reachable fid: %llu.%llu.%llu for server: %s, sleeping..."},
    {Case::kCldbUnreachable, true, true, kError, Args::kRpcPeer,
     "rpc %lld.%lld failed for fid %llu.%llu.%lluCLDB not reachable at %s, sleeping..."},
    {Case::kNoMaster, false, false, kDebug, Args::kPeerRpc,
     "Received NoMasterForContainer err response from %s to rpc %d.%d fid %llu.%llu.%llu"},
    {Case::kNoMaster, true, false, kDebug, Args::kPeerRpc,
     "Received NoMasterForContainer err in response from %s to rpc %lld.%lld fid "
     "%llu.%llu.%llu"},
    {Case::kNotOnServer, false, false, kDebug, Args::kPeerRpc,
     "Received ContainerNotOnNode err reponse from %s to rpc %d.%d fid %llu.%llu.%llu"},
    {Case::kNotOnServer, true, false, kDebug, Args::kPeerRpc,
     "Received ContainerNotOnNode err in response from %s to rpc %lld.%lld fid %llu.%llu.%llu"},
    {Case::kStale, false, false, kDebug, Args::kPeerRpc,
     "Received ESTALE err response from %s to rpc %d.%d fid %llu.%llu.%llu"},
    {Case::kStale, true, false, kDebug, Args::kPeerRpc,
     "Received ESTALE err in response from %s to rpc %lld.%lld fid %llu.%llu.%llu"},
    {Case::kBusy, false, false, kDebug, Args::kPeerRpcError,
     "Received error response from %s to rpc %d.%d fid %llu.%llu.%llu err %d"},
    {Case::kBusy, true, false, kDebug, Args::kPeerRpc,
     "Received ErrServerRetry err in response from %s to rpc %lld.%lld fid %llu.%llu.%llu"},
    {Case::kQuickRetry, false, false, kDebug, Args::kPeerRpcError,
     "Received error response from %s to rpc %d.%d fid %llu.%llu.%llu err %d"},
    {Case::kPlainTextRefused, false, false, kDebug, Args::kTablePeerRpc,
     "Possibly rejecting plainText request when wireSecurity is enabled for table %s from %s to "
     "rpc %d.%d fid %llu.%llu.%llu"},
};

const JudgedLine* FindJudgedLine(Case what, bool callback) {
  for (const JudgedLine& line : kJudgedLines) {
    if (line.what == what && line.callback == callback) return &line;
  }
  return nullptr;
}

}  // namespace

void RequestLog::WriteJudgedLine(const Outcome& outcome, const Verdict& verdict) const {
  const bool hard_link =
      options_.program == kFileServerProgram && attempt_.procedure == kHardLinkProcedure;
  // The table's texts for kUnserved name UpdateAndGetProc, which would be wrong for a hard link,
  // so that procedure takes the general failure line.
  if (verdict.what == Case::kUnserved && hard_link) {
    return FailedWith(TraceLevel::kError, verdict.result);
  }
  const JudgedLine* line = FindJudgedLine(verdict.what, InCallbackWords());
  if (line == nullptr || (line->first_only && attempt_.tries != 0)) return;

  const char* const text = line->text;
  const TraceLevel level = line->level;
  // The format comes from the table, so each branch must pass just what its rows' texts consume,
  // in the same order.
  switch (line->args) {
    case Args::kPeerRpc:
      VORN_TRACE(Client, level, text, PEER, RPC_AND_FID);
      return;
    case Args::kRpcPeer:
      VORN_TRACE(Client, level, text, RPC_AND_FID, PEER);
      return;
    case Args::kPeerRpcError:
      VORN_TRACE(Client, level, text, PEER, RPC_AND_FID, outcome.transport.code());
      return;
    case Args::kTablePeerRpc:
      VORN_TRACE(Client, level, text, options_.table_path, PEER, RPC_AND_FID);
      return;
    case Args::kPeerResultRpcUpdateTries:
      VORN_TRACE(Client, level, text, PEER, verdict.result, RPC_AND_FID, options_.is_update,
                 attempt_.tries);
      return;
    case Args::kPeerTriesResultRpcUpdate:
      VORN_TRACE(Client, level, text, PEER, attempt_.tries, verdict.result.code(), RPC_AND_FID,
                 options_.is_update);
      return;
  }
}

void RequestLog::Pausing(const Verdict& verdict, const ReplyPolicy& policy) const {
  // Fixed text in the lines below, whatever this method is called.
  constexpr char kFunction[] = "HandleRpcReply";
  const bool hard_mount = policy.terms().hard_mount;
  const bool blocking = !InCallbackWords();

  if (verdict.pause == Pause::kDecreasing) {
    if (blocking) {
      VORN_INFO(Client, "DecreasingBackoff in function %s at %d numTries %d isHardMount %d",
                kFunction, __LINE__, policy.tries(), hard_mount);
    }
    VORN_DEBUG(Client, "CldbBackoff: numTries: %lld, isHardMount: %lld, Sleeping for %lld seconds",
               policy.tries(), hard_mount, verdict.length / Seconds(1));
  } else if (blocking && verdict.pause == Pause::kRandom) {
    VORN_INFO(Client, "RandomMilliBackoff in function %s at %d min %llu max %llu", kFunction,
              __LINE__, Verdict::kMinRandomMs, Verdict::kMaxRandomMs);
  } else if (blocking && (verdict.pause == Pause::kGrowing || verdict.pause == Pause::kGateway)) {
    VORN_INFO(Client, "Backoff in function %s at %d numTries %d hardMount %d", kFunction, __LINE__,
              policy.tries(), hard_mount);
  } else if (verdict.what == Case::kQuickRetry) {
    // A random, growing or gateway pause in call-back words falls through to here, and leaves a
    // line only when the case is kQuickRetry.
    VORN_DEBUG(DB, "Recieved ErrQuickRetry, Backing off");
  }
}

// The loop calls this after the pause, so the time covers both: a send of 200 ms and a pause of
// 1000 ms give 1200 ms. For the level, ENOENT counts as an ordinary answer.
void RequestLog::AttemptEnded(Status result) {
  if (InCallbackWords()) {
    const TraceLevel level =
        result.ok() || result == ENOENT ? TraceLevel::kDebug : TraceLevel::kError;
    VORN_TRACE(Client, level, "SendRequestDone %d:%d %u.%u.%u err %d %s", RPC_AND_FID,
               result.code(), PEER);
  }
  // Taking the start time out empties started_. An attempt that is not sent starts no clock, and
  // would otherwise report the time since an earlier send.
  if (started_) Took((Clock::Now() - *std::exchange(started_, std::nullopt)) / Millis(1), result);
}

// A slow_line hook replaces all the other timing lines, and call-back words have no profile line.
// Events and blocking requests can get both a slow line and a profile line.
void RequestLog::Took(int64_t millis, Status result) const {
  const int64_t threshold = slowOpsTraceThreshold;
  // The bound is inclusive: with a threshold of 500, 500 ms is slow and 499 ms is not. A threshold
  // of 0 turns slow lines off even when profiling has started the clock.
  const bool slow = threshold > 0 && millis >= threshold;

  if (options_.slow_line) {
    if (slow) options_.slow_line(attempt_.binding, millis);
  } else if (InCallbackWords()) {
    if (!slow) return;
    VORN_ERROR(Client, "RPC %d.%d took %d ms to server %s", kFileServerProgram, attempt_.procedure,
               millis, PEER);
  } else if (road_ == RequestRoad::kEvent) {
    if (slow) {
      VORN_ERROR(Client, "req to server %s rpc %d.%d fid %llu.%llu.%llu took %ld msec err %d", PEER,
                 RPC_AND_FID, millis, result.code());
    }
    VORN_DEBUG(ProfileRpc,
               "Profile: req to server %s rpc %d.%d fid %llu.%llu.%llu took %ld msec err %d", PEER,
               RPC_AND_FID, millis, result.code());
  } else {
    if (slow) {
      OwnLine(TraceLevel::kError);
      VORN_ERROR(Client, "%s to fileserver %s took %ld ms error %d", Label(), PEER, millis,
                 result.code());
    }
    OwnLine(TraceLevel::kDebug, /*profile=*/true);
    VORN_DEBUG(ProfileRpc, "Profile: %s to fileserver %s took %ld ms error %d", Label(), PEER,
               millis, result.code());
  }
}

}  // namespace vorn::fs
