#pragma once

#include <cstdint>

#include "base/clock.h"
#include "base/status.h"
#include "client/request_options.h"

namespace vorn::fs {

inline constexpr uint16_t kHardLinkProcedure = 181;

// The codes that no retry can cure: no ticket, a ticket that the server refuses, and an expired
// one.
bool FatalError(Status status);

// What the request loop is to do about an attempt.
struct Verdict {
  // What happened. The loop's repair and its log lines follow from this.
  enum class Case {
    kSuccess,
    kFinal,             // The result is the answer.
    kUnserved,          // The server does not know the procedure, and no other will do.
    kNewerRejected,     // The server knows only the older procedure.
    kNotImplemented,    // The status ENOSYS.
    kReplicaFailed,     // Drop the server from the container's list.
    kMasterFailed,      // Tell the CLDB, and ask AfterReport.
    kNoMaster,          // Look the container up again.
    kStale,             // Look the container up again, once.
    kNotOnServer,       // The server does not hold the container.
    kBusy,              // The server, or a tier, asks for patience.
    kQuickRetry,        // The same, briefly.
    kPlainTextRefused,  // Refresh the table's attributes, and ask AfterRefresh.
    kReportAccepted,
    kReportIncomplete,
    kCldbUnreachable,
    kReportRefused,
  };

  enum class Pause {
    kNone,
    kGrowing,     // CldbBackoff.
    kRandom,      // Between the bounds below.
    kDecreasing,  // `length`, while the CLDB is away.
    kGateway,     // `length`, while a tier is busy.
    kFixed,       // `length`.
  };

  static constexpr uint64_t kMinRandomMs = 100;
  static constexpr uint64_t kMaxRandomMs = 500;

  Case what = Case::kFinal;
  Status result;       // The request's, unless it is sent again.
  bool again = false;  // Send again after the repair and the pause.
  Pause pause = Pause::kNone;
  Millis length{0};
};

// Judges the attempts of one request. It does no I/O: outcomes go in, verdicts come out.
class ReplyPolicy {
 public:
  static constexpr int kSoftLimit = 3;
  static constexpr int kHardLimit = 10;

  struct Terms {
    uint16_t program = kFileServerProgram;
    bool is_update = false;
    int limit = kSoftLimit;
    bool hard_mount = false;     // Reaching the limit does not end the request.
    bool callback_form = false;  // Fewer statuses are retried.
    bool has_older_procedure = false;
    bool can_refresh_attributes = false;
  };

  explicit ReplyPolicy(const Terms& terms, int tries = 0) : terms_(terms), tries_(tries) {}

  Verdict HandleRpcReply(uint16_t procedure, const Outcome& outcome);

  // The second halves of kMasterFailed and kPlainTextRefused.
  Verdict AfterReport(Status failure, Status report);
  Verdict AfterRefresh(Status refresh);

  // Makes the next failure of a bounded request its last.
  void UseUpTries() { tries_ = terms_.limit; }

  // From now on the request is judged as one that any server may answer.
  void ActAsQuery() { terms_.is_update = false; }

  const Terms& terms() const { return terms_; }
  int tries() const { return tries_; }

 private:
  // What a hard-mounted request's count does at the limit.
  enum class AtLimit { kStick, kRestart };

  Verdict HandleNodeError(uint16_t procedure, Status error);
  Verdict HandleResponseStatus(Status status);
  Verdict HandleStatusOfBlockingForm(Status status);

  // Counts a try; true when that was the last.
  bool RetriedMaxTimes(AtLimit at_limit);

  Verdict Retry(Verdict::Case what, AtLimit at_limit, Verdict::Pause pause);
  Verdict End(Verdict::Case what, Status result);
  Millis PauseLength(Verdict::Case what) const;

  Terms terms_;
  int tries_;
  int not_implemented_ = 0;
};

}  // namespace vorn::fs
