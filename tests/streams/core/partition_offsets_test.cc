/*
 * Asks for the end offsets of partitions and for the first offset at or after a given time, then
 * checks the answers, the error codes, the requests sent and the waits between attempts. The
 * fixture plants 100 messages in partition 2 and leaves the other partitions empty. The helpers
 * End and At set their outputs to -77 before the call, so a slot that was not written can be told
 * from a real answer, including -1. Feeds are passed as raw pointers and belong to the fixture.
 */
#include "streams/core/partition_offsets.h"

#include <gmock/gmock.h>

#include <limits>

#include "standin/streams/streams_service.h"
#include "stream_fixture.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/quorel_topic_feed.h"

namespace vorn::fs {
namespace {

using standin::StreamCall;
using standin::TableCall;
using testing::ElementsAre;

class PartitionOffsetsTest : public test::StreamTest {
 protected:
  PartitionOffsetsTest() {
    // Several tests run until their time-out, and they read the waits back from this clock.
    clock_.FastForwardSleeps();
    MakeTopic("orders", 3);
    // Offsets 0 to 99 in partition 2, four to a row, the rows stamped 1000 to 1024.
    stream_service().PlantMessages(
        stream_fid_, {.topic = "orders", .partition = 2, .rows = 25, .per_row = 4, .time = 1000});
  }

  QuorelTopicFeed* Feed(std::string_view stream, std::string_view topic, int32_t partition) {
    // The vector holds unique_ptrs, so the feeds stay where they are when it grows, and a pointer
    // returned earlier remains valid until the fixture is destroyed. The reference itself must not
    // be kept past the next emplace_back.
    auto& feed =
        feeds_.emplace_back(std::make_unique<QuorelTopicFeed>(stream, topic, partition, false));
    feed->Normalize();
    return feed.get();
  }

  Status End(std::vector<QuorelTopicFeed*> feeds, std::vector<int64_t>* offsets,
             int timeout_ms = 10000) {
    // Also gives the output one slot for each feed, which the call needs because it gets only a
    // bare pointer.
    offsets->assign(feeds.size(), -77);
    return EndOffsetsSync(streams(), feeds, offsets->data(), timeout_ms);
  }

  // Answer for one partition: the status of the whole call, the offset, the time stamp of the
  // message found there, and the partition's own errno.
  struct Begin {
    Status status;
    int64_t offset = -77;
    int64_t found = -77;
    int partition_status = -77;
  };
  // Makes a call for a single feed, so the address of each plain variable serves as an array of
  // one element.
  Begin At(QuorelTopicFeed* feed, int64_t time, int timeout_ms = 10000) {
    Begin got;
    QuorelTopicFeed* const feeds[] = {feed};
    got.status = OffsetsForTimes(streams(), feeds, timeout_ms, &time, &got.offset, &got.found,
                                 &got.partition_status);
    return got;
  }

  std::vector<std::unique_ptr<QuorelTopicFeed>> feeds_;
};

TEST_F(PartitionOffsetsTest, EndOffsetsComeFromEachPartitionsLastOffset) {
  std::vector<int64_t> offsets;
  ASSERT_OK(End({Feed("/apps/s1", "orders", 2), Feed("/apps/s1", "orders", 0),
                 Feed(QuorelClient::GetDefaultClusterPrefixInfo().empty()
                          ? "/apps/s1"
                          : std::string(QuorelClient::GetDefaultClusterPrefixInfo()) + "/apps/s1",
                      "orders", 2)},
                &offsets));
  // The last planted offset is 25 * 4 - 1 = 99, and the end offset is one past it, 100. Partition
  // 0 is empty and gives 0. The answers follow the order of the feeds, and a partition named twice
  // is answered twice.
  EXPECT_THAT(offsets, ElementsAre(100, 0, 100));
  EXPECT_EQ(log().Count(StreamCall(TopicFeedStatProc)), 3u) << "one request a partition";
  // An empty list is a success and not an error.
  EXPECT_OK(End({}, &offsets));
}

TEST_F(PartitionOffsetsTest, BeginOffsetsFollowExpiry) {
  Begin begin = At(Feed("/apps/s1", "orders", 2), 0);
  ASSERT_OK(begin.status);
  EXPECT_EQ(begin.offset, 0);
  EXPECT_EQ(begin.found, 1000);
  // Row 10 is stamped 1010 and starts at offset 10 * 4 = 40. Time 0, asked above, lies before all
  // rows and so finds the first one, stamped 1000.
  begin = At(Feed("/apps/s1", "orders", 2), 1010);
  ASSERT_OK(begin.status);
  EXPECT_EQ(begin.offset, 40);
  EXPECT_EQ(begin.found, 1010);

  // Row 16 starts at offset 16 * 4 = 64, so expiry up to 64 ends on a row boundary and leaves that
  // row as the earliest.
  stream_service().Expire(stream_fid_, "orders", 2, 1, 64);
  begin = At(Feed("/apps/s1", "orders", 2), 0);
  ASSERT_OK(begin.status);
  EXPECT_EQ(begin.offset, 64);
  std::vector<int64_t> offsets;
  ASSERT_OK(End({Feed("/apps/s1", "orders", 2)}, &offsets));
  EXPECT_THAT(offsets, ElementsAre(100)) << "expired rows still count";
}

// The newest row is stamped 1024, so nothing is as late as 5000. That counts as an answer: the
// status is OK and both outputs are written as -1.
TEST_F(PartitionOffsetsTest, APartitionWithNothingThatLateHasNoOffset) {
  const Begin begin = At(Feed("/apps/s1", "orders", 2), 5000);
  ASSERT_OK(begin.status);
  EXPECT_EQ(begin.offset, -1);
  EXPECT_EQ(begin.found, -1) << "the invalid time stamp";
}

TEST_F(PartitionOffsetsTest, WhatCannotBeAnsweredEndsWithEtimeAndNoNumber) {
  MakeTopic("gone", 1, 1, /*deleted=*/true);
  struct Case {
    const char* why;
    std::function<void()> arrange;
    std::string topic;
    int32_t partition;
  };
  // Faults added with kAlways stay in force for the rest of the loop, so the cases that need
  // working statistics stand before them.
  const Case cases[] = {
      {"a partition beyond the count", [] {}, "orders", 3},
      {"a missing topic", [] {}, "none", 0},
      {"a deleted topic", [] {}, "gone", 0},
      {"statistics without a last offset",
       [&] {
         faults().Add(StreamCall(TopicFeedStatProc),
                      standin::Fault().Edit<TopicFeedStatResponse>(
                          [](TopicFeedStatResponse& reply) { reply.clear_feedstats(); }),
                      standin::kAlways);
       },
       "orders", 2},
      {"statistics that always fail",
       [&] {
         faults().Add(StreamCall(TopicFeedStatProc), standin::Fault().Answer(EIO),
                      standin::kAlways);
       },
       "orders", 1},
  };
  for (const Case& c : cases) {
    c.arrange();
    // Keeps the waits of the previous case out of the ones examined below.
    clock_.ClearSleeps();
    std::vector<int64_t> offsets;
    EXPECT_EQ(End({Feed("/apps/s1", c.topic, c.partition)}, &offsets, 1000).code(), ETIME) << c.why;
    EXPECT_THAT(offsets, ElementsAre(-77)) << c.why;
    const std::vector<int64_t> sleeps = clock_.SleepsMs();
    // Must be a fatal check, because the next line reads three elements from the start.
    ASSERT_GE(sleeps.size(), 3u) << c.why;
    // Each wait is twice the one before plus one: 1, then 2 * 1 + 1 = 3, then 2 * 3 + 1 = 7.
    EXPECT_THAT(std::vector<int64_t>(sleeps.begin(), sleeps.begin() + 3), ElementsAre(1, 3, 7));
  }
}

TEST_F(PartitionOffsetsTest, EndOffsetsOfAStreamThatDoesNotOpenEndAtOnce) {
  clock_.ClearSleeps();
  std::vector<int64_t> offsets;
  // The stream that does not open ends the call, whatever was answered before it.
  EXPECT_EQ(End({Feed("/apps/s1", "orders", 2), Feed("/apps/none", "orders", 0)}, &offsets).code(),
            EINVAL);
  EXPECT_TRUE(clock_.SleepsMs().empty()) << "no pass waits";
  // Only the failing feed's slot is checked, since the other feed may have been answered already.
  EXPECT_EQ(offsets[1], -77);
}

TEST_F(PartitionOffsetsTest, AStreamMadeAgainIsOpenedAfreshForTheNextEndOffsets) {
  std::vector<int64_t> offsets;
  ASSERT_OK(End({Feed("/apps/s1", "orders", 2)}, &offsets));
  EXPECT_EQ(streams().CachedUseCount("/apps/s1"), 1);

  RemoveStream("/apps/s1");
  stream_fid_ = MakeStream("/apps/s1");
  MakeTopic("orders", 3, 2);
  // The uniquifier has to be the 2 given to MakeTopic, or the rows would belong to another life of
  // the topic. Two rows of four messages give the end offset 8, which differs from the old table's
  // 100.
  stream_service().PlantMessages(
      stream_fid_, {.topic = "orders", .partition = 2, .uniq = 2, .rows = 2, .per_row = 4});
  // A single call succeeds although the cached stream is stale, so the reopening happens inside
  // it. OffsetsForTimes differs, as the next test shows.
  ASSERT_OK(End({Feed("/apps/s1", "orders", 2)}, &offsets, 1000));
  EXPECT_THAT(offsets, ElementsAre(8)) << "read from the new table";
  EXPECT_EQ(streams().CachedUseCount("/apps/s1"), 1) << "the new table is the cached one";
}

TEST_F(PartitionOffsetsTest, OffsetsForTimesOnAStreamMadeAgainFailsOnceThenReadsTheNewTable) {
  ASSERT_OK(At(Feed("/apps/s1", "orders", 2), 0).status);
  EXPECT_EQ(streams().CachedUseCount("/apps/s1"), 1);

  RemoveStream("/apps/s1");
  stream_fid_ = MakeStream("/apps/s1");
  MakeTopic("orders", 3, 2);
  // Starting at offset 5 and time 3000 makes the new table's answer differ from the old one's 0
  // and 1000.
  stream_service().PlantMessages(stream_fid_, {.topic = "orders",
                                               .partition = 2,
                                               .uniq = 2,
                                               .first = 5,
                                               .rows = 2,
                                               .per_row = 4,
                                               .time = 3000});
  // This call reports ESTALE to its caller and drops the cached stream. The caller has to ask
  // again, and only that second call opens the new table.
  Begin begin = At(Feed("/apps/s1", "orders", 2), 0, 1000);
  EXPECT_EQ(begin.status.code(), ESTALE);
  EXPECT_EQ(begin.partition_status, ESTALE);
  EXPECT_EQ(streams().CachedUseCount("/apps/s1"), 0) << "evicted";
  begin = At(Feed("/apps/s1", "orders", 2), 0);
  ASSERT_OK(begin.status);
  EXPECT_EQ(begin.offset, 5);
  EXPECT_EQ(begin.found, 3000);
}

TEST_F(PartitionOffsetsTest, OffsetsForTimesWaitsForMissingTopicsAndPartitions) {
  for (const auto& [topic, partition] : {std::pair("none", 0), std::pair("orders", 3)}) {
    const Begin begin = At(Feed("/apps/s1", topic, partition), 0, 1000);
    // The call as a whole ran out of time, while the partition's own status keeps the reason,
    // ENOENT.
    EXPECT_EQ(begin.status.code(), ETIME) << topic;
    EXPECT_EQ(begin.partition_status, ENOENT) << topic;
  }
}

TEST_F(PartitionOffsetsTest, APartitionBeyondWhatKeysCanNameIsRefused) {
  // With this count the highest partition is kMaxPartitionId + 1, so the one asked for does exist
  // in the topic and the refusal comes from the key format alone.
  MakeTopic("wide", QuorelKeyFormat::kMaxPartitionId + 2);
  const Begin begin = At(Feed("/apps/s1", "wide", QuorelKeyFormat::kMaxPartitionId + 1), 0);
  EXPECT_EQ(begin.status.code(), EINVAL);
  EXPECT_EQ(begin.partition_status, EINVAL);
  EXPECT_EQ(begin.offset, -77) << "no answer";
}

TEST_F(PartitionOffsetsTest, AServerThatIgnoresTheMinimumTimeIsTooOld) {
  // The time asked for must lie after the first row. From time 0 every planted row would qualify,
  // and a server that ignores the minimum would look no different from one that keeps to it.
  cluster_.tables().settings().scans_ignore_min_stamp = true;
  const Begin begin = At(Feed("/apps/s1", "orders", 2), 1010);
  EXPECT_EQ(begin.status.code(), ENOSYS);
  EXPECT_EQ(begin.partition_status, ENOSYS);
}

TEST_F(PartitionOffsetsTest, AZeroTimeoutStillOpensTheStream) {
  log().Clear();
  std::vector<int64_t> offsets;
  EXPECT_EQ(End({Feed("/apps/s1", "orders", 2)}, &offsets, 0).code(), ETIME);
  // With no time left the end offsets give up before any row is read from the table, whichever of
  // the two calls would have fetched it.
  EXPECT_EQ(log().Count(TableCall(GetProc)) + log().Count(TableCall(MultiTabletGetProc)), 0u);
  const Begin begin = At(Feed("/apps/s1", "orders", 2), 0, 0);
  EXPECT_OK(begin.status) << "one pass runs whatever the time-out";
  EXPECT_EQ(begin.offset, 0);
}

}  // namespace
}  // namespace vorn::fs
