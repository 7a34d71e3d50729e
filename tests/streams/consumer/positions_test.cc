// A consumer's positions and commits against the stand-in: cursor rows read and written with
// their conditions, the reset rule, the start of a new fetch, and where a position stands.

#include "streams/consumer/positions.h"

#include <gmock/gmock.h>

#include "base/arena.h"
#include "consumer_fixture.h"
#include "file/io/write/write_queue.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "standin/table/table_service.h"
#include "streams/consumer/commits.h"
#include "streams/consumer/consumer_callbacks.h"
#include "streams/consumer/listener.h"
#include "streams/core/quorel_key_format.h"
#include "support/status_matchers.h"
#include "table/json/json_record.h"

namespace vorn::fs {
namespace {

using standin::StreamCall;
using standin::TableCall;

// Records what a commit call-back was told.
class RecordingCallback : public ListenerCommitCallback {
 public:
  struct Told {
    int status = -1;
    CommitReport report;
    bool reportIt = false;
    int calls = 0;
  };
  explicit RecordingCallback(std::shared_ptr<Told> told) : told_(std::move(told)) {}
  void OnCommitCompletion(int32_t status, CommitReport report, bool reportIt) override {
    told_->status = status;
    told_->report = std::move(report);
    told_->reportIt = reportIt;
    ++told_->calls;
  }

 private:
  std::shared_ptr<Told> told_;
};

class PositionsTest : public test::ConsumerTest {
 protected:
  PositionsTest() { MakeTopic("t", 4); }

  // A consumer of the group (none for ""), with the reset rule.
  test::ListenerPtr MakeListener(std::string group, int32_t reset = 1) {
    QuorelConfig config;
    if (!group.empty()) config.groupid = std::move(group);
    config.autooffsetreset = reset;
    return test::MakeListener(config);
  }

  // A partition read by `listener`.
  std::shared_ptr<FeedBuffer> Enter(Listener& listener, int partition,
                                    std::optional<int64_t> start = 0) {
    std::shared_ptr<FeedBuffer> feed = NewFeed(partition, start);
    feed->topic_feed().Normalize();
    feed->topic_feed().PopulateHashCode();
    const MutexLock lock(listener.lock_);
    listener.feedMap_[&feed->topic_feed()] = feed;
    return feed;
  }

  // The cursor row of partition `p` of "t" in group g1, with the assignment number `aS`.
  void PlantCursor(int p, int64_t offset, int64_t assignSeq, std::string_view metadata = {}) {
    const std::string key = *QuorelKeyFormat::EncodeListenerCommitOffsetKey("t", 1, p, "g1");
    PlantDocument(key, [&](JsonRecord& record, Arena& arena) {
      JsonRecord* cursor = JsonRecord::New(arena);
      ASSERT_OK(cursor->set("c", offset));
      ASSERT_OK(cursor->set("aS", assignSeq));
      if (!metadata.empty()) {
        ASSERT_OK(cursor->setString("md", metadata));
      }
      ASSERT_OK(record.set("cursors", cursor));
    });
  }

  static int StartOf(Listener& l, FeedBuffer& feed, int64_t* start) {
    MutexLock lock(l.lock_);
    return l.positions().GetStartOffset(lock, feed, start);
  }

  static int Commit(Listener& l, std::vector<QuorelTopicFeed*> feeds, std::vector<int64_t> offsets,
                    std::vector<std::string_view> metadatas = {}, bool sync = true,
                    std::shared_ptr<RecordingCallback::Told> told = nullptr) {
    return l.commits().CommitFeeds(
        feeds, offsets, metadatas, sync,
        told != nullptr ? std::make_unique<RecordingCallback>(told) : nullptr);
  }
};

TEST_F(PositionsTest, FeedCountCountsPartitionsAndRefusesBadNames) {
  test::ListenerPtr l = MakeListener("");
  EXPECT_EQ(l->positions().FeedCount("/apps/s1:t"), 4);
  const std::string longest(255, 'a');
  MakeTopic(longest, 2);
  EXPECT_EQ(l->positions().FeedCount("/apps/s1:" + longest), 2);
  for (const std::string& bad :
       std::vector<std::string>{"apps/s1:t", "/apps/:t", "/apps/s1:", "/apps/s1:.", "/apps/s1:..",
                                "/apps/s1:a b", "/apps/s1:" + std::string(256, 'a'), "/"}) {
    EXPECT_EQ(l->positions().FeedCount(bad), -1) << bad;
  }
  EXPECT_EQ(l->positions().FeedCount("/apps/s1:missing"), -ENOENT);
  MakeTopic("gone", 3, 2, true);
  EXPECT_EQ(l->positions().FeedCount("/apps/s1:gone"), -ENOENT);
}

TEST_F(PositionsTest, AGroupCursorIsWrittenAndReadBackWithItsMetadata) {
  test::ListenerPtr l = MakeListener("g1");
  std::shared_ptr<FeedBuffer> feed = Enter(*l, 0);
  test::ListenerPtr other = MakeListener("g1");
  QuorelTopicFeed probe("/apps/s1", "t", 0, false);
  int64_t offset = 0;
  std::string metadata;
  EXPECT_EQ(other->positions().QueryCommitted(probe, &offset, &metadata), Positions::kNoCursor);

  auto told = std::make_shared<RecordingCallback::Told>();
  EXPECT_EQ(Commit(*l, {&feed->topic_feed()}, {17}, {"md-1"}, true, told), 0);
  EXPECT_EQ(told->calls, 1);
  EXPECT_EQ(told->status, 0);
  ASSERT_EQ(told->report.offsets.size(), 1u);
  EXPECT_EQ(told->report.offsets[0], 17);
  EXPECT_EQ(told->report.metadatas[0], "md-1");
  EXPECT_EQ(feed->committedOffset_, 17);

  // Another consumer of the group, which does not read the partition, finds the row.
  EXPECT_EQ(other->positions().QueryCommitted(probe, &offset, &metadata), 0);
  EXPECT_EQ(offset, 17);
  EXPECT_EQ(metadata, "md-1");
  // The committing one answers from memory, without reading the row.
  faults().Add(TableCall(GetProc), standin::Fault().Answer(EIO), standin::kAlways);
  EXPECT_EQ(l->positions().QueryCommitted(feed->topic_feed(), &offset, nullptr), 0);
  EXPECT_EQ(offset, 17);
}

TEST_F(PositionsTest, EachRowOfACommitIsJudgedByItsOwnOutcome) {
  // Partition 1's row belongs to a member of a later assignment: its condition fails.
  PlantCursor(1, 5, 9);
  test::ListenerPtr l = MakeListener("g1");
  std::shared_ptr<FeedBuffer> p0 = Enter(*l, 0);
  std::shared_ptr<FeedBuffer> p1 = Enter(*l, 1);
  std::shared_ptr<FeedBuffer> p2 = Enter(*l, 2);
  auto told = std::make_shared<RecordingCallback::Told>();
  EXPECT_EQ(Commit(*l, {&p0->topic_feed(), &p1->topic_feed(), &p2->topic_feed()}, {10, 11, 12}, {},
                   true, told),
            EPERM);
  EXPECT_EQ(told->status, EPERM);
  EXPECT_EQ(p0->committedOffset_, 10);
  EXPECT_EQ(p1->committedOffset_, -1);
  EXPECT_EQ(p2->committedOffset_, 12);  // Written after the failed row, and counted.
  test::ListenerPtr other = MakeListener("g1");
  QuorelTopicFeed probe("/apps/s1", "t", 1, false);
  int64_t offset = 0;
  EXPECT_EQ(other->positions().QueryCommitted(probe, &offset, nullptr), 0);
  EXPECT_EQ(offset, 5);
  // Assigned partitions commit without a condition.
  l->assigned_ = true;
  EXPECT_EQ(Commit(*l, {&p1->topic_feed()}, {11}), 0);
  EXPECT_EQ(p1->committedOffset_, 11);
}

TEST_F(PositionsTest, ACursorReadThatFailsIsReturnedAndNeverResetsTheStart) {
  PlantCursor(0, 40, 1);
  test::ListenerPtr l = MakeListener("g1", /*earliest*/ 2);
  std::shared_ptr<FeedBuffer> feed = Enter(*l, 0, std::nullopt);
  faults().Add(TableCall(GetProc), standin::Fault().Answer(EIO), 1);
  int64_t start = -5;
  EXPECT_EQ(StartOf(*l, *feed, &start), EIO);
  EXPECT_EQ(StartOf(*l, *feed, &start), 0);
  EXPECT_EQ(start, 40);
  EXPECT_EQ(feed->committedOffset_, 40);
  // A partition that left the subscription while its cursor was read.
  feed->subscribed_ = false;
  EXPECT_EQ(StartOf(*l, *feed, &start), EINVAL);
}

TEST_F(PositionsTest, TheResetRuleAppliesOnlyWithoutACursor) {
  Plant(0, 0, {"a", "b", "c"});
  struct Case {
    int32_t reset;
    int result;
    int64_t start;
  };
  for (const Case c : {Case{1, 0, 3}, Case{2, 0, 0}, Case{0, ENOENT, 0}}) {
    for (const char* group : {"", "g1"}) {
      test::ListenerPtr l = MakeListener(group, c.reset);
      std::shared_ptr<FeedBuffer> feed = Enter(*l, 0, std::nullopt);
      int64_t start = -5;
      EXPECT_EQ(StartOf(*l, *feed, &start), c.result) << c.reset << group;
      EXPECT_EQ(start, c.start) << c.reset << group;
    }
  }
  // "latest" whose statistics fail waits rather than start anywhere.
  test::ListenerPtr l = MakeListener("", 1);
  std::shared_ptr<FeedBuffer> feed = Enter(*l, 0, std::nullopt);
  faults().Add(StreamCall(TopicFeedStatProc), standin::Fault().Answer(EIO), 1);
  int64_t start = -5;
  EXPECT_NE(StartOf(*l, *feed, &start), 0);
  EXPECT_EQ(StartOf(*l, *feed, &start), 0);
  EXPECT_EQ(start, 3);
  // The newest offset that the subscription learnt, the one after the last, is the start.
  feed->topic_feed().set_start_offset(42);
  faults().Add(StreamCall(TopicFeedStatProc), standin::Fault().Answer(EIO), standin::kAlways);
  EXPECT_EQ(StartOf(*l, *feed, &start), 0);
  EXPECT_EQ(start, 42);
}

TEST_F(PositionsTest, APositionFollowsWhatWasHandedOutThenTheCursor) {
  test::ListenerPtr l = MakeListener("g1", 2);
  std::shared_ptr<FeedBuffer> feed = Enter(*l, 0, 0);
  int64_t position = 0;
  QuorelTopicFeed missing("/apps/s1", "t", 3, false);
  EXPECT_EQ(l->positions().QueryPosition(missing, &position), ENOENT);
  feed->lastReadOff_ = 9;
  EXPECT_EQ(l->positions().QueryPosition(feed->topic_feed(), &position), 0);
  EXPECT_EQ(position, 10);

  // Without a known start: the committed offset raises the position, a failed read is returned.
  PlantCursor(1, 30, 1);
  std::shared_ptr<FeedBuffer> unknown = Enter(*l, 1, std::nullopt);
  EXPECT_EQ(l->positions().QueryPosition(unknown->topic_feed(), &position), 0);
  EXPECT_EQ(position, 30);
  std::shared_ptr<FeedBuffer> unread = Enter(*l, 2, std::nullopt);
  faults().Add(TableCall(GetProc), standin::Fault().Answer(EIO), 1);
  EXPECT_EQ(l->positions().QueryPosition(unread->topic_feed(), &position), EIO);
}

TEST_F(PositionsTest, APositionAtTheBeginningThatCannotBeReadIsAnError) {
  Plant(0, 3, {"a", "b"});
  test::ListenerPtr l = MakeListener("", 2);
  std::shared_ptr<FeedBuffer> feed = Enter(*l, 0, -1);  // Sought to its beginning.
  faults().Add(TableCall(ScanProc), standin::Fault().Answer(EIO), standin::kAlways);
  int64_t position = -5;
  EXPECT_NE(l->positions().QueryPosition(feed->topic_feed(), &position), 0);
  faults().Clear();
  EXPECT_EQ(l->positions().QueryPosition(feed->topic_feed(), &position), 0);
  EXPECT_EQ(position, 3);
}

// The row found for a position names a family that the client does not know, so that its decoding
// asks the server for the schema: a request, which waits, never made under the consumer's lock.
TEST_F(PositionsTest, APositionWhoseRowSendsForTheSchemaIsFoundWithoutTheLock) {
  Plant(0, 0, {"a", "b"});
  test::ListenerPtr l = MakeListener("", 2);
  std::shared_ptr<FeedBuffer> feed = Enter(*l, 0, 1);
  faults().Add(TableCall(ScanProc), standin::Fault().Edit<ScanResponse>([](ScanResponse& reply) {
    for (ScanRow& row : *reply.mutable_rows()) {
      for (FamilyValueIndex& family : *row.mutable_families()) family.set_cfid(99);
    }
  }));
  int64_t position = -5;
  EXPECT_EQ(l->positions().QueryPosition(feed->topic_feed(), &position), 0);
  EXPECT_EQ(position, 1);  // The row could not be read: the start stands.
  EXPECT_GT(log().Count(TableCall(ColumnFamilyScanProc)), 0u);
}

TEST_F(PositionsTest, CommitAllChoosesTheOffsetsWorthStoring) {
  for (const char* group : {"", "g1"}) {
    test::ListenerPtr l = MakeListener(group);
    std::shared_ptr<FeedBuffer> done = Enter(*l, 0);
    done->lastReadOff_ = 99;
    done->committedOffset_ = 100;
    std::shared_ptr<FeedBuffer> sought = Enter(*l, 1, 500);
    std::shared_ptr<FeedBuffer> read = Enter(*l, 2);
    read->lastReadOff_ = 7;
    Enter(*l, 4, -1);  // Sought to the beginning: there is no offset to store.
    std::shared_ptr<FeedBuffer> snapshot = Enter(*l, 3);
    snapshot->lastReadOff_ = 3;
    snapshot->isSnapshot_ = !std::string_view(group).empty();
    auto told = std::make_shared<RecordingCallback::Told>();
    EXPECT_EQ(l->commits().CommitAll(true, std::make_unique<RecordingCallback>(told)), 0);
    EXPECT_EQ(told->calls, 1);
    EXPECT_EQ(done->committedOffset_, 100) << group;
    EXPECT_EQ(read->committedOffset_, 8) << group;
    if (std::string_view(group).empty()) {
      // In memory, a partition that handed out nothing is never committed.
      EXPECT_EQ(sought->committedOffset_, -1);
      EXPECT_EQ(snapshot->committedOffset_, 4);
      EXPECT_EQ(told->report.offsets.size(), 2u);
    } else {
      EXPECT_EQ(sought->committedOffset_, 500);
      EXPECT_EQ(snapshot->committedOffset_, -1);
      EXPECT_EQ(told->report.offsets.size(), 2u);
    }
  }
}

TEST_F(PositionsTest, AnAsynchronousCommitKeepsItsOwnCopyOfTheMetadata) {
  test::ListenerPtr l = MakeListener("g1");
  std::shared_ptr<FeedBuffer> feed = Enter(*l, 0);
  {
    std::string text = "kept-intact";
    std::vector<std::string_view> metadatas = {text};
    EXPECT_EQ(Commit(*l, {&feed->topic_feed()}, {21}, metadatas, false), 0);
    text.assign(text.size(), 'x');  // The caller's text goes before the commit runs.
  }
  {
    MutexLock lock(l->lock_);
    l->commitCond_.Wait(lock, [&] { return l->pendingCommits_ == 0; });
  }
  test::ListenerPtr other = MakeListener("g1");
  QuorelTopicFeed probe("/apps/s1", "t", 0, false);
  int64_t offset = 0;
  std::string metadata;
  EXPECT_EQ(other->positions().QueryCommitted(probe, &offset, &metadata), 0);
  EXPECT_EQ(offset, 21);
  EXPECT_EQ(metadata, "kept-intact");
}

TEST_F(PositionsTest, AfterCloseOnlyTheCommitThatCloseAllowsGoesThrough) {
  for (const char* group : {"", "g1"}) {
    test::ListenerPtr l = MakeListener(group);
    std::shared_ptr<FeedBuffer> feed = Enter(*l, 0);
    feed->lastReadOff_ = 4;
    {
      const MutexLock lock(l->lock_);
      l->closed_ = true;
    }
    auto told = std::make_shared<RecordingCallback::Told>();
    const int refused = Commit(*l, {&feed->topic_feed()}, {5}, {}, true, told);
    if (!std::string_view(group).empty()) {
      EXPECT_EQ(refused, EINVAL);
    }
    EXPECT_EQ(told->status, EINVAL) << group;
    EXPECT_FALSE(told->reportIt);
    EXPECT_EQ(l->commits().CommitAllWithDefaultCallback(), EINVAL);
    {
      const MutexLock lock(l->lock_);
      l->commitOnClose_ = true;
    }
    EXPECT_EQ(l->commits().CommitAllWithDefaultCallback(), 0) << group;
    EXPECT_EQ(feed->committedOffset_, 5) << group;
    EXPECT_EQ(l->commits().CommitAllWithDefaultCallback(), EINVAL) << group;
    // Hand the consumer back open, so that its real close ends its threads.
    const MutexLock lock(l->lock_);
    l->closed_ = false;
  }
}

}  // namespace
}  // namespace vorn::fs
