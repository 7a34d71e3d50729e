// The result of a poll: the limits that stop it, its data buffer, and the two encodings.

#include "streams/consumer/result_set.h"

#include <gmock/gmock.h>

#include "consumer_fixture.h"
#include "streams/consumer/feed_buffer.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using Limits = ListenerResultSet::Limits;
using testing::ElementsAre;

// Builds poll results by hand and checks what is kept, refused and handed out. A test makes a set
// with chosen limits, gets a partition's result from FeedOf, feeds it messages through AddMessage,
// then reads them back through the set, through the Java number list or through the record of a
// OneMessageListenerResultSet. Results hold their partition's FeedBuffer, so the tests watch
// holds() to see when it is let go. A one-message set belongs to its record once handed out, and
// DestroyRecord on that record either frees the set or parks it for reuse.
class ResultSetTest : public test::ConsumerTest {
 protected:
  // LookupOrCreateFeed wants the consumer's lock as an argument. It is held for the lookup only,
  // so the AddMessage calls that follow run without it.
  ListenerResultSetFeed* FeedOf(ListenerResultSet& set, const std::shared_ptr<FeedBuffer>& feed) {
    MutexLock lock(consumer_.lock());
    return set.LookupOrCreateFeed(lock, feed->topic_feed(), feed);
  }
  // The message only views its strings, so they must live until AddMessage returns; a temporary
  // passed within the same call does. The timestamp is left at its default, which the Java
  // encoding below shows as 0.
  static ListenerResultSet::Message Of(std::string_view value, int64_t offset = 0,
                                       std::string_view producer = {}) {
    return {.value = value, .producer = producer, .offset = offset, .timestampType = 3};
  }

  std::shared_ptr<FeedBuffer> feed0_ = NewFeed(0, 0);
  std::shared_ptr<FeedBuffer> feed1_ = NewFeed(1, 0);
};

TEST_F(ResultSetTest, ByteLimitsStopThePartitionOrTheWholeSet) {
  const std::string big(200, 'b');
  // A first message larger than the set's limit is taken, alone.
  {
    ListenerResultSet set({.maxBytes = 100}, consumer_);
    ListenerResultSetFeed* feed = FeedOf(set, feed0_);
    bool full = false;
    EXPECT_EQ(set.AddMessage(*feed, Of(big), &full), 0);
    EXPECT_TRUE(full);
    // Cleared so that the next call has to raise the flag itself when it refuses.
    full = false;
    EXPECT_EQ(set.AddMessage(*feed, Of("x"), &full), ENOSPC);
    EXPECT_TRUE(full);
  }
  // With a small minimum, the set stops before 128 KiB of data.
  {
    ListenerResultSet set({.minBytes = 1}, consumer_);
    ListenerResultSetFeed* feed = FeedOf(set, feed0_);
    const std::string chunk(100000, 'c');
    bool full = false;
    // One chunk of 100000 bytes is below 131072 and fits; a second would make 200000, so it is
    // refused and the set is full.
    EXPECT_EQ(set.AddMessage(*feed, Of(chunk), &full), 0);
    EXPECT_EQ(set.AddMessage(*feed, Of(chunk), &full), ENOSPC);
    EXPECT_TRUE(full);
  }
  // A full partition refuses; another still takes its messages.
  {
    ListenerResultSet set({.maxPartitionBytes = 150}, consumer_);
    ListenerResultSetFeed* first = FeedOf(set, feed0_);
    ListenerResultSetFeed* second = FeedOf(set, feed1_);
    EXPECT_EQ(FeedOf(set, feed0_), first) << "one result per partition";
    bool full = false;
    EXPECT_EQ(set.AddMessage(*first, Of(std::string(100, 'a')), &full), 0);
    // 100 + 100 is over this partition's 150, yet `full` stays false: only the partition is
    // finished, and the poll may go on filling others.
    EXPECT_EQ(set.AddMessage(*first, Of(std::string(100, 'a')), &full), ENOSPC);
    EXPECT_FALSE(full);
    EXPECT_EQ(set.AddMessage(*second, Of(std::string(100, 'a')), &full), 0);
    EXPECT_EQ(set.numMessages(), 2u);
  }
  // The message limit.
  ListenerResultSet set({.maxMessages = 1}, consumer_);
  ListenerResultSetFeed* feed = FeedOf(set, feed0_);
  bool full = false;
  // An empty set with room left is worth waiting for; after one message the limit of 1 is reached
  // and the same call answers false.
  EXPECT_TRUE(set.ShouldWaitForMoreRows(false));
  EXPECT_EQ(set.AddMessage(*feed, Of("a"), &full), 0);
  EXPECT_TRUE(set.HasExceededFetchMaxMsgs());
  EXPECT_FALSE(set.ShouldWaitForMoreRows(false));
  EXPECT_EQ(set.AddMessage(*feed, Of("b"), &full), ENOSPC);
  EXPECT_TRUE(full);
}

TEST_F(ResultSetTest, PartitionsWithAnErrorAreHandedOutExceptForStaleOnes) {
  ListenerResultSet set({}, consumer_);
  FeedOf(set, feed0_)->set_error(EACCES);
  FeedOf(set, feed1_)->set_error(ESTALE);
  FeedOf(set, NewFeed(2, 0));  // Nothing at all.
  const std::vector<ListenerResultSetFeed*> out = set.HandedOutFeeds();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->error(), EACCES);
  EXPECT_EQ(out[0]->numMessages(), 0u);
  // The two errors make the 2, the stale one included though it is not handed out; the partition
  // with nothing adds none.
  EXPECT_EQ(set.numMessages(), 2u) << "an error counts as a message";
}

TEST_F(ResultSetTest, AMessageBeyondWhatThirtyTwoBitOffsetsReachIsRefusedWithEnomem) {
  // Only its size is looked at: it is refused before a byte of it is read.
  const char byte = 'x';
  // The view claims 2147483648 bytes, one more than a signed 32-bit number can hold, over a single
  // real byte. Any copy made before the size check would run out of bounds.
  const std::string_view huge(&byte, size_t{1} << 31);
  ListenerResultSet set({}, consumer_);
  bool full = false;
  EXPECT_EQ(set.AddMessage(*FeedOf(set, feed0_), Of(huge), &full), ENOMEM);
  EXPECT_EQ(set.numMessages(), 0u);
  // The refusal leaves the set usable: a small message for the same partition still goes in.
  EXPECT_EQ(set.AddMessage(*FeedOf(set, feed0_), Of("a"), &full), 0);
}

TEST_F(ResultSetTest, APartitionThatMovesAfterMessagesWereTakenHandsThemOut) {
  ListenerResultSet set({}, consumer_);
  ListenerResultSetFeed* feed = FeedOf(set, feed0_);
  bool full = false;
  ASSERT_EQ(set.AddMessage(*feed, Of("a"), &full), 0);
  feed->set_error(ESTALE);
  const std::vector<ListenerResultSetFeed*> out = set.HandedOutFeeds();
  ASSERT_EQ(out.size(), 1u);
  // Messages already taken win over the stale mark: the error reads 0, and the count stays 1
  // instead of adding one for the error.
  EXPECT_EQ(out[0]->error(), 0);
  EXPECT_EQ(out[0]->numMessages(), 1u);
  EXPECT_EQ(set.numMessages(), 1u);

  // Allocated bare because the record takes the set over; DestroyRecord at the end frees it.
  auto* one = new OneMessageListenerResultSet({}, consumer_);
  ListenerResultSetFeed* current = FeedOf(*one, feed1_);
  ASSERT_EQ(one->AddMessage(*current, Of("b"), &full), 0);
  current->set_error(ESTALE);
  const std::vector<ListenerResultSetFeed*> record = one->EncodeCResultSet();
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0]->numMessages(), 1u);
  ListenerResultSet::DestroyRecord(record[0]);
}

TEST_F(ResultSetTest, ACRoadSetWhoseRecordIsDestroyedWaitsEmptyForTheNextPoll) {
  OneMessageListenerResultSet::SparePlace spare = nullptr;
  auto* set = new OneMessageListenerResultSet({}, consumer_, &spare);
  bool full = false;
  // A message past the inline area, with a header, so that the set grows.
  const std::string big(5000, 'b');
  const MessageRow::Header headers[] = {{"h", "hv"}};
  ASSERT_EQ(
      set->AddMessage(*FeedOf(*set, feed0_),
                      {.value = big, .offset = 4, .timestampType = 3, .headers = headers}, &full),
      0);
  ListenerResultSetFeed* record = set->HandOut();
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(QuorelMagic::Is(record, QuorelMagic::kConsumerRecord));
  ListenerResultSet::DestroyRecord(record);
  EXPECT_FALSE(QuorelMagic::Is(record, QuorelMagic::kConsumerRecord))
      << "a destroyed record is refused while its set waits";
  // Parking must drop the hold, or an idle set would keep alive a partition that the consumer no
  // longer reads.
  EXPECT_EQ(feed0_->holds(), 0) << "the waiting set holds no feed buffer";
  ASSERT_EQ(spare.load(), set);

  // Taking the spare empties the place and gives the caller ownership, so one set cannot serve two
  // polls.
  std::unique_ptr<OneMessageListenerResultSet> again =
      OneMessageListenerResultSet::TakeSpare(spare);
  ASSERT_EQ(again.get(), set);
  EXPECT_EQ(spare.load(), nullptr);
  EXPECT_EQ(again->HandOut(), nullptr) << "nothing is left of the last poll";
  EXPECT_EQ(again->numMessages(), 0u);
  EXPECT_TRUE(again->data().empty());
  // A different partition from the last poll's, so that anything left over from feed0_ would show
  // in the checks below.
  ListenerResultSetFeed* feed = FeedOf(*again, feed1_);
  EXPECT_EQ(feed->numMessages(), 0u);
  EXPECT_EQ(feed->error(), 0);
  ASSERT_EQ(again->AddMessage(*feed, Of("small", 9), &full), 0);
  record = again->HandOut();
  ASSERT_EQ(record, feed);
  uint32_t length = 0;
  const char* value = record->GetMsgValue(0, &length);
  EXPECT_EQ(std::string_view(value, length), "small");
  EXPECT_EQ(record->GetMsgOffset(0), 9);
  // The previous message in this set had one header; the reused slot must not still report it.
  EXPECT_EQ(record->Message(0)->numHeaders, 0);
  EXPECT_EQ(&record->topicFeed(), &feed1_->topic_feed());

  // A set that finds its place taken goes.
  auto* other = new OneMessageListenerResultSet({}, consumer_, &spare);
  OneMessageListenerResultSet::Recycle(std::unique_ptr<OneMessageListenerResultSet>(other));
  ASSERT_EQ(spare.load(), other);
  (void)again.release();
  // The unique_ptr let go first because destroying the record disposes of its set; keeping both
  // would free it twice. The place already holds `other`, so this set is deleted and its hold on
  // feed1_ ends.
  ListenerResultSet::DestroyRecord(record);
  EXPECT_EQ(spare.load(), other);
  EXPECT_EQ(feed1_->holds(), 0);
  // The place is emptied and its set deleted by hand, since no record was handed out to do it.
  delete spare.exchange(nullptr);
}

TEST_F(ResultSetTest, TheJavaEncodingListsPartitionsMessagesAndHeaders) {
  ListenerResultSet set({}, consumer_);
  ListenerResultSetFeed* feed = FeedOf(set, feed0_);
  const MessageRow::Header headers[] = {{"h", "hv"}, {"e", ""}};
  bool full = false;
  ASSERT_EQ(set.AddMessage(*feed,
                           {.key = "k",
                            .value = "v1",
                            .producer = "p",
                            .offset = 7,
                            .timestamp = 99,
                            .timestampType = 2,
                            .headers = headers},
                           &full),
            0);
  ASSERT_EQ(set.AddMessage(*feed, Of("v2", 8, "p"), &full), 0);
  std::vector<int64_t> numbers;
  ASSERT_OK(set.EncodeJavaResultSet(&numbers));
  // The data: k v1 p\0 h hv e, then v2 (its producer stored once), then the names.
  EXPECT_EQ(set.data(), std::string_view("kv1p\0hhvev2/apps/s1t", 20));
  // Strings are given as length, then position in the data: 8, 11 is "/apps/s1" and 1, 19 is "t".
  // The closing 2 counts the messages.
  EXPECT_THAT(numbers, ElementsAre(8, 11, 1, 19, 0, 0, 2,           // the partition
                                   7, 99, 2, 1, 0, 2, 1, 1, 3, 2,   // message 7
                                   1, 5, 2, 6, 1, 8, 0, 0,          // its headers
                                   8, 0, 3, 0, 0, 2, 9, 1, 3, 0));  // message 8
  EXPECT_EQ(feed->GetMsgProducer(1), "p");
}

TEST_F(ResultSetTest, TheCRoadHandsOutOneMessageAndFreesTheSetWithItsLastRecord) {
  auto* set = new OneMessageListenerResultSet({}, consumer_);
  ListenerResultSetFeed* empty = FeedOf(*set, feed0_);
  int32_t type = 0;
  // With no message at index 0 the getters answer defaults instead of reading a row.
  EXPECT_EQ(empty->GetMsgTimestamp(0, &type), -1);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(empty->GetMsgOffset(0), 0);
  EXPECT_EQ(empty->GetMsgEnclRowNumMsgs(0), 0);
  EXPECT_EQ(feed0_->holds(), 1);

  // Another partition before the first message: the feed is made anew for it.
  ListenerResultSetFeed* feed = FeedOf(*set, feed1_);
  // This kind of set has one partition result, so the hold moves from feed0_ to feed1_; `empty` is
  // not used from here on.
  EXPECT_EQ(feed0_->holds(), 0);
  EXPECT_EQ(feed1_->holds(), 1);
  bool full = false;
  ASSERT_EQ(set->AddMessage(*feed, Of("value", 3, "ignored"), &full), 0);
  // One message ends the poll although the limits were left at their defaults.
  EXPECT_TRUE(set->HasExceededFetchMaxMsgs());
  uint32_t length = 0;
  const char* value = feed->GetMsgValue(0, &length);
  EXPECT_EQ(std::string_view(value, length), "value");
  EXPECT_EQ(feed->GetMsgKey(0, &length), nullptr);
  EXPECT_EQ(feed->GetMsgProducer(0), "") << "the C road keeps no producers";
  const std::vector<ListenerResultSetFeed*> records = set->EncodeCResultSet();
  // The record is the partition's result itself, not a copy, so pointers read from it last only
  // until DestroyRecord.
  ASSERT_THAT(records, ElementsAre(feed));
  EXPECT_TRUE(QuorelMagic::Is(records[0], QuorelMagic::kConsumerRecord));
  ListenerResultSet::DestroyRecord(records[0]);
  EXPECT_EQ(feed1_->holds(), 0) << "the set went with its record";
}

TEST_F(ResultSetTest, AResultThatOutlivesItsPartitionsSubscriptionTakesItAlong) {
  Plant(0, 0, {"a"});
  std::shared_ptr<FeedBuffer> gone = NewFeed(0, 0);
  ASSERT_OK(gone->InitNewScanner());
  bool refill = false;
  int bytes = 0;
  // Fetching first gives the scanner memory to return, which the last check counts.
  ASSERT_EQ(gone->scanner()->FetchData(&refill, &bytes), 0);
  const std::weak_ptr<FeedBuffer> watched = gone;
  {
    ListenerResultSet set({}, consumer_);
    FeedOf(set, gone);
    gone->subscribed_ = false;
    gone.reset();  // The subscription let go; the result holds the partition.
    EXPECT_FALSE(watched.expired());
  }
  // Leaving the block destroyed the set, and with it the last reference to the partition.
  EXPECT_TRUE(watched.expired());
  EXPECT_GT(consumer_.released, 0) << "its scanner's memory came back";
}

}  // namespace
}  // namespace vorn::fs
