/*
 * Checks which step ReadLadder picks after a failed read, given the state of the read and the
 * error code. A ladder remembers what it has spent: refetches draw on a token budget, and rebuild
 * failures are counted. The outcome therefore depends on earlier failures, and the tests feed one
 * ladder a sequence where that matters.
 */
#include "file/tier/read_ladder.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <vector>

#include "base/status_codes.h"

namespace vorn::test {
namespace {

using fs::ReadLadder;
using fs::ReadState;
using Step = ReadLadder::Step;

struct Failure {
  ReadState state;
  int code;
};

// Takes the ladder by reference, so its counts carry on from one failure to the next and can be
// read afterwards.
std::vector<Step> Steps(ReadLadder& ladder, const std::vector<Failure>& failures) {
  std::vector<Step> steps;
  for (const Failure& failure : failures) {
    steps.push_back(ladder.AfterFailure(failure.state, failure.code));
  }
  return steps;
}

TEST(ReadLadderTest, EachFailureHasItsStep) {
  struct Case {
    ReadState state;
    int code;
    Step step;
  } const cases[] = {
      {ReadState::kBackend, EFAULT, Step::kEnd},
      {ReadState::kVcd, EFAULT, Step::kEnd},
      {ReadState::kBackend, ENODEV, Step::kSkipChecked},
      {ReadState::kBackendChecked, ENODEV, Step::kNext},
      {ReadState::kBackend, fs::kErrEcRebuildFailed, Step::kNext},
      {ReadState::kBackendChecked, fs::kErrEcRebuildFailed, Step::kNext},
      {ReadState::kObject, fs::kErrEcRebuildFailed, Step::kRebuild},
      {ReadState::kVcd, fs::kErrEcRebuildFailed, Step::kRebuild},
      {ReadState::kBackend, EIO, Step::kNext},
      {ReadState::kObject, EACCES, Step::kRefetch},
  };
  for (const Case& c : cases) {
    // A new ladder for each case, so that no budget spent by one row alters the next.
    ReadLadder ladder(3, /*hard_mount=*/false);
    EXPECT_EQ(ladder.AfterFailure(c.state, c.code), c.step)
        << "state " << static_cast<int>(c.state) << " code " << c.code;
  }
}

// Three tokens are fetched again four times; every refusal after that moves on.
TEST(ReadLadderTest, RefusedTokensAreFetchedAgainUntilTheBudgetIsSpent) {
  ReadLadder ladder(3, false);
  const std::vector<Failure> refusals(6, {ReadState::kBackend, EACCES});
  EXPECT_THAT(Steps(ladder, refusals),
              testing::ElementsAre(Step::kRefetch, Step::kRefetch, Step::kRefetch, Step::kRefetch,
                                   Step::kRefused, Step::kRefused));
  // Refusals past the end of the budget leave it at zero and do not take it below.
  EXPECT_EQ(ladder.token_budget(), 0);
}

TEST(ReadLadderTest, ASoftMountBacksOffTwiceForARebuildAndAHardMountWithoutEnd) {
  const Failure rebuild = {ReadState::kObject, fs::kErrEcRebuildFailed};
  ReadLadder soft(1, false);
  EXPECT_THAT(Steps(soft, {rebuild, rebuild, rebuild}),
              testing::ElementsAre(Step::kRebuild, Step::kRebuild, Step::kGiveUp));

  ReadLadder hard(1, true);
  std::vector<int> tries;
  std::vector<bool> first;
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(hard.AfterFailure(rebuild.state, rebuild.code), Step::kRebuild);
    tries.push_back(hard.ec_tries());
    first.push_back(hard.first_rebuild_failure());
  }
  // The count stops at 9 while the step stays kRebuild, so a hard mount keeps trying with a
  // bounded count.
  EXPECT_THAT(tries, testing::ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9));
  // True after the first failure alone, so it can mark something to be done once per ladder.
  EXPECT_TRUE(first[0]);
  EXPECT_THAT(std::vector<bool>(first.begin() + 1, first.end()), testing::Each(false));
}

}  // namespace
}  // namespace vorn::test
