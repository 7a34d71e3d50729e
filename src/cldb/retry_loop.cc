/*
 * Carries one CLDB call through as many tries as its rules allow. Run repeats TryOnce, which sends
 * and passes the outcome to OnAnswer or OnFailure; an empty verdict means another try. The tries
 * share target_, num_tries_ and all_invalid_, while try_ starts afresh with each send. Hard mount
 * is read from the context at each decision, so it can change the course of a call already under
 * way.
 */
#include <algorithm>
#include <optional>

#include "base/status_codes.h"
#include "base/trace.h"
#include "cldb/cldb_client.h"
#include "dispatch/backoff.h"
#include "rpc/call_options.h"

namespace vorn::fs {
namespace {

using Rules = CldbRetryRules;

constexpr int kSoftMountTries = 3;
constexpr int kHardMountCountCap = 9;

}  // namespace

// One call on its way. Each On... function deals with one kind of outcome.
class CldbClient::RetryLoop {
 public:
  RetryLoop(CldbClient& client, const CldbCall& call)
      : client_(client), context_(client.context_), call_(call), rules_(call.rules) {}

  CldbOutcome Run() {
    Verdict verdict;
    while (!verdict) verdict = TryOnce();
    // An OK verdict means that an answer came, not that the CLDB agreed: an ENOENT that the rules
    // do not wait on ends with error OK and status ENOENT.
    return {*verdict, verdict->ok() ? try_.status : 0, try_.peer};
  }

 private:
  // The call's result, or nothing to try again.
  using Verdict = std::optional<Status>;
  static constexpr Verdict kTryAgain = std::nullopt;

  Verdict TryOnce() {
    VORN_TRY(context_.CheckRunning());
    Send();
    const Verdict verdict = try_.error.ok() ? OnAnswer() : OnFailure();
    // Checked after the outcome, so a not-ready answer that has just switched hard mount on keeps
    // the call going.
    if (!verdict && rules_.soft_mount_tries_once && !hard_mount()) return try_.failure();
    return verdict;
  }

  void Send() {
    RpcBinding* const binding = call_.skips_reread ? client_.GetCurrentCldbBindingLocked(target_)
                                                   : client_.GetCldbBinding(target_);
    try_ = {};
    try_.peer = {binding};
    if (binding != nullptr) Report(CldbTry::Event::kSending);
    try_.error = client_.Send(call_, binding);
    if (try_.error.ok() && call_.status) try_.status = call_.status();
  }

  // The rules can end a call on ENOSYS at once, before any move; or when the move finds no valid
  // CLDB, even under hard mount; or after one move and its pause.
  Verdict OnFailure() {
    if (IsTicketFailure(try_.error)) return OnTicketFailure();
    if (TooLargeToSend(try_.error)) return try_.error;
    Report(CldbTry::Event::kNoAnswer);
    if (try_.peer.binding == nullptr && rules_.needs_binding) return try_.error;

    const bool unserved = try_.error == ENOSYS;
    if (unserved && rules_.unserved == Rules::Unserved::kFinal) return try_.error;
    const Verdict verdict = MoveOn(/*mark_invalid=*/true, rules_.give_up.no_answer);
    if (unserved && all_invalid_ && rules_.unserved == Rules::Unserved::kFinalOnceAllTried) {
      return try_.error;
    }
    if (!verdict) {
      Report(CldbTry::Event::kMovedOn);
      if (hard_mount() || !rules_.soft_mount_hurries) FastBackoff();
    }
    return unserved && rules_.unserved == Rules::Unserved::kFinalAfterPause ? try_.error : verdict;
  }

  Verdict OnTicketFailure() {
    if (call_.ticket_subject != nullptr) {
      VORN_TRACE_WITH(WriteTrace, call_.module, TraceLevel::kError,
                      "%s failed since there is %s to reach CLDB. Use vornlogin to obtain a ticket "
                      "and retry",
                      call_.ticket_subject, try_.TicketProblem());
    }
    Report(CldbTry::Event::kTicketFailure);
    return try_.error;
  }

  Verdict OnAnswer() {
    Report(CldbTry::Event::kAnswer);
    const int status = try_.status;
    if (status == ESRCH) return OnNotReady();
    if (status == EROFS) return OnNotMaster();
    if (status == kErrServerRetry && rules_.moves_on_server_retry) {
      if (rules_.esrch_count == Rules::EsrchCount::kAll) ++num_tries_;
      return MoveOn(/*mark_invalid=*/true, 0);
    }
    if ((status == ENOENT || status == EAGAIN) && rules_.waits_on_enoent_eagain) {
      // The number of these tries has no limit, even under soft mount, unless
      // soft_mount_tries_once sets one.
      ++num_tries_;
      Backoff(hard_mount());
      return kTryAgain;
    }
    return Status::Ok();
  }

  Verdict OnNotMaster() {
    target_ = CldbTarget::kMaster;
    // This CLDB did answer, so it is not marked invalid. target_ stays at the master for the rest
    // of the call.
    const Verdict verdict = MoveOn(/*mark_invalid=*/false, rules_.give_up.not_master);
    if (!verdict) Report(CldbTry::Event::kMovedOn);
    return verdict;
  }

  Verdict OnNotReady() {
    // The cluster is there and is electing a master: that is worth waiting for.
    if (!disableHardMount) context_.set_hard_mount(true);
    // Comes before the soft-mount limits below and paces as if under hard mount, so the count of
    // tries does not end such a call.
    if (rules_.esrch_pause == Rules::EsrchPause::kUntilReady) {
      ++num_tries_;
      Backoff(/*hard_mount=*/true);
      return kTryAgain;
    }

    // kAfterThirdTry looks at the count before this answer, the other limits at the count after
    // it. If only such answers from the master raise the count, the former gives up on the fourth,
    // when earlier_tries is 3, and the latter on the third.
    const int earlier_tries = num_tries_;
    CountNotReady();
    if (!hard_mount() && NotReadyTooOften(earlier_tries)) return Status(ESRCH);
    if (!at_master()) return MoveOn(/*mark_invalid=*/true, rules_.give_up.not_ready);

    if (rules_.esrch_pause == Rules::EsrchPause::kFast) {
      FastBackoff();
    } else {
      Backoff(hard_mount());
    }
    return kTryAgain;
  }

  void CountNotReady() {
    if (!at_master() && rules_.esrch_count != Rules::EsrchCount::kAll) return;
    ++num_tries_;
    if (rules_.esrch_count == Rules::EsrchCount::kFromMasterUpToNine && hard_mount()) {
      // Under hard mount the count that goes to the backoffs would otherwise climb without end: a
      // tenth answer makes 10 and is set back to 9.
      num_tries_ = std::min(num_tries_, kHardMountCountCap);
    }
  }

  bool NotReadyTooOften(int earlier_tries) const {
    if (rules_.esrch_limit == Rules::EsrchLimit::kAfterThirdTry) {
      return earlier_tries >= kSoftMountTries;
    }
    if (at_master()) return num_tries_ >= kSoftMountTries;
    return rules_.esrch_limit == Rules::EsrchLimit::kThirdTry && num_tries_ == kSoftMountTries;
  }

  // The client gets the address of num_tries_, so the count may change here too. Unless the client
  // is stopping, the call ends here only if no valid CLDB is left under soft mount; a give_up_code
  // of 0 then stands for the try's own failure.
  Verdict MoveOn(bool mark_invalid, int give_up_code) {
    all_invalid_ = client_.MoveToNextCldb(try_.peer.binding, &num_tries_, target_, mark_invalid,
                                          call_.updates_list);
    // A fixed-server client neither moves nor counts, so nothing else would slow it down.
    if (context_.options().fixed_server) Sleep(Seconds(1), context_.stop());
    VORN_TRY(context_.CheckRunning());
    if (!all_invalid_ || hard_mount()) return kTryAgain;
    return give_up_code != 0 ? Status(give_up_code) : try_.failure();
  }

  bool TakeOwnPause() {
    if (rules_.own_pause == nullptr) return false;
    Sleep(rules_.own_pause(num_tries_, hard_mount()), context_.stop());
    return true;
  }

  void FastBackoff() {
    if (TakeOwnPause()) return;
    VORN_TRACE_WITH(WriteTrace, call_.module, TraceLevel::kInfo,
                    "FastBackoff in function %s at %d numTries %d hardMount %d", call_.function,
                    __LINE__, num_tries_, hard_mount());
    const int64_t seconds = CldbFastBackoffSecs(all_invalid_, num_tries_, hard_mount());
    if (seconds > 0) Sleep(Seconds(seconds), context_.stop());
  }

  // The parameter hides the method of that name, so that OnNotReady can ask for hard-mount pacing
  // while the client is on soft mount.
  void Backoff(bool hard_mount) {
    if (TakeOwnPause()) return;
    VORN_TRACE_WITH(WriteTrace, call_.module, TraceLevel::kInfo,
                    "Backoff in function %s at %d numTries %d hardMount %d", call_.function,
                    __LINE__, num_tries_, hard_mount);
    CldbBackoff(num_tries_, hard_mount, context_.stop());
  }

  void Report(CldbTry::Event event) {
    try_.event = event;
    try_.num_tries = num_tries_;
    try_.hard_mount = hard_mount();
    if (call_.report) call_.report(try_);
  }

  bool hard_mount() const { return context_.hard_mount(); }
  bool at_master() const { return target_ == CldbTarget::kMaster; }

  CldbClient& client_;
  CacheContext& context_;
  const CldbCall& call_;
  const Rules& rules_;

  CldbTarget target_ = call_.target;
  CldbTry try_;
  int num_tries_ = 0;
  bool all_invalid_ = false;  // The last move found no valid CLDB.
};

// The loop keeps references to the client and the call, which is enough because it lives no longer
// than this statement.
CldbOutcome CldbClient::Call(const CldbCall& call) { return RetryLoop(*this, call).Run(); }

}  // namespace vorn::fs
