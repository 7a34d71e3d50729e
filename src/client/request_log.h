#pragma once

#include <optional>

#include "base/clock.h"
#include "client/reply_policy.h"
#include "client/request_options.h"

namespace vorn::fs {

// The log lines of one request. Operators search for these texts, and each road has its own.
class RequestLog {
 public:
  RequestLog(const Exchange& exchange, const RequestOptions& options, RequestRoad road,
             const Attempt& attempt);

  void Locating() const;
  void NoServer() const;
  void ServerDown() const;

  // Also starts the clock, if anybody wants the time.
  void Sending();

  void Answered(const Outcome& outcome) const;
  void Judged(const Outcome& outcome, const Verdict& verdict) const;
  void Pausing(const Verdict& verdict, const ReplyPolicy& policy) const;
  void AttemptEnded(Status result);

 private:
  const char* Label() const;
  bool InCallbackWords() const {
    return road_ == RequestRoad::kCallback || road_ == RequestRoad::kRaw;
  }

  void OwnLine(TraceLevel level, bool profile = false) const;
  void NodeError(Status error) const;
  void FirstFailure(Status error) const;
  void FailedWith(TraceLevel level, Status error) const;
  void WriteJudgedLine(const Outcome& outcome, const Verdict& verdict) const;
  void Took(int64_t millis, Status result) const;

  const Fid& fid_;
  const RequestOptions& options_;
  const RequestRoad road_;
  const Attempt& attempt_;
  std::optional<MonoTime> started_;
};

}  // namespace vorn::fs
