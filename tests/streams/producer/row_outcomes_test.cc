/*
 * Exercises RowOutcomes, which follows the rows of one put over several rounds of replies. Apply
 * reads a reply that has one entry for each row still pending, settles what is final and keeps the
 * rest for the next round. Its verdict tells the caller whether to refresh the tablet, pause or
 * stop, and Fill writes the outcomes in the original row order.
 */
#include "streams/producer/row_outcomes.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <vector>

#include "base/status_codes.h"
#include "proto/dbserver.pb.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// The overall status is 0, so what a round decides comes from the row lists. Leaving out the times
// gives a reply without timestamps.
PutResponse Reply(std::vector<int> statuses, std::vector<int64_t> offsets,
                  std::vector<int64_t> times = {}) {
  PutResponse reply;
  reply.set_status(0);
  for (const int status : statuses) reply.add_rowstatus(status);
  for (const int64_t offset : offsets) reply.add_seqnums(offset);
  for (const int64_t time : times) reply.add_timestamps(time);
  return reply;
}

// EAGAIN and ENODEV keep a row and ask for a pause, and ERANGE keeps it and asks for a fresh
// tablet. The other errors here settle the row, even the unknown 999; an expired ticket also sets
// its own flag.
TEST(RowOutcomes, ARoundSettlesWhatItCanAndKeepsTheRestInOrder) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // Of four rows.
    std::vector<int> pending;
    bool refresh;
    bool pause;
    bool expired;
  };
  const Case cases[] = {
      {"all stored", {0, 0, 0, 0}, {}, false, false, false},
      {"busy from the second", {0, EAGAIN, EAGAIN, EAGAIN}, {1, 2, 3}, false, true, false},
      {"no device", {0, ENODEV, 0, 0}, {1}, false, true, false},
      {"range moved", {ERANGE, ERANGE, ERANGE, ERANGE}, {0, 1, 2, 3}, true, false, false},
      {"refused for good", {EACCES, ENOENT, EEXIST, 999}, {}, false, false, false},
      {"expired id", {0, kErrTicketExpired, 0, 0}, {}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowOutcomes outcomes(4);
    const RowOutcomes::Verdict verdict = outcomes.Apply(Reply(c.statuses, {10, 20, 30, 40}));
    EXPECT_THAT(outcomes.pending(), ElementsAreArray(c.pending));
    // Done means that no row is left to send, not that the rows were stored: four refused rows are
    // done as well.
    EXPECT_EQ(verdict.done, c.pending.empty());
    EXPECT_EQ(verdict.refresh_tablet, c.refresh);
    EXPECT_EQ(verdict.pause, c.pause);
    EXPECT_EQ(verdict.expired, c.expired);
    EXPECT_FALSE(verdict.invalid);
  }
}

TEST(RowOutcomes, EveryRowKeepsItsOwnOutcomeOverTheRounds) {
  RowOutcomes outcomes(3);
  outcomes.Apply(Reply({0, EAGAIN, EAGAIN}, {5, -1, -1}, {100, 0, 0}));
  ASSERT_THAT(outcomes.pending(), ElementsAre(1, 2));
  // Entries now stand for pending rows 1 and 2, not 0 and 1: offset 7 and time 200 belong to row
  // 1, EACCES to row 2.
  outcomes.Apply(Reply({0, EACCES}, {7, -1}, {200, 0}));
  EXPECT_THAT(outcomes.pending(), IsEmpty());
  PutResponse rows;
  outcomes.Fill(&rows);
  EXPECT_THAT(rows.rowstatus(), ElementsAre(0, 0, EACCES));
  EXPECT_THAT(rows.seqnums(), ElementsAre(5, 7, -1));
  // The refused row reports -1, not the 0 that its reply carried.
  EXPECT_THAT(rows.timestamps(), ElementsAre(100, 200, -1));
  EXPECT_EQ(RowOutcomes::KnownRowStatus(999), EINVAL);
}

TEST(RowOutcomes, TimesCountOnlyWithOneForEachRowAndShortListsFailTheRound) {
  RowOutcomes untimed(2);
  // One time for two rows cannot be matched to a row, so the times are dropped whole, while
  // statuses and offsets still count.
  untimed.Apply(Reply({0, 0}, {1, 2}, {100}));
  PutResponse rows;
  untimed.Fill(&rows);
  EXPECT_THAT(rows.seqnums(), ElementsAre(1, 2));
  EXPECT_THAT(rows.timestamps(), IsEmpty());

  RowOutcomes shortened(2);
  shortened.Apply(Reply({0, EAGAIN}, {1, -1}));
  // Row 1 is still pending but the reply has no entry for it. The round is invalid and row 1 ends
  // with EINVAL and offset -1; row 0, settled before, keeps its offset 1.
  const RowOutcomes::Verdict verdict = shortened.Apply(Reply({}, {}));
  EXPECT_TRUE(verdict.invalid);
  PutResponse failed;
  shortened.Fill(&failed);
  EXPECT_THAT(failed.rowstatus(), ElementsAre(0, EINVAL));
  EXPECT_THAT(failed.seqnums(), ElementsAre(1, -1));
}

}  // namespace
}  // namespace vorn::fs
