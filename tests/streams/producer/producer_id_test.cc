#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "base/status_codes.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "proto/quorelserver.pb.h"
#include "send_buffer_fixture.h"
#include "standin/table/table_service.h"
#include "support/eventually.h"

namespace vorn::test {
namespace {

using standin::Fault;
using standin::StreamCall;
using standin::TableCall;
using testing::Each;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;
using testing::SizeIs;

constexpr int kRowRecords = 64;

// An idempotent producer's buffers.
class IdempotentTest : public SendBufferTest {
 protected:
  IdempotentTest() : idempotent_(streams(), true) {}
  ~IdempotentTest() override { buffers_.clear(); }

  std::shared_ptr<fs::QuorelSendBuffer> IdempotentBuffer(int partition, bool parallel = true) {
    return Buffer(partition, &idempotent_, parallel);
  }

  // Partition 0's buffer with number 0 stored: the window opens.
  std::shared_ptr<fs::QuorelSendBuffer> OpenWindow(bool parallel = true) {
    auto buffer = IdempotentBuffer(0, parallel);
    SendMany(*buffer, 1);
    EXPECT_OK(buffer->Flush());
    clock_.ClearSleeps();
    return buffer;
  }

  // Number 0's record was stored, then jobs of `rows` rows each failed with its error, and nothing
  // more was stored.
  void ExpectFailedAfterNumberZero(const std::vector<std::pair<int, int>>& jobs) {
    std::vector<int> errors;
    for (const Delivery& delivery : Deliveries()) errors.push_back(delivery.error);
    std::vector<int> expected(1, 0);
    for (const auto& [rows, error] : jobs) {
      expected.resize(expected.size() + static_cast<size_t>(rows * kRowRecords), error);
    }
    EXPECT_EQ(errors, expected);
    EXPECT_THAT(Stored(0), SizeIs(1));
  }

  FakeProducer idempotent_;
};

TEST_F(IdempotentTest, AWindowOfTwoKeepsOneJobAndTwoNumbersOutstanding) {
  stream_service().puts().SetWindow(2);
  const auto buffer = IdempotentBuffer(0);
  SendMany(*buffer, 7 * kRowRecords);
  const auto held = faults().Hold(TableCall(fs::PutProc), standin::kAlways);
  std::thread flusher([&] { EXPECT_OK(buffer->Flush()); });
  // Replies go back one at a time; another job would wait among the held ones.
  for (int put = 0; put < 4; ++put) {
    ASSERT_TRUE(held->Await(1));
    EXPECT_EQ(held->size(), 1u);
    EXPECT_EQ(log().Count(TableCall(fs::PutProc)), static_cast<size_t>(put + 1));
    ASSERT_TRUE(held->ReleaseOne());
  }
  flusher.join();
  held->Release();

  EXPECT_THAT(Deliveries(), SizeIs(7 * kRowRecords));
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, 0)));
  const std::vector<StoredBatch> stored = Stored(0);
  ASSERT_THAT(stored, SizeIs(7));
  EXPECT_THAT(stored, Each(Field(&StoredBatch::idempotent, true)));
  EXPECT_EQ(log().Count(StreamCall(fs::InitPIDProc)), 1u);
}

// Number 0 alone opens the window: while it is on its way no job is cut, though the window has
// room for more.
TEST_F(IdempotentTest, NoSecondJobIsCutWhileNumberZeroIsOnItsWay) {
  const auto buffer = IdempotentBuffer(0);
  const auto held = faults().Hold(TableCall(fs::PutProc), standin::kAlways);
  SendMany(*buffer, 1);
  ASSERT_GT(buffer->FlushNonBlocking(), 0);
  ASSERT_TRUE(held->Await(1));
  SendMany(*buffer, 2 * kRowRecords);
  EXPECT_EQ(buffer->FlushNonBlocking(), 0);
  EXPECT_EQ(log().Count(TableCall(fs::PutProc)), 1u);
  faults().Clear();
  held->Release();
  Bounded([&] { EXPECT_OK(buffer->Flush()); });
  EXPECT_THAT(Deliveries(), SizeIs(1 + 2 * kRowRecords));
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, 0)));
  ExpectStoredAsReported(Stored(0), Deliveries());
  EXPECT_EQ(log().Count(TableCall(fs::PutProc)), 2u);
}

TEST_F(IdempotentTest, ParallelJobsAreStoredInTheirSequence) {
  clock_.SkipSleeps();  // A job that overtakes another is answered EAGAIN until its turn.
  const auto buffer = IdempotentBuffer(3);
  const std::string value(1000, 'p');
  for (int i = 0; i < 3000; ++i) ASSERT_OK(Send(*buffer, -1, std::to_string(i) + value));
  ASSERT_OK(buffer->Flush());
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, 0)));
  ExpectStoredAsReported(Stored(3), Deliveries());
  int next = 0;
  for (const StoredBatch& batch : Stored(3)) {
    for (const StoredMessage& message : batch.messages) {
      EXPECT_EQ(message.value, std::to_string(next++) + value);
    }
  }
  EXPECT_EQ(next, 3000);
}

TEST_F(IdempotentTest, AReplyLostAfterTheWriteStoresNothingTwice) {
  const auto buffer = IdempotentBuffer(0);
  SendMany(*buffer, 2 * kRowRecords);
  faults().Add(TableCall(fs::PutProc), Fault().LoseReply());
  std::atomic<bool> done = false;
  std::thread flusher([&] {
    EXPECT_OK(buffer->Flush());
    done = true;
  });
  ASSERT_TRUE(log().Await(TableCall(fs::PutProc), 1));
  ASSERT_TRUE(clock_.AdvanceUntil(fs::Seconds(5), [&] { return done.load(); }));
  flusher.join();
  EXPECT_GE(log().Count(TableCall(fs::PutProc)), 2u);
  EXPECT_EQ(stream_service().puts().repeated(), 2u);
  EXPECT_THAT(Stored(0), SizeIs(2));
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, 0)));
  std::map<int64_t, int> offsets;
  for (const Delivery& delivery : Deliveries()) ++offsets[delivery.offset];
  EXPECT_EQ(offsets.size(), 2u * kRowRecords);
  EXPECT_EQ(offsets.rbegin()->first, 2 * kRowRecords - 1);
}

// A put stored whose reply is lost: the request loop sends it again and is refused unseen. The
// server has taken the job's numbers, so the next job must not number its rows with them.
struct AfterALostReplyCase {
  const char* name;
  std::function<void(standin::Cluster&)> refuse;  // The resends' answers.
  int error;                                      // Of the first job's records.
  // The numbers were given up on: the id numbers no more rows of the partition.
  bool expires = false;
};

class AfterALostReplyTest : public IdempotentTest,
                            public testing::WithParamInterface<AfterALostReplyCase> {};

TEST_P(AfterALostReplyTest, NumbersTheServerMayHaveTakenAreNotGivenAgain) {
  clock_.SkipSleeps();
  const auto buffer = IdempotentBuffer(0, false);
  SendMany(*buffer, kRowRecords);
  faults().Add(TableCall(fs::PutProc), Fault().LoseReply());
  GetParam().refuse(cluster_);
  std::atomic<bool> done = false;
  const int jobs = GetParam().expires ? 1 : 2;
  std::thread flusher([&] {
    EXPECT_OK(buffer->Flush());
    if (jobs == 2) {
      SendMany(*buffer, kRowRecords);
      EXPECT_OK(buffer->Flush());
    }
    done = true;
  });
  ASSERT_TRUE(clock_.AdvanceUntil(fs::Seconds(1), [&] { return done.load(); }));
  flusher.join();

  const std::vector<Delivery> deliveries = Deliveries();
  ASSERT_THAT(deliveries, SizeIs(jobs * kRowRecords));
  std::map<int64_t, std::string> stored;
  for (const StoredBatch& batch : Stored(0)) {
    for (const StoredMessage& message : batch.messages) stored[message.offset] = message.value;
  }
  // The jobs' rows are stored once each, in their order; the first job's records may be told
  // that they failed, but a record told an offset is stored there.
  ASSERT_THAT(stored, SizeIs(jobs * kRowRecords));
  for (int i = 0; i < jobs * kRowRecords; ++i) EXPECT_EQ(stored[i], std::to_string(i));
  for (int i = 0; i < jobs * kRowRecords; ++i) {
    const Delivery& delivery = deliveries[static_cast<size_t>(i)];
    EXPECT_EQ(delivery.error, i < kRowRecords ? GetParam().error : 0) << i;
    EXPECT_EQ(delivery.offset, delivery.error == 0 ? i : -1) << i;
  }
  EXPECT_EQ(Send(*buffer), GetParam().expires ? fs::kErrTicketExpired : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, AfterALostReplyTest,
    testing::Values(
        // The tablet is found again as it was: the job fails openly.
        AfterALostReplyCase{"Stale",
                            [](standin::Cluster& c) {
                              c.faults().Add(TableCall(fs::PutProc), Fault().Answer(ESTALE), 2);
                            },
                            ESTALE},
        // The tablet cannot be found again: the job fails openly.
        AfterALostReplyCase{"OutOfRangeAndNoTablet",
                            [](standin::Cluster& c) {
                              c.faults().Add(TableCall(fs::PutProc), Fault().Answer(ERANGE));
                              c.faults().Add(TableCall(fs::TabletLookupProc), Fault().Answer(EIO));
                            },
                            EIO},
        // The server may wait for the numbers, but the lost reply's time-out has used up the
        // job's time to send them again.
        AfterALostReplyCase{"TicketExpired",
                            [](standin::Cluster& c) {
                              c.faults().Add(TableCall(fs::PutProc),
                                             Fault().Answer(fs::kErrTicketExpired));
                            },
                            fs::kErrTicketExpired, true}),
    [](const testing::TestParamInfo<AfterALostReplyCase>& info) { return info.param.name; });

// A job whose rows may never have been stored fails openly: a put of it went unanswered and the
// next was refused (the tablet found again as it was, or not found), or its rows were answered
// EAGAIN before such a refusal. Its numbers are spent. When the server did not store them it
// answers every later row EAGAIN, for numbers that will not come: the next job's records fail with
// the expiry once its time limit is past, and so do later sends, instead of waiting for ever.
struct UnsettledCase {
  const char* name;
  std::function<void(standin::Cluster&)> fail;  // What the first job's puts meet.
  int error;                                    // Of the first job's records.
};

class UnsettledNumbersTest : public IdempotentTest,
                             public testing::WithParamInterface<UnsettledCase> {};

TEST_P(UnsettledNumbersTest, LaterRowsWaitingForThemEndWithTheExpiry) {
  clock_.FastForwardSleeps();
  const auto buffer = OpenWindow(false);
  GetParam().fail(cluster_);
  Bounded([&] {
    SendMany(*buffer, kRowRecords);  // Number 1.
    EXPECT_OK(buffer->Flush());
  });
  const size_t puts = log().Count(TableCall(fs::PutProc));
  const fs::MonoTime start = fs::Clock::Now();
  Bounded([&] {
    SendMany(*buffer, kRowRecords);  // Number 2, which the server takes only after number 1.
    EXPECT_OK(buffer->Flush());
  });
  EXPECT_GT(log().Count(TableCall(fs::PutProc)), puts + 1);
  EXPECT_GE(fs::Clock::Now() - start, fs::Millis(streams().config().rpctimeout));
  ExpectFailedAfterNumberZero({{1, GetParam().error}, {1, fs::kErrTicketExpired}});
  ExpectStoredAsReported(Stored(0), Deliveries());
  EXPECT_EQ(Send(*buffer), fs::kErrTicketExpired);
}

INSTANTIATE_TEST_SUITE_P(
    FailedOpenly, UnsettledNumbersTest,
    testing::Values(
        // The connection breaks before the server reads the put; the next try finds the tablet
        // gone from where it still is.
        UnsettledCase{"UnansweredThenStale",
                      [](standin::Cluster& c) {
                        c.faults().Add(TableCall(fs::PutProc),
                                       Fault().Reset(standin::When::kBeforeRequest), 3);
                        // Final at once, as a later try of the request.
                        c.faults().Add(TableCall(fs::PutProc), Fault().Answer(ESTALE));
                      },
                      ESTALE},
        UnsettledCase{"UnansweredThenNoTablet",
                      [](standin::Cluster& c) {
                        c.faults().Add(TableCall(fs::PutProc),
                                       Fault().Reset(standin::When::kBeforeRequest), 3);
                        c.faults().Add(TableCall(fs::PutProc), Fault().Answer(ERANGE));
                        c.faults().Add(TableCall(fs::TabletLookupProc), Fault().Answer(EIO));
                      },
                      EIO},
        // Answered: the row waits for a later round, which is refused.
        UnsettledCase{"AnsweredAgainThenStale",
                      [](standin::Cluster& c) {
                        c.streams().puts().FailRows({0, EAGAIN});
                        c.faults().Add(TableCall(fs::PutProc), Fault());
                        c.faults().Add(TableCall(fs::PutProc), Fault().Answer(ESTALE), 2);
                      },
                      ESTALE}),
    [](const testing::TestParamInfo<UnsettledCase>& info) { return info.param.name; });

TEST_F(IdempotentTest, ALaterJobAnsweredAgainOnceAfterAStoredUnsettledOneIsStored) {
  // Job A (number 1) is stored, its replies lost, and its next try refused: its records fail,
  // its number unsettled. Job B (number 2) is answered EAGAIN once, for a passing reason: the
  // server holds A, takes B's resend, and the id goes on.
  clock_.FastForwardSleeps();
  const auto buffer = OpenWindow(false);
  faults().Add(TableCall(fs::PutProc), Fault().Reset(standin::When::kBeforeReply), 3);
  faults().Add(TableCall(fs::PutProc), Fault().Answer(ESTALE));
  Bounded([&] {
    SendMany(*buffer, kRowRecords);
    EXPECT_OK(buffer->Flush());
  });
  stream_service().puts().FailRows({0, EAGAIN});
  Bounded([&] {
    SendMany(*buffer, kRowRecords);
    EXPECT_OK(buffer->Flush());
  });
  std::vector<int> errors;
  for (const Delivery& delivery : Deliveries()) errors.push_back(delivery.error);
  std::vector<int> expected(1 + kRowRecords, ESTALE);
  expected[0] = 0;
  expected.resize(expected.size() + kRowRecords, 0);
  EXPECT_EQ(errors, expected);
  EXPECT_THAT(Stored(0), SizeIs(3));
  EXPECT_OK(Send(*buffer));
}

TEST_F(IdempotentTest, RowsOutOfRangeWaitForATabletLookupThatFailsForAWhile) {
  // The row was answered ERANGE, so the server waits for its number: a lookup that fails for a
  // while is asked again, and the row is stored, rather than its number left unsettled.
  clock_.FastForwardSleeps();
  const auto buffer = OpenWindow(false);
  stream_service().puts().FailRows({0, ERANGE});
  faults().Add(TableCall(fs::TabletLookupProc), Fault().Answer(EAGAIN), 3);
  Bounded([&] {
    SendMany(*buffer, kRowRecords);
    EXPECT_OK(buffer->Flush());
    SendMany(*buffer, kRowRecords);
    EXPECT_OK(buffer->Flush());
  });
  EXPECT_THAT(Deliveries(), SizeIs(1 + 2 * kRowRecords));
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, 0)));
  EXPECT_THAT(Stored(0), SizeIs(3));
  ExpectStoredAsReported(Stored(0), Deliveries());
  EXPECT_GE(log().Count(TableCall(fs::TabletLookupProc)), 4u);
}

TEST_F(IdempotentTest, ALookupThatKeepsFailingEndsAtTheTimeLimitAndTheIdNumbersNoMore) {
  clock_.FastForwardSleeps();
  const auto buffer = OpenWindow(false);
  stream_service().puts().FailRows({0, ERANGE});
  faults().Add(TableCall(fs::TabletLookupProc), Fault().Answer(EAGAIN), standin::kAlways);
  const fs::MonoTime start = fs::Clock::Now();
  Bounded([&] {
    SendMany(*buffer, kRowRecords);
    EXPECT_OK(buffer->Flush());
  });
  EXPECT_GE(fs::Clock::Now() - start, fs::Millis(streams().config().rpctimeout));
  ExpectFailedAfterNumberZero({{1, EAGAIN}});
  EXPECT_EQ(Send(*buffer), fs::kErrTicketExpired);
}

TEST_F(IdempotentTest, ALaterJobAnsweredAgainBeforeTheUnsettledOneEndsExpiresOnceItHas) {
  // Job A (numbers 1 and 2, two rows) is sent unanswered, and its next try is held before the
  // server refuses it; job B (number 3) is answered EAGAIN meanwhile, as A may yet be stored.
  clock_.FastForwardSleeps();
  const auto buffer = OpenWindow();
  const auto twoRows =
      TableCall(fs::PutProc).Where<fs::PutRequest>([](auto& r) { return r.rows_size() == 2; });
  const auto held = std::make_shared<standin::HeldReplies>();
  faults().Add(twoRows, Fault().Reset(standin::When::kBeforeRequest), 3);
  faults().Add(twoRows, Fault().Answer(ESTALE).HoldIn(held));
  SendMany(*buffer, 2 * kRowRecords);
  ASSERT_GT(buffer->FlushNonBlocking(), 0);
  ASSERT_TRUE(held->Await(1));
  SendMany(*buffer, kRowRecords);
  ASSERT_GT(buffer->FlushNonBlocking(), 0);
  ASSERT_TRUE(log().Await(TableCall(fs::PutProc), 6));  // B's first.
  held->Release();
  Bounded([&] { EXPECT_OK(buffer->Flush()); });
  ExpectFailedAfterNumberZero({{2, ESTALE}, {1, fs::kErrTicketExpired}});
  EXPECT_EQ(Send(*buffer), fs::kErrTicketExpired);
}

TEST_F(IdempotentTest, ARowAnsweredExpiredRefusesLaterSendsOfThePartition) {
  const auto buffer = IdempotentBuffer(0);
  SendMany(*buffer, 3);
  stream_service().puts().FailRows({0, fs::kErrTicketExpired});
  ASSERT_OK(buffer->Flush());
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, fs::kErrTicketExpired)));
  EXPECT_EQ(Send(*buffer), fs::kErrTicketExpired);
  EXPECT_OK(Send(*IdempotentBuffer(1)));  // Other partitions have windows of their own.
}

TEST_F(IdempotentTest, APutEndedByAnExpiredTicketFailsThatJobOnly) {
  // Of either producer; the idempotent one's window stays as it was.
  for (FakeProducer* producer : {producer_.get(), &idempotent_}) {
    const int partition = producer == &idempotent_ ? 1 : 0;
    const auto buffer = Buffer(partition, producer);
    SendMany(*buffer, 3);
    faults().Add(TableCall(fs::PutProc), Fault().Answer(fs::kErrTicketExpired));
    ASSERT_OK(buffer->Flush());
    SendMany(*buffer, 3);
    ASSERT_OK(buffer->Flush());
    std::vector<Delivery> own = Deliveries();
    std::erase_if(own, [&](const Delivery& d) { return d.partition != partition; });
    ExpectStoredAsReported(Stored(partition), own);
  }
  std::vector<int> errors;
  for (const Delivery& delivery : Deliveries()) errors.push_back(delivery.error);
  const int expired = fs::kErrTicketExpired;
  EXPECT_THAT(errors,
              ElementsAre(expired, expired, expired, 0, 0, 0, expired, expired, expired, 0, 0, 0));
}

TEST_F(IdempotentTest, ARowRefusedForGoodDoesNotHoldBackTheNumbersAfterIt) {
  // The refused row's number is spent: the rows after it, in this put and the next, are stored.
  clock_.SkipSleeps();
  const auto buffer = IdempotentBuffer(0, false);
  SendMany(*buffer, 3 * kRowRecords);
  stream_service().puts().FailRows({1, EACCES});
  Bounded([&] {
    EXPECT_OK(buffer->Flush());
    SendMany(*buffer, kRowRecords);
    EXPECT_OK(buffer->Flush());
  });
  std::vector<int> errors;
  for (const Delivery& delivery : Deliveries()) errors.push_back(delivery.error);
  std::vector<int> expected(4 * kRowRecords, 0);
  std::fill_n(expected.begin() + kRowRecords, kRowRecords, EACCES);
  EXPECT_EQ(errors, expected);
  ExpectStoredAsReported(Stored(0), Deliveries());
}

TEST_F(IdempotentTest, AnExpiryRecordEndsTheIdAndIsNotStored) {
  const auto buffer = IdempotentBuffer(0);
  SendMany(*buffer, 3);
  ASSERT_OK(buffer->Flush());
  ASSERT_OK(Send(*buffer, -1, "", true));
  ASSERT_OK(buffer->Flush());
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, 0)));
  EXPECT_THAT(Stored(0), SizeIs(1));
  SendMany(*buffer, 1);  // The id has ended at the server.
  ASSERT_OK(buffer->Flush());
  EXPECT_EQ(Deliveries().back().error, fs::kErrTicketExpired);
}

// A put that the request loop gives up on, with the server's soft mount: the rows may be stored or
// not, and the same rows with their numbers go again until the server answers.
struct UnansweredCase {
  const char* name;
  standin::When when;  // The connection breaks before the put is carried out, or after.
  size_t resets;       // Three of them end one put.
};

class SoftMountTest : public IdempotentTest {
 protected:
  SoftMountTest() {
    fs::QuorelClient::GetDefaultVorClient()->cid_cache().context().set_hard_mount(false);
  }

  // Cuts job A (numbers 1 and 2, two rows), whose puts never get an answer, then job B (number 3).
  void CutUnansweredJobBelowAnother(fs::QuorelSendBuffer& buffer) {
    faults().Add(
        TableCall(fs::PutProc).Where<fs::PutRequest>([](auto& r) { return r.rows_size() == 2; }),
        Fault().Ignore(), standin::kAlways);
    SendMany(buffer, 2 * kRowRecords);
    ASSERT_GT(buffer.FlushNonBlocking(), 0);
    SendMany(buffer, kRowRecords);
    ASSERT_GT(buffer.FlushNonBlocking(), 0);
  }
};

class UnansweredPutTest : public SoftMountTest,
                          public testing::WithParamInterface<UnansweredCase> {};

TEST_P(UnansweredPutTest, SendsTheSameRowsAgainUntilAnAnswerComes) {
  clock_.SkipSleeps();
  const auto buffer = IdempotentBuffer(0, false);
  SendMany(*buffer, 2 * kRowRecords);
  faults().Add(TableCall(fs::PutProc), Fault().Reset(GetParam().when), GetParam().resets);
  Bounded([&] {
    EXPECT_OK(buffer->Flush());
    SendMany(*buffer, kRowRecords);  // Numbers after the unanswered ones.
    EXPECT_OK(buffer->Flush());
  });
  EXPECT_THAT(Deliveries(), SizeIs(3 * kRowRecords));
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, 0)));
  ExpectStoredAsReported(Stored(0), Deliveries());
  EXPECT_THAT(Stored(0), SizeIs(3));
  EXPECT_GT(log().Count(TableCall(fs::PutProc)), GetParam().resets);
}

INSTANTIATE_TEST_SUITE_P(
    Lost, UnansweredPutTest,
    testing::Values(UnansweredCase{"StoredOnce", standin::When::kBeforeReply, 3},
                    UnansweredCase{"StoredAfterTwoGiveUps", standin::When::kBeforeReply, 6},
                    UnansweredCase{"NotStored", standin::When::kBeforeRequest, 3},
                    UnansweredCase{"NotStoredTwice", standin::When::kBeforeRequest, 6}),
    [](const testing::TestParamInfo<UnansweredCase>& info) { return info.param.name; });

TEST_F(SoftMountTest, RowsThatMayHaveReachedTheServerAreSentAgainAfterAnExpiredTicket) {
  // A put ended by an expired ticket takes no row; when an earlier put of the job went unanswered,
  // or answered a row EAGAIN, the server may still wait for those numbers before any later one.
  clock_.SkipSleeps();
  const std::vector<std::function<void()>> before = {
      [&] {
        faults().Add(TableCall(fs::PutProc), Fault().Reset(standin::When::kBeforeRequest), 3);
      },
      [&] {
        stream_service().puts().FailRows({1, EAGAIN});
        faults().Add(TableCall(fs::PutProc), Fault());
      },
  };
  for (int partition = 0; partition < static_cast<int>(before.size()); ++partition) {
    SCOPED_TRACE(partition);
    const auto buffer = IdempotentBuffer(partition, false);
    SendMany(*buffer, 2 * kRowRecords);
    before[static_cast<size_t>(partition)]();
    faults().Add(TableCall(fs::PutProc), Fault().Answer(fs::kErrTicketExpired));
    Bounded([&] {
      EXPECT_OK(buffer->Flush());
      SendMany(*buffer, kRowRecords);  // Numbers after the refused ones.
      EXPECT_OK(buffer->Flush());
    });
    std::vector<Delivery> own = Deliveries();
    std::erase_if(own, [&](const Delivery& d) { return d.partition != partition; });
    EXPECT_THAT(own, SizeIs(3 * kRowRecords));
    EXPECT_THAT(own, Each(Field(&Delivery::error, 0)));
    ExpectStoredAsReported(Stored(partition), own);
    EXPECT_THAT(Stored(partition), SizeIs(3));
  }
}

TEST_F(SoftMountTest, AfterTheTimeLimitTheRecordsFailAndTheIdNumbersNoMore) {
  clock_.FastForwardSleeps();
  const auto buffer = IdempotentBuffer(0);
  SendMany(*buffer, 3);
  faults().Add(TableCall(fs::PutProc), Fault().Reset(standin::When::kBeforeRequest),
               standin::kAlways);
  const fs::MonoTime start = fs::Clock::Now();
  Bounded([&] { EXPECT_OK(buffer->Flush()); });
  EXPECT_GE(fs::Clock::Now() - start, fs::Millis(streams().config().rpctimeout));
  EXPECT_THAT(Deliveries(), SizeIs(3));
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, EAGAIN)));
  // The server may wait for those numbers for ever: the partition's id takes no more.
  EXPECT_EQ(Send(*buffer), fs::kErrTicketExpired);
}

TEST_F(SoftMountTest, JobsAboveNumbersGivenUpOnEndWithTheExpiry) {
  // Job A's puts (numbers 1 and 2, two rows) never get an answer; job B's (number 3) is answered
  // EAGAIN, as the server waits for A's. Once A gives up, B waits for numbers that will not come.
  clock_.FastForwardSleeps();
  const auto buffer = OpenWindow();
  CutUnansweredJobBelowAnother(*buffer);
  Bounded([&] { EXPECT_OK(buffer->Flush()); });
  ExpectFailedAfterNumberZero({{2, EAGAIN}, {1, fs::kErrTicketExpired}});
  EXPECT_EQ(Send(*buffer), fs::kErrTicketExpired);
}

TEST_F(SoftMountTest, AnUnansweredPutStopsOnceALaterRowFindsTheIdExpired) {
  // Job A's puts (numbers 1 and 2, two rows) never get an answer; job B's row (number 3) is
  // answered 127: the server has ended the id, and A's rows would only be refused.
  clock_.FastForwardSleeps();
  const auto buffer = OpenWindow();
  stream_service().puts().FailRows({0, fs::kErrTicketExpired});
  CutUnansweredJobBelowAnother(*buffer);
  std::atomic<bool> done = false;
  std::thread flusher([&] {
    EXPECT_OK(buffer->Flush());
    done = true;
  });
  // A's put ends unanswered when its tries have timed out, which takes longer than the producer's
  // own time limit: the expiry, known by then, still decides.
  ASSERT_TRUE(clock_.AdvanceUntil(fs::Seconds(1), [&] { return done.load(); }));
  flusher.join();
  ExpectFailedAfterNumberZero({{3, fs::kErrTicketExpired}});
}

// A job that pauses before it sends its rows again, when the partition's id expires meanwhile (as
// another job's row answered 127 expires it): the pause ends at once and the job's records fail
// with 127, nothing more sent.
class ExpiryInAPauseTest : public SoftMountTest {
 protected:
  ExpiryInAPauseTest() { clock_.HoldSleeps(); }

  // Flushes on a thread of its own until `sleeps` pauses are on record, then expires the id: the
  // flush must end with the clock standing and nothing more sent, every record after number 0
  // failed with 127. A request loop's pauses pass only as the clock moves, by `step` at a time; a
  // job's pause is 100 ms, so without a step the clock stands, lest a job that paused first go
  // again before the last one has paused.
  void ExpireWhilePaused(fs::QuorelSendBuffer& buffer, size_t sleeps, size_t records,
                         fs::Duration step = {}) {
    std::atomic<bool> done = false;
    std::thread flusher([&] {
      EXPECT_OK(buffer.Flush());
      done = true;
    });
    const auto paused = [&] { return clock_.SleepsMs().size() >= sleeps; };
    ASSERT_TRUE(step == fs::Duration{} ? Eventually(paused) : clock_.AdvanceUntil(step, paused));
    const size_t puts = log().Count(TableCall(fs::PutProc));
    buffer.ExpireProducerId();
    const bool ended = Eventually([&] { return done.load(); });
    EXPECT_TRUE(ended) << "the pause went on";
    if (!ended) clock_.FastForwardSleeps();
    ASSERT_TRUE(clock_.AdvanceUntil(fs::Seconds(1), [&] { return done.load(); }));
    flusher.join();
    EXPECT_EQ(log().Count(TableCall(fs::PutProc)), puts);
    const std::vector<Delivery> deliveries = Deliveries();
    ASSERT_THAT(deliveries, SizeIs(1 + records));
    EXPECT_THAT(std::vector(deliveries.begin() + 1, deliveries.end()),
                Each(Field(&Delivery::error, fs::kErrTicketExpired)));
    EXPECT_EQ(Send(buffer), fs::kErrTicketExpired);
  }
};

struct PausedCase {
  const char* name;
  std::function<void(standin::Cluster&)> fault;  // Makes the job's put go again after a pause.
  size_t sleeps;                                 // On record once the job pauses.
  fs::Duration step = {};                        // How the clock moves meanwhile.
};

class PausedJobTest : public ExpiryInAPauseTest, public testing::WithParamInterface<PausedCase> {};

TEST_P(PausedJobTest, EndsThePauseAndFailsTheRecordsWithTheExpiry) {
  const auto buffer = OpenWindow();
  GetParam().fault(cluster_);
  SendMany(*buffer, 2 * kRowRecords);
  ExpireWhilePaused(*buffer, GetParam().sleeps, 2 * kRowRecords, GetParam().step);
}

INSTANTIATE_TEST_SUITE_P(
    Paused, PausedJobTest,
    testing::Values(PausedCase{"Unanswered",
                               [](standin::Cluster& c) {
                                 c.faults().Add(TableCall(fs::PutProc),
                                                Fault().Reset(standin::When::kBeforeRequest),
                                                standin::kAlways);
                               },
                               3, fs::Millis(10)},
                    PausedCase{"RowsAnsweredEagain",
                               [](standin::Cluster& c) {
                                 c.streams().puts().FailRows({0, EAGAIN}, standin::kAlways);
                               },
                               1},
                    PausedCase{"WholePutOutOfRange",
                               [](standin::Cluster& c) {
                                 c.faults().Add(TableCall(fs::PutProc), Fault().Answer(ERANGE),
                                                standin::kAlways);
                               },
                               1},
                    PausedCase{"TabletLookupFailing",
                               [](standin::Cluster& c) {
                                 c.streams().puts().FailRows({0, ERANGE});
                                 c.faults().Add(TableCall(fs::TabletLookupProc),
                                                Fault().Answer(EAGAIN), standin::kAlways);
                               },
                               1}),
    [](const testing::TestParamInfo<PausedCase>& info) { return info.param.name; });

TEST_F(ExpiryInAPauseTest, UnsentRowsBelowALaterJobStopWaitingForTheirTurn) {
  // Job A (numbers 1 and 2) is refused unseen, and pauses to go again while job B holds number 3;
  // B is answered EAGAIN, as the server waits for A's numbers, and pauses too.
  const auto buffer = OpenWindow();
  const auto twoRows =
      TableCall(fs::PutProc).Where<fs::PutRequest>([](auto& r) { return r.rows_size() == 2; });
  const auto held = std::make_shared<standin::HeldReplies>();
  faults().Add(twoRows, Fault().Answer(fs::kErrTicketExpired).HoldIn(held));
  faults().Add(twoRows, Fault().Answer(fs::kErrTicketExpired), standin::kAlways);
  SendMany(*buffer, 2 * kRowRecords);
  ASSERT_GT(buffer->FlushNonBlocking(), 0);
  ASSERT_TRUE(held->Await(1));
  SendMany(*buffer, kRowRecords);
  ASSERT_GT(buffer->FlushNonBlocking(), 0);
  held->Release();
  ExpireWhilePaused(*buffer, 2, 3 * kRowRecords);
}

TEST_F(IdempotentTest, UnsentRowsBelowALaterJobsAreSentAgain) {
  // Numbers 1 and 2 go to job A, whose put the server refuses unseen (its ticket expired); job B
  // holds number 3, which the server does not take before them.
  clock_.FastForwardSleeps();
  const auto buffer = IdempotentBuffer(0);
  SendMany(*buffer, 1);
  ASSERT_OK(buffer->Flush());  // Number 0: the window opens.
  const auto held = std::make_shared<standin::HeldReplies>();
  faults().Add(TableCall(fs::PutProc), Fault().Answer(fs::kErrTicketExpired).HoldIn(held));
  SendMany(*buffer, 2 * kRowRecords);
  ASSERT_GT(buffer->FlushNonBlocking(), 0);
  ASSERT_TRUE(held->Await(1));
  SendMany(*buffer, kRowRecords);
  ASSERT_GT(buffer->FlushNonBlocking(), 0);
  ASSERT_TRUE(log().Await(TableCall(fs::PutProc), 3));  // B's, answered EAGAIN.
  held->Release();
  Bounded([&] { EXPECT_OK(buffer->Flush()); });
  EXPECT_THAT(Deliveries(), SizeIs(1 + 3 * kRowRecords));
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, 0)));
  ExpectStoredAsReported(Stored(0), Deliveries());
}

// Two jobs holding numbers 1-2 (A) and 3-4 (B) of a window of 8 end, in the order given, seen by
// the server or not: the numbers that no server saw are given again unless numbers above them were
// taken.
struct EndCase {
  const char* name;
  std::vector<std::pair<char, bool>> ends;  // Job, seen.
  int32_t next;                             // Given next.
  uint32_t acked;                           // Lowest outstanding.
};

class WindowEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(WindowEndTest, GivesAgainOnlyNumbersNoServerSawAndNoneAboveThemWereTaken) {
  fs::ProducerIdWindow window(7, 8);
  window.nextSeq_ = 5;
  window.CompleteSeen({0});
  for (const auto& [job, seen] : GetParam().ends) {
    const std::vector<int32_t> seqs = job == 'A' ? std::vector{1, 2} : std::vector{3, 4};
    if (seen) {
      window.CompleteSeen(seqs);
    } else {
      window.GiveBack(seqs.front(), seqs.back());
    }
  }
  EXPECT_EQ(window.nextSeq_, GetParam().next);
  EXPECT_EQ(window.ackedSeq_, GetParam().acked);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WindowEndTest,
    testing::Values(EndCase{"BothUnseenOldestFirst", {{'A', false}, {'B', false}}, 1, 1},
                    EndCase{"BothUnseenNewestFirst", {{'B', false}, {'A', false}}, 1, 1},
                    EndCase{"OldUnseenThenNewSeen", {{'A', false}, {'B', true}}, 5, 5},
                    EndCase{"NewSeenThenOldUnseen", {{'B', true}, {'A', false}}, 5, 5},
                    EndCase{"OldSeenThenNewUnseen", {{'A', true}, {'B', false}}, 3, 3},
                    EndCase{"BothSeen", {{'B', true}, {'A', true}}, 5, 5}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// A producer-id exchange that keeps failing: a pause before each new try, then the error for the
// waiting records, and the flush ends.
struct PidCase {
  const char* name;
  std::function<void(standin::Cluster&)> fail;
  int error;
};

class FailingPidTest : public IdempotentTest, public testing::WithParamInterface<PidCase> {};

TEST_P(FailingPidTest, EndsFlushAndCloseAfterTenTries) {
  clock_.SkipSleeps();
  GetParam().fail(cluster_);
  const auto buffer = IdempotentBuffer(0);
  SendMany(*buffer, 5);
  Bounded([&] { EXPECT_OK(buffer->Flush()); });
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(100, 200, 300, 400, 500, 600, 700, 800, 900));
  EXPECT_EQ(log().Count(StreamCall(fs::InitPIDProc)), 10u);
  EXPECT_THAT(Deliveries(), SizeIs(5));
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, GetParam().error)));
  EXPECT_EQ(log().Count(TableCall(fs::PutProc)), 0u);

  SendMany(*buffer, 2);  // A new series of tries.
  Bounded([&] { buffer->Close(); });
  EXPECT_EQ(log().Count(StreamCall(fs::InitPIDProc)), 20u);
  EXPECT_THAT(Deliveries(), SizeIs(7));
}

INSTANTIATE_TEST_SUITE_P(
    Pid, FailingPidTest,
    testing::Values(PidCase{"Refused",
                            [](standin::Cluster& c) {
                              c.faults().Add(StreamCall(fs::InitPIDProc), Fault().Answer(EIO),
                                             standin::kAlways);
                            },
                            EIO},
                    // The last error is the one that also means "no job now".
                    PidCase{"Busy",
                            [](standin::Cluster& c) {
                              c.faults().Add(StreamCall(fs::InitPIDProc), Fault().Answer(EAGAIN),
                                             standin::kAlways);
                            },
                            EAGAIN},
                    PidCase{"NoWindow",
                            [](standin::Cluster& c) { c.streams().puts().SetWindow(0); }, EINVAL}),
    [](const testing::TestParamInfo<PidCase>& info) { return info.param.name; });

TEST_F(IdempotentTest, AnIdIsAskedOfTheFirstTabletWhereItIsNow) {
  clock_.SkipSleeps();
  const auto first = IdempotentBuffer(0);
  SendMany(*first, 1);
  ASSERT_OK(first->Flush());  // The first tablet is cached where it was.
  const fs::Fid moved = cluster_.tables().Tablets(stream_fid_).front().fid;
  ASSERT_OK(cluster_.tables().Move(moved, moved.cid).status());

  const auto second = IdempotentBuffer(1);
  SendMany(*second, 2);
  Bounded([&] { EXPECT_OK(second->Flush()); });
  EXPECT_EQ(log().Count(StreamCall(fs::InitPIDProc)), 3u);  // One answered ESTALE.
  EXPECT_THAT(Deliveries(), SizeIs(3));
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, 0)));
}

TEST_F(IdempotentTest, AFlushGoesOnAskingWhenAJobThatEndedCouldNotCutTheNext) {
  // The flush's answer lets one job go unnumbered; the exchange that its end asks for fails.
  clock_.SkipSleeps();
  faults().Add(StreamCall(fs::InitPIDProc), Fault().Answer(EIO));  // While sending.
  faults().Add(StreamCall(fs::InitPIDProc), Fault().Answer(EACCES));
  faults().Add(StreamCall(fs::InitPIDProc), Fault().Answer(EIO), standin::kAlways);
  const auto buffer = IdempotentBuffer(0, false);
  const std::string value(2100, 'n');
  for (int i = 0; i < 3 * kRowRecords; ++i) ASSERT_OK(Send(*buffer, -1, value));
  ASSERT_EQ(log().Count(StreamCall(fs::InitPIDProc)), 1u);
  Bounded([&] { EXPECT_OK(buffer->Flush()); });
  // The first job's records are refused for good, the others get the exchange's last error.
  std::vector<int> errors;
  for (const Delivery& delivery : Deliveries()) errors.push_back(delivery.error);
  ASSERT_THAT(errors, SizeIs(3 * kRowRecords));
  const auto refused = std::ranges::find_if(errors, [](int e) { return e != EACCES; });
  EXPECT_NE(refused, errors.begin());
  EXPECT_NE(refused, errors.end());
  EXPECT_TRUE(std::all_of(refused, errors.end(), [](int e) { return e == EIO; }));
  EXPECT_EQ(log().Count(StreamCall(fs::InitPIDProc)), 10u);
  EXPECT_EQ(log().Count(TableCall(fs::PutProc)), 0u);
}

TEST_F(IdempotentTest, AnIdRefusedForGoodFailsTheRecordsUnsent) {
  for (const int refusal : {EACCES, ENOSYS}) {
    faults().Clear();
    faults().Add(StreamCall(fs::InitPIDProc), Fault().Answer(refusal), standin::kAlways);
    const auto buffer = IdempotentBuffer(refusal == EACCES ? 0 : 1);
    SendMany(*buffer, 2);
    ASSERT_OK(buffer->Flush());
    EXPECT_EQ(Deliveries().back().error, refusal);
  }
  EXPECT_EQ(log().Count(TableCall(fs::PutProc)), 0u);
  EXPECT_THAT(Stored(0), IsEmpty());
}

}  // namespace
}  // namespace vorn::test
