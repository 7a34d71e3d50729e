#include "streams/producer/topic_entry.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "proto/quorelserver.pb.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/producer/send_buffer.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

// Makes buffers that hold nothing and are never flushed.
class IdleProducer : public SendBufferProducer {
 public:
  QuorelClient& streamClient() override { std::abort(); }
  bool idempotent() const override { return false; }
  const std::string& clientId() const override { std::abort(); }
  uint64_t clientIdHash() const override { std::abort(); }
  bool AddSizeAndAdjustBucket(BucketedSendBuffer&, int32_t) override { return false; }
  void CheckAndForceFlush() override {}
  void PokeIdleThreadForForceFlush() override {}
  void RefreshTopicMetadataForTopic(const QuorelSendBuffer&) override {}
};

QuorelTopicMetaEntry Meta(int32_t uniq, int64_t seq, std::vector<int32_t> feeds,
                          bool deleted = false) {
  QuorelTopicMetaEntry meta;
  meta.set_topicuniq(uniq);
  meta.set_updateseq(seq);
  meta.set_isdeleted(deleted);
  for (int32_t feed : feeds) meta.add_feedids(feed);
  return meta;
}

class TopicEntryTest : public testing::Test {
 protected:
  ProducerTopicEntry::BufferFactory Factory() {
    return [this](const ProducerTopicEntry& entry, ProducerTopicEntry::NewBuffer made) {
      made_.push_back(made);
      return QuorelSendBuffer::Create(producer_, {.fullName = entry.fullName(),
                                                  .streamNameLen = entry.colon(),
                                                  .partitionIndex = made.index,
                                                  .feedId = made.feedId});
    };
  }

  SendBuffers Buffers() const {
    SendBuffers all;
    entry_.GetSendBuffersWithRefCount(&all);
    return all;
  }

  IdleProducer producer_;
  ProducerTopicEntry entry_{"/apps/s1:t1", Fid()};
  std::vector<ProducerTopicEntry::NewBuffer> made_;
};

TEST_F(TopicEntryTest, SplitsItsFullName) {
  EXPECT_EQ(entry_.streamName(), "/apps/s1");
  EXPECT_EQ(entry_.topicName(), "t1");
  const ProducerTopicEntry bad("apps:t1", Fid());
  EXPECT_EQ(bad.streamName(), "");
  EXPECT_EQ(bad.topicName(), "");
}

TEST_F(TopicEntryTest, GrowingKeepsTheBuffersAndAddsAtTheEnd) {
  EXPECT_TRUE(entry_.UpdateTopicMetaEntry(Meta(1, 1, {0, 1, 2}), Factory()).empty());
  const SendBuffers three = Buffers();
  EXPECT_TRUE(entry_.UpdateTopicMetaEntry(Meta(1, 2, {0, 1, 2, 3, 4}), Factory()).empty());
  const SendBuffers five = Buffers();
  ASSERT_EQ(five.size(), 5u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(five[i], three[i]) << i;
  ASSERT_EQ(made_.size(), 5u);
  EXPECT_EQ(made_[3].index, 3);
  EXPECT_EQ(made_[4].feedId, 4);
}

TEST_F(TopicEntryTest, AnotherListOrUniquifierDetachesEveryBuffer) {
  struct Case {
    const char* what;
    QuorelTopicMetaEntry meta;
    size_t left;
  };
  const Case cases[] = {
      {"first ids changed", Meta(1, 2, {7, 1, 2}), 3},
      {"made again", Meta(2, 1, {0, 1}), 2},
      {"deleted", Meta(1, 2, {0, 1, 2}, true), 0},
  };
  for (const Case& c : cases) {
    ProducerTopicEntry entry("/apps/s1:t1", Fid());
    EXPECT_TRUE(entry.UpdateTopicMetaEntry(Meta(1, 1, {0, 1, 2}), Factory()).empty());
    const SendBuffers released = entry.UpdateTopicMetaEntry(c.meta, Factory());
    ASSERT_EQ(released.size(), 3u) << c.what;
    for (const SendBufferRef& buffer : released) EXPECT_TRUE(buffer->detached()) << c.what;
    SendBuffers now;
    entry.GetSendBuffersWithRefCount(&now);
    EXPECT_EQ(now.size(), c.left) << c.what;
    for (const SendBufferRef& buffer : now) EXPECT_FALSE(buffer->detached()) << c.what;
  }
}

TEST_F(TopicEntryTest, AnOlderReadOfAnotherEntryChangesNothing) {
  (void)entry_.UpdateTopicMetaEntry(Meta(1, 5, {0, 1, 2, 3}), Factory());
  ProducerTopicEntry older("/apps/s1:t1", Fid());
  (void)older.UpdateTopicMetaEntry(Meta(1, 4, {0, 1}), Factory());
  EXPECT_TRUE(entry_.CopyTopicEntryIfNewer(older, Factory()).empty());
  EXPECT_EQ(entry_.snapshot().numPartitions, 4);

  ProducerTopicEntry newer("/apps/s1:t1", Fid());
  (void)newer.UpdateTopicMetaEntry(Meta(1, 6, {0, 1, 2, 3, 4}), Factory());
  EXPECT_TRUE(entry_.CopyTopicEntryIfNewer(newer, Factory()).empty());
  EXPECT_EQ(entry_.snapshot().numPartitions, 5);
  EXPECT_EQ(entry_.snapshot().updateSeq, 6);
}

TEST_F(TopicEntryTest, ChoosesByIndexWithinTheCount) {
  (void)entry_.UpdateTopicMetaEntry(Meta(1, 1, {0, 1, 2, 3}), Factory());
  const SendBuffers all = Buffers();
  EXPECT_EQ(*entry_.GetSendBufferAtIndexWithRef(2, true, nullptr), all[2]);
  EXPECT_EQ(*entry_.GetSendBufferAtIndexWithRef(6, false, nullptr), all[2]);
  EXPECT_EQ(entry_.GetSendBufferAtIndexWithRef(4, true, nullptr).status(), EINVAL);
  EXPECT_EQ(entry_.GetSendBufferAtIndexWithRef(-1, false, nullptr).status(), EINVAL);

  ProducerTopicEntry empty("/apps/s1:t2", Fid());
  EXPECT_EQ(empty.GetSendBufferAtIndexWithRef(0, false, nullptr).status(), EINVAL);
  EXPECT_EQ(empty.GetSendBufferForStickyRRWithRef().status(), EINVAL);
}

TEST_F(TopicEntryTest, KeylessRecordsStickSixtyFourToAPartition) {
  (void)entry_.UpdateTopicMetaEntry(Meta(1, 1, {0, 1, 2}), Factory());
  const SendBuffers all = Buffers();
  std::vector<size_t> chosen;
  for (int i = 0; i < 64 * 3; ++i) {
    const SendBufferRef buffer = *entry_.GetSendBufferForStickyRRWithRef();
    chosen.push_back(static_cast<size_t>(std::find(all.begin(), all.end(), buffer) - all.begin()));
  }
  // From a random start, runs of 64 that visit every partition in order.
  size_t runs = 0;
  for (size_t i = 1; i < chosen.size(); ++i) {
    if (chosen[i] != chosen[i - 1]) {
      EXPECT_EQ(chosen[i], (chosen[i - 1] + 1) % 3) << i;
      ++runs;
    }
  }
  EXPECT_GE(runs, 2u);
  EXPECT_LE(runs, 3u);
}

TEST_F(TopicEntryTest, ACachingHandleLearnsItsFeed) {
  (void)entry_.UpdateTopicMetaEntry(Meta(1, 1, {10, 11, 12}), Factory());
  QuorelTopicFeed handle("/apps/s1:t1", 8, 2, 1, true);
  ASSERT_OK(entry_.GetSendBufferAtIndexWithRef(1, true, &handle).status());
  EXPECT_EQ(handle.partition(), 11);
  QuorelTopicFeed any("/apps/s1:t1", 8, 2, -1, true);
  ASSERT_OK(entry_.GetSendBufferAtIndexWithRef(5, false, &any).status());
  EXPECT_EQ(any.partition(), -1);
}

TEST_F(TopicEntryTest, IdlePassesCountUntilARecordComes) {
  EXPECT_FALSE(entry_.CountIdlePass(3));
  EXPECT_FALSE(entry_.CountIdlePass(3));
  entry_.MarkUsed();
  EXPECT_FALSE(entry_.CountIdlePass(3));
  EXPECT_FALSE(entry_.CountIdlePass(3));
  EXPECT_FALSE(entry_.CountIdlePass(3));
  EXPECT_TRUE(entry_.CountIdlePass(3));
}

TEST_F(TopicEntryTest, CloseDetachesEveryBuffer) {
  (void)entry_.UpdateTopicMetaEntry(Meta(1, 1, {0, 1}), Factory());
  const SendBuffers released = entry_.Close();
  ASSERT_EQ(released.size(), 2u);
  for (const SendBufferRef& buffer : released) EXPECT_TRUE(buffer->detached());
  EXPECT_TRUE(Buffers().empty());
  EXPECT_TRUE(entry_.closed());
  // A refresh that still held it makes nothing.
  made_.clear();
  EXPECT_TRUE(entry_.UpdateTopicMetaEntry(Meta(1, 2, {0, 1, 2}), Factory()).empty());
  EXPECT_TRUE(made_.empty());
  EXPECT_TRUE(Buffers().empty());
}

}  // namespace
}  // namespace vorn::fs
