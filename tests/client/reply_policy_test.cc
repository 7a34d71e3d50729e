/*
 * Feeds hand-made outcomes to ReplyPolicy and checks its verdicts, with no server or clock
 * involved. An Outcome carries either the server's reply status or a transport status, and
 * HandleRpcReply turns it into a Verdict: whether to send again, the result to show, and a case
 * naming what went wrong. The policy remembers earlier tries, so a test that counts tries must
 * keep one object, and independent checks must build new ones. AfterReport is the second entry
 * point, for the moment after a failure has been reported and that report has its own status.
 */
#include "client/reply_policy.h"

#include <gmock/gmock.h>

#include "base/status_codes.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;
using Case = Verdict::Case;
using Terms = ReplyPolicy::Terms;

constexpr Terms kSoft = {};
constexpr Terms kHard = {.limit = ReplyPolicy::kHardLimit, .hard_mount = true};
constexpr Terms kCallback = {.callback_form = true};
constexpr Terms kUpdate = {.is_update = true};
// Caps the loop below. A row that expects this number shows at least 50 sends, not literally
// endless ones.
constexpr int kForever = 50;

Outcome Answered(int status) { return {.reply = Status(status)}; }
Outcome Failed(int error) { return {.transport = Status(error)}; }

TEST(ReplyPolicy, SaysHowOftenAnOutcomeIsRetriedAndWhatComesOfIt) {
  const struct {
    Terms terms;
    Outcome outcome;
    int sends;
    int result;
    // Rows that leave this out use procedure 1. It matters for a transport ENOSYS under hard
    // terms: procedure 1 is sent on and on, while 181 ends after one send.
    uint16_t procedure = 1;
  } cases[] = {
      {kSoft, Answered(0), 1, 0},
      {kSoft, Answered(EACCES), 1, EACCES},
      {kHard, Answered(EAGAIN), 1, EAGAIN},
      {kHard, Answered(ESTALE), 2, ESTALE},
      {kSoft, Answered(ESRCH), 3, EAGAIN},
      {kSoft, Answered(ENODEV), 3, EAGAIN},
      {kSoft, Answered(kErrDataTiered), 3, EAGAIN},
      {kSoft, Failed(ETIMEDOUT), 3, EAGAIN},
      {kSoft, Failed(kErrNoServerKey), 3, EAGAIN},
      {kHard, Answered(ESRCH), kForever, ESRCH},
      {kHard, Answered(kErrTieredFile), kForever, kErrTieredFile},
      {kHard, Answered(ENODEV), kForever, EAGAIN},
      {kHard, Failed(ECONNREFUSED), kForever, EAGAIN},
      {kHard, Failed(kErrTicketExpired), 1, kErrTicketExpired},
      {kCallback, Failed(kErrNoTicket), 1, kErrNoTicket},
      {kHard, Failed(E2BIG), 1, E2BIG},
      {kCallback, Failed(E2BIG), 1, E2BIG},
      {kHard, Answered(kErrPlainTextRefused), 1, kErrPlainTextRefused},
      {kHard, Answered(ENOSYS), 3, ENOSYS},
      {kHard, Failed(ENOSYS), kForever, EAGAIN},
      {kHard, Failed(ENOSYS), 1, ENOSYS, 181},
      {kHard, Failed(ENOSYS), 1, ENOSYS, 123},
      {{.program = 35, .hard_mount = true}, Failed(ENOSYS), 1, ENOSYS, 124},
      {{.program = 37, .hard_mount = true}, Failed(ENOSYS), 1, ENOSYS, 7},
      {{.program = 39, .hard_mount = true}, Failed(ENOSYS), 1, ENOSYS},
      {kCallback, Answered(ENOSYS), 1, ENOSYS},
      {kCallback, Answered(kErrQuickRetry), 1, kErrQuickRetry},
      {kCallback, Answered(kErrNoServerKey), 1, kErrNoServerKey},
      {kCallback, Answered(kErrServerRetry), 3, EAGAIN},
  };
  for (const auto& [terms, outcome, sends, result, procedure] : cases) {
    SCOPED_TRACE(testing::Message() << outcome.status().code() << " to procedure " << procedure);
    ReplyPolicy policy(terms);
    // Starts as true so that the loop sends at least once. For kHard and a reply of ESTALE, the
    // first verdict asks again and the second does not, which gives two sends.
    Verdict verdict = {.again = true};
    int sent = 0;
    for (; verdict.again && sent < kForever; ++sent) {
      verdict = policy.HandleRpcReply(procedure, outcome);
    }
    EXPECT_EQ(sent, sends);
    EXPECT_EQ(verdict.result, Status(result));
  }
}

TEST(ReplyPolicy, TheCallbackFormShowsAMissingContainerFromTheSecondTry) {
  ReplyPolicy policy(kCallback);
  // All three calls must go to the same policy, because the status shown for an identical reply
  // changes with the number of tries.
  for (const int shown : {EAGAIN, ENODEV, EAGAIN}) {
    EXPECT_EQ(policy.HandleRpcReply(1, Answered(ENODEV)).result, shown);
  }
}

// It never left, so neither the replica nor the master is to blame.
TEST(ReplyPolicy, ARequestTooLargeToSendBlamesNoServer) {
  for (const Terms& terms : {kSoft, kUpdate, kCallback}) {
    EXPECT_EQ(ReplyPolicy(terms).HandleRpcReply(1, Failed(E2BIG)).what, Case::kFinal);
  }
}

TEST(ReplyPolicy, AMasterThatDeniesItsContainerIsReported) {
  // The origin of a status counts as much as its value: for an update, ENODEV as a reply blames
  // the master, but as a transport status it gives kNotOnServer.
  EXPECT_EQ(ReplyPolicy(kUpdate).HandleRpcReply(1, Answered(ESRCH)).what, Case::kMasterFailed);
  EXPECT_EQ(ReplyPolicy(kUpdate).HandleRpcReply(1, Answered(ENODEV)).what, Case::kMasterFailed);
  EXPECT_EQ(ReplyPolicy(kUpdate).HandleRpcReply(1, Failed(ENODEV)).what, Case::kNotOnServer);
  EXPECT_EQ(ReplyPolicy(kSoft).HandleRpcReply(1, Answered(ESRCH)).what, Case::kNoMaster);
}

TEST(ReplyPolicy, TheReportsAnswerDecidesTheRest) {
  const Status failure(ETIMEDOUT);
  const Status unreachable(ECONNRESET);

  ReplyPolicy hard(kHard);
  std::vector<int64_t> pauses;
  // The pauses shrink from 15000 to 3000 and then stay there, so a fourth round is needed to see
  // the floor.
  for (int i = 0; i < 4; ++i) {
    pauses.push_back(hard.AfterReport(failure, unreachable).length.count());
  }
  EXPECT_THAT(pauses, ElementsAre(15000, 5000, 3000, 3000));

  const Verdict last = ReplyPolicy(kSoft, /*tries=*/2).AfterReport(failure, unreachable);
  EXPECT_FALSE(last.again);
  EXPECT_EQ(last.result, unreachable);

  // When the report itself is refused with EPERM, hard terms return the original failure, but the
  // callback form returns the refusal.
  EXPECT_EQ(ReplyPolicy(kHard).AfterReport(failure, Status(EPERM)).result, failure);
  EXPECT_EQ(ReplyPolicy(kCallback).AfterReport(failure, Status(EPERM)).result, Status(EPERM));
}

}  // namespace
}  // namespace vorn::fs
