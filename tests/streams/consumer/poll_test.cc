// A consumer's poll over partitions that a fetcher filled from the stand-in: what a poll hands out
// and in which turn, how partition errors are reported, and how a wake-up ends a poll.

#include "streams/consumer/poll.h"

#include <gmock/gmock.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "consumer_fixture.h"
#include "standin/streams/message_fetch.h"
#include "standin/streams/planted_rows.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/message_fetcher.h"
#include "streams/consumer/result_set.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/stream_requests.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;

class PollTest : public test::ConsumerTest {
 protected:
  PollTest() {
    MakeTopic("t", 4);
    QuorelConfig config;
    config.fetchmaxwaitms = 60000;
    config.negativeoffsetoneof = true;
    listener_ = test::MakeListener(config);
    // A changed subscription makes the next zero-time-out poll return at once; these read on.
    listener_->subscriptionChanged_ = false;
    const Fid tablet = cluster_.tables().Tablets(stream_fid_)[0].fid;
    EXPECT_OK(streams().WithStream("/apps/s1", true, [&](QuorelStreamInfo& stream) {
      VORN_ASSIGN(RpcBinding * binding, GetMasterServerId(stream.client(), tablet));
      bindings_ = {binding};
      client_ = &stream.client();
      return Status::Ok();
    }));
    // The consumer's fetcher of the server, which the poll tells of partitions it may fetch again.
    auto fetcher = std::make_unique<MessageFetcher>(consumer_, bindings_, *client_);
    fetcher_ = fetcher.get();
    listener_->fetcherMap_[{.client = client_, .bindings = bindings_}] = std::move(fetcher);
  }

  // Partitions read from `start`, on the fetcher and in the consumer's map.
  std::vector<std::shared_ptr<FeedBuffer>> AddFeeds(std::vector<int> partitions,
                                                    int64_t start = 0) {
    std::vector<std::shared_ptr<FeedBuffer>> made;
    for (const int p : partitions) {
      made.push_back(NewFeed(p, start));
      made.back()->bindings_ = bindings_;
      made.back()->topic_feed().Normalize();
      made.back()->topic_feed().PopulateHashCode();
      const MutexLock lock(listener_->lock_);
      listener_->feedMap_[&made.back()->topic_feed()] = made.back();
      fetcher_->AddFeed(made.back());
    }
    return made;
  }

  // One main fetch; the partitions that received rows join the poll's queue in their order.
  void Fetch() {
    {
      MutexLock lock(consumer_.lock());
      fetcher_->PopulateFetcherWorkItem(lock, fetcher_->mainWorkItem());
    }
    fetcher_->FetchMessagesForWI(fetcher_->mainWorkItem());
    MutexLock lock(listener_->lock_);
    for (const std::shared_ptr<FeedBuffer>& feed : consumer_.has_data) {
      feed->inHasDataList_ = false;
      listener_->poller().AddFeedToHasDataList(feed);
    }
    consumer_.has_data.clear();
  }

  std::unique_ptr<ListenerResultSet> NewSet(ListenerResultSet::Limits limits = {}) {
    return std::make_unique<ListenerResultSet>(limits, consumer_);
  }

  // "partition:offset" of every message, and "partition!error" of every error, of a poll.
  static std::vector<std::string> Got(const ListenerResultSet& set) {
    std::vector<std::string> got;
    for (ListenerResultSetFeed* feed : set.HandedOutFeeds()) {
      const int p = feed->topicFeed().partition();
      if (feed->error() != 0)
        got.push_back(std::to_string(p) + "!" + std::to_string(feed->error()));
      for (uint32_t i = 0; i < feed->numMessages(); ++i) {
        got.push_back(std::to_string(p) + ":" + std::to_string(feed->GetMsgOffset(i)));
      }
    }
    std::sort(got.begin(), got.end());
    return got;
  }

  std::vector<int> Queue() {
    const MutexLock lock(listener_->lock_);
    std::vector<int> queued;
    for (const auto& feed : listener_->hasData_) queued.push_back(feed->topic_feed().partition());
    return queued;
  }

  Poller& poller() { return listener_->poller(); }

  test::ListenerPtr listener_;
  std::vector<RpcBinding*> bindings_;
  VorClient* client_ = nullptr;
  MessageFetcher* fetcher_ = nullptr;
};

TEST_F(PollTest, APollHandsOutFromTheStartOffsetAndResumesAFullSetWhereItStopped) {
  Plant(0, 64, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
  Plant(1, 0, {"x", "y"});
  std::vector<std::shared_ptr<FeedBuffer>> feeds = AddFeeds({0}, 70);
  std::vector<std::shared_ptr<FeedBuffer>> more = AddFeeds({1}, 0);
  Fetch();
  std::unique_ptr<ListenerResultSet> first = NewSet({.maxMessages = 3});
  EXPECT_EQ(poller().Poll(*first, 0), 0);
  EXPECT_THAT(Got(*first), ElementsAre("0:70", "0:71", "0:72"));
  EXPECT_EQ(feeds[0]->lastReadOff_, 72);
  std::unique_ptr<ListenerResultSet> second = NewSet({.maxMessages = 3});
  EXPECT_EQ(poller().Poll(*second, 0), 0);
  // The refused record comes first, then the other partition has its turn.
  EXPECT_THAT(Got(*second), ElementsAre("0:73", "1:0", "1:1"));
  std::unique_ptr<ListenerResultSet> third = NewSet();
  EXPECT_EQ(poller().Poll(*third, 0), 0);
  EXPECT_THAT(Got(*third), ElementsAre());
}

// A partition whose scanner is full waits for a poll to make room. One that takes a message at a
// time may still hold rows when a buffer is used up: its fetcher is told as soon as there is room,
// so that the next rows are on their way before the partition runs dry.
TEST_F(PollTest, APollThatUsesUpABufferLetsThePartitionFetchAgainBeforeItRunsDry) {
  // Rows of four records of 12 KiB: one fetch of at most 64 KiB brings one or two of them.
  const std::string value(12288, 'v');
  for (int64_t row = 0; row < 4; ++row) Plant(0, 4 * row, {value, value, value, value});
  std::vector<std::shared_ptr<FeedBuffer>> feeds = AddFeeds({0});
  const auto active = [&] {
    const MutexLock lock(listener_->lock_);
    return feeds[0]->listType_ == FeedBuffer::FeedsListTypeActive;
  };
  for (int fetch = 0; fetch < 4 && active(); ++fetch) Fetch();
  ASSERT_FALSE(active());  // The scanner holds all it may.

  int polls = 0;
  const auto freed = [&] {
    const MutexLock lock(listener_->lock_);
    return !listener_->freedBuffers_.empty();
  };
  while (!freed() && polls < 16) {
    std::unique_ptr<ListenerResultSet> set = NewSet({.maxMessages = 1});
    EXPECT_EQ(poller().Poll(*set, 0), 0);
    EXPECT_EQ(set->numMessages(), 1U);
    ++polls;
  }
  ASSERT_TRUE(freed());
  EXPECT_TRUE(active());
  ASSERT_TRUE(feeds[0]->scanner()->TryLock());
  const Scanner::Fill fill = feeds[0]->scanner()->fill();
  feeds[0]->scanner()->Unlock();
  EXPECT_TRUE(fill.unread_rows);
}

TEST_F(PollTest, ACompactedRowHandsOutTheOffsetsItKept) {
  ASSERT_OK(standin::PlantRow(cluster_.tables(), stream_fid_,
                              {.topic = "t",
                               .messages = {{.value = "a", .key = "k1"},
                                            {.value = "b", .offset_delta = 2},
                                            {.value = "c", .offset_delta = 5}}}));
  Plant(0, 8, {"d"});
  AddFeeds({0}, 1);
  Fetch();
  std::unique_ptr<ListenerResultSet> set = NewSet();
  EXPECT_EQ(poller().Poll(*set, 0), 0);
  // Offset 0 lies before the start; the row spans 8 offsets, so the next row is at 8.
  EXPECT_THAT(Got(*set), ElementsAre("0:3", "0:7", "0:8"));
}

TEST_F(PollTest, ACorruptPartitionReportsOnEveryPollWithoutStarvingTheOthers) {
  cluster_.tables().PutRow(stream_fid_, Key("t", 0, 0), "not a document");
  Plant(1, 0, {"a", "b"});
  Plant(2, 0, {"c"});
  std::vector<std::shared_ptr<FeedBuffer>> feeds = AddFeeds({0, 1, 2});
  Fetch();
  ASSERT_THAT(Queue(), ElementsAre(0, 1, 2));
  std::unique_ptr<ListenerResultSet> first = NewSet();
  EXPECT_EQ(poller().Poll(*first, 0), 0);
  EXPECT_THAT(Got(*first), ElementsAre("0!22", "1:0", "1:1", "2:0"));
  // The partition reads again from its next unread offset, and meets the row again.
  EXPECT_THAT(Queue(), ElementsAre(0));
  EXPECT_EQ(feeds[0]->startOffset_, 0);
  Plant(1, 2, {"d"});
  Fetch();
  std::unique_ptr<ListenerResultSet> second = NewSet();
  EXPECT_EQ(poller().Poll(*second, 0), 0);
  EXPECT_THAT(Got(*second), ElementsAre("0!22", "1:2"));
}

// A failed fetch's retry writes into the partition's scanner and counts what it keeps against the
// fetch's memory: a poll that meets the partition's error meanwhile leaves the scanner alone and
// starts it again only once the retry is over.
TEST_F(PollTest, APollRestartsNoScannerThatAFailedFetchsRetryStillWritesInto) {
  cluster_.tables().PutRow(stream_fid_, Key("t", 0, 0), "not a document");
  std::vector<std::shared_ptr<FeedBuffer>> feeds = AddFeeds({0});
  Fetch();
  std::string_view prefix;
  const std::string key = Key("t", 0, 0);
  ASSERT_TRUE(QuorelKeyFormat::DecodeSeqPrefix(key, nullptr, nullptr, nullptr, &prefix));
  stream_service().message_fetch().FailPartition(std::string(prefix), EIO);
  {
    const MutexLock lock(consumer_.lock());
    fetcher_->ActivateAndAddToActiveFeeds(feeds[0]);
  }
  Fetch();
  ASSERT_EQ(consumer_.retried.size(), 1u);  // The fixture's consumer holds the retry back.
  const std::shared_ptr<Scanner> retried = feeds[0]->scanner();

  std::unique_ptr<ListenerResultSet> during = NewSet();
  EXPECT_EQ(poller().Poll(*during, 0), 0);
  EXPECT_THAT(Got(*during), ElementsAre("0!22"));
  EXPECT_TRUE(feeds[0]->scanner() == retried) << "restarted under the retry";

  // The retry is over: the next poll that meets the error starts the scanner again.
  {
    const MutexLock lock(consumer_.lock());
    fetcher_->RemoveFeedFromInFilling(*feeds[0]);
  }
  consumer_.retried.clear();
  std::unique_ptr<ListenerResultSet> after = NewSet();
  EXPECT_EQ(poller().Poll(*after, 0), 0);
  EXPECT_THAT(Got(*after), ElementsAre("0!22"));
  EXPECT_FALSE(feeds[0]->scanner() == retried) << "not restarted after the retry";
}

TEST_F(PollTest, ADrainedPartitionYieldsOneEndOfPartitionRecord) {
  Plant(0, 0, {"a", "b"});
  AddFeeds({0});
  Fetch();
  Fetch();  // Finds nothing more: the scanner has seen an empty scan behind its unread rows.
  std::unique_ptr<ListenerResultSet> rows = NewSet();
  EXPECT_EQ(poller().Poll(*rows, 0), 0);
  EXPECT_THAT(Got(*rows), ElementsAre("0:0", "0:1"));
  std::unique_ptr<ListenerResultSet> end = NewSet();
  EXPECT_EQ(poller().Poll(*end, 0), 0);
  EXPECT_THAT(Got(*end), ElementsAre("0:-1001"));
  std::unique_ptr<ListenerResultSet> after = NewSet();
  EXPECT_EQ(poller().Poll(*after, 0), 0);
  EXPECT_THAT(Got(*after), ElementsAre());
}

TEST_F(PollTest, AWakeUpEndsOnlyAPollThatTookNothing) {
  Plant(0, 0, {"a"});
  AddFeeds({0});
  poller().Wakeup();
  std::unique_ptr<ListenerResultSet> woken = NewSet();
  EXPECT_EQ(poller().Poll(*woken, 10000), EINTR);
  EXPECT_THAT(Got(*woken), ElementsAre());
  Fetch();

  // A poll that holds a record and waits for more is woken: it returns the record with 0.
  std::unique_ptr<ListenerResultSet> held = NewSet({.minBytes = 1 << 20});
  std::thread waker([&] {
    for (;;) {
      {
        const MutexLock lock(listener_->lock_);
        if (held->numMessages() > 0) break;
      }
      std::this_thread::yield();
    }
    poller().Wakeup();
  });
  EXPECT_EQ(poller().Poll(*held, 60000), 0);
  waker.join();
  EXPECT_THAT(Got(*held), ElementsAre("0:0"));
  // The wake-up stays for the next poll.
  std::unique_ptr<ListenerResultSet> next = NewSet();
  EXPECT_EQ(poller().Poll(*next, 10000), EINTR);
}

// Processor time of the calling thread.
std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST_F(PollTest, APollWokenAheadOfRowsWatchesOnceThenSleepsUntilTheyComeOrItsTimeOut) {
  using namespace std::chrono_literals;
  Plant(0, 0, {"a"});
  AddFeeds({0});
  {
    // The rows are in their scanner, but their partition not yet queued for the poll.
    MutexLock lock(consumer_.lock());
    fetcher_->PopulateFetcherWorkItem(lock, fetcher_->mainWorkItem());
  }
  fetcher_->FetchMessagesForWI(fetcher_->mainWorkItem());
  ASSERT_EQ(consumer_.has_data.size(), 1u);

  // A fetcher heralds the rows and queues them long after the poll's watch ended: the poll sleeps
  // meanwhile, and their arrival wakes it.
  std::thread late([&] {
    {
      const MutexLock lock(listener_->lock_);
      listener_->RowsArriving();
    }
    std::this_thread::sleep_for(300ms);
    const MutexLock lock(listener_->lock_);
    consumer_.has_data.front()->inHasDataList_ = false;
    listener_->poller().AddFeedToHasDataList(consumer_.has_data.front());
    listener_->RowsArrived();
    listener_->BroadcastPoll();
  });
  std::unique_ptr<ListenerResultSet> set = NewSet();
  std::chrono::nanoseconds cpu = ThreadCpuTime();
  EXPECT_EQ(poller().Poll(*set, 60000), 0);
  cpu = ThreadCpuTime() - cpu;
  late.join();
  consumer_.has_data.clear();
  EXPECT_THAT(Got(*set), ElementsAre("0:0"));
  EXPECT_LT(cpu, 100ms) << "the poll watched for more than one wake-up";

  // Rows heralded and never queued: the poll keeps to its time-out, asleep after one watch.
  {
    const MutexLock lock(listener_->lock_);
    listener_->RowsArriving();
    listener_->BroadcastPoll();
  }
  std::atomic<bool> returned = false;
  std::thread timer([&] {
    std::this_thread::sleep_for(300ms);
    clock_.Advance(499ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned) << "the poll ended before its time-out";
    clock_.Advance(1ms);
  });
  std::unique_ptr<ListenerResultSet> empty = NewSet();
  cpu = ThreadCpuTime();
  EXPECT_EQ(poller().Poll(*empty, 500), 0);
  cpu = ThreadCpuTime() - cpu;
  returned = true;
  timer.join();
  EXPECT_THAT(Got(*empty), ElementsAre());
  EXPECT_LT(cpu, 100ms) << "the poll watched for more than one wake-up";
  const MutexLock lock(listener_->lock_);
  listener_->RowsArrived();
}

TEST_F(PollTest, TheErrorListReportsEndsAndAccessErrorsUpToItsLimit) {
  std::vector<std::shared_ptr<FeedBuffer>> feeds = AddFeeds({0, 1});
  {
    const MutexLock lock(listener_->lock_);
    poller().AddToFeedWithErrorList(*feeds[1], EACCES);
    poller().AddToFeedWithErrorList(*feeds[1], EIO);  // Not one this list keeps.
    for (int i = 0; i < 100; ++i) poller().AddToFeedWithErrorList(*feeds[0], -1);
    EXPECT_EQ(listener_->feedsWithError_.size(), 100u);
  }
  std::unique_ptr<ListenerResultSet> set = NewSet();
  EXPECT_EQ(poller().Poll(*set, 0), 0);
  const std::vector<std::string> got = Got(*set);
  EXPECT_EQ(std::count(got.begin(), got.end(), "0:-1001"), 99);
  EXPECT_EQ(std::count(got.begin(), got.end(), "1!13"), 1);
  EXPECT_TRUE(listener_->feedsWithError_.empty());
}

TEST_F(PollTest, AClosedConsumerRefusesPolls) {
  {
    const MutexLock lock(listener_->lock_);
    listener_->closed_ = true;
  }
  std::unique_ptr<ListenerResultSet> set = NewSet();
  EXPECT_EQ(poller().Poll(*set, 0), EINVAL);
  // Hand the consumer back open, so that its real close ends its threads.
  const MutexLock lock(listener_->lock_);
  listener_->closed_ = false;
}

}  // namespace
}  // namespace vorn::fs
