// The message fetcher against the stand-in's streams service: what a request asks, how the reply
// reaches the partitions' scanners and lists, and what a failure does.

#include "streams/consumer/message_fetcher.h"

#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "base/compressor.h"
#include "consumer_fixture.h"
#include "proto/dbserver.pb.h"
#include "standin/net/held_replies.h"
#include "standin/streams/message_fetch.h"
#include "standin/streams/planted_rows.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/fetched_row.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/stream_requests.h"
#include "support/status_matchers.h"
#include "table/core/table_client.h"
#include "table/core/tablet_locator.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

using standin::StreamCall;
using testing::ElementsAre;
using testing::UnorderedElementsAre;
using WorkItem = MessageFetcher::FetcherWorkItem;

class MessageFetcherTest : public test::ConsumerTest {
 protected:
  MessageFetcherTest() {
    const Fid tablet = cluster_.tables().Tablets(stream_fid_)[0].fid;
    EXPECT_OK(streams().WithStream("/apps/s1", true, [&](QuorelStreamInfo& stream) {
      VORN_ASSIGN(RpcBinding * binding, GetMasterServerId(stream.client(), tablet));
      fetcher_ = std::make_unique<MessageFetcher>(consumer_, std::vector<RpcBinding*>{binding},
                                                  stream.client());
      client_ = &stream.client();
      binding_ = binding;
      return Status::Ok();
    }));
  }

  // Partitions 0 to n - 1 read from offset 0, on the fetcher.
  void AddFeeds(int n, std::optional<int64_t> start = 0) {
    for (int p = 0; p < n; ++p) {
      feeds_.push_back(NewFeed(p, start));
      const MutexLock lock(consumer_.lock());
      fetcher_->AddFeed(feeds_.back());
    }
  }

  // One fetch of the work item, filled from the active list.
  void Fetch(WorkItem& item) {
    {
      MutexLock lock(consumer_.lock());
      fetcher_->PopulateFetcherWorkItem(lock, item);
    }
    fetcher_->FetchMessagesForWI(item);
  }

  // Runs `each` on every row that the partition's scanner holds, in order, as a poll takes them.
  static void ForEachRow(FeedBuffer& feed, const std::function<void(const ScannedRow&)>& each) {
    GivenUpBuffers given_up;
    for (;;) {
      ScannedRow* row = nullptr;
      int freed = 0;
      EXPECT_EQ(feed.scanner()->GetRowFromBuffer(&row, &freed, &given_up), 0);
      if (row == nullptr) return;
      each(*row);
      feed.scanner()->AdvanceRow();
    }
  }

  // The offsets and values of the messages that the partition's scanner holds.
  static std::vector<std::string> Values(FeedBuffer& feed) {
    std::vector<std::string> values;
    ForEachRow(feed, [&](const ScannedRow& row) {
      EXPECT_EQ(row.decoder_result, 0);
      const FetchedRow* fetched = FeedRowDecoder::RowOf(row);
      if (fetched == nullptr) return;
      for (size_t i = 0; i < fetched->messages.size(); ++i) {
        values.push_back(std::to_string(fetched->OffsetOf(i)) + ":" +
                         std::string(fetched->messages[i].value));
      }
    });
    return values;
  }

  // The decoder's result of each row, and whether it left a decoded row.
  static std::vector<std::pair<int, bool>> Results(FeedBuffer& feed) {
    std::vector<std::pair<int, bool>> results;
    ForEachRow(feed, [&](const ScannedRow& row) {
      results.emplace_back(row.decoder_result, FeedRowDecoder::RowOf(row) != nullptr);
    });
    return results;
  }

  // The stand-in answers each scan of the partition with `error`.
  void FailPartition(int partition, int error) {
    std::string_view prefix;
    const std::string key = Key("t", partition, 0);
    ASSERT_TRUE(QuorelKeyFormat::DecodeSeqPrefix(key, nullptr, nullptr, nullptr, &prefix));
    stream_service().message_fetch().FailPartition(std::string(prefix), error);
  }

  std::vector<int> Partitions(const std::list<std::shared_ptr<FeedBuffer>>& list) {
    std::vector<int> partitions;
    for (const auto& feed : list) partitions.push_back(feed->topic_feed().partition());
    return partitions;
  }

  std::unique_ptr<MessageFetcher> fetcher_;
  VorClient* client_ = nullptr;  // The fetcher's, for calls of its own.
  RpcBinding* binding_ = nullptr;
  std::vector<std::shared_ptr<FeedBuffer>> feeds_;
};

TEST_F(MessageFetcherTest, OneMainFetchReadsEveryActivePartitionIntoItsScanner) {
  Plant(0, 0, {"a", "b"});
  Plant(0, 2, {"c"});
  Plant(2, 0, {"x"});
  AddFeeds(3);
  EXPECT_THAT(Partitions(fetcher_->activeFeeds()), ElementsAre(0, 1, 2));
  Fetch(fetcher_->mainWorkItem());

  const MessageFetchRequest sent =
      log().Last(StreamCall(MessageFetchProc)).As<MessageFetchRequest>();
  EXPECT_EQ(sent.requests_size(), 3);
  EXPECT_TRUE(sent.waitfordata());
  EXPECT_TRUE(sent.mainrequest());
  EXPECT_EQ(sent.maxbytes(), 262144u);
  EXPECT_EQ(sent.listenerid(), "L1");
  EXPECT_EQ(sent.fetchseq(), 4u) << "three activations, plus one";
  EXPECT_TRUE(sent.has_creds());
  for (const ScanRequest& scan : sent.requests()) {
    EXPECT_EQ(scan.prefetchbytes(), 65536u);
    EXPECT_TRUE(scan.msgfetch());
    EXPECT_NE(scan.scannerid(), 0u);
  }
  EXPECT_EQ(fetcher_->seq(), 4);

  EXPECT_THAT(Values(*feeds_[0]), ElementsAre("0:a", "1:b", "2:c"));
  EXPECT_THAT(Values(*feeds_[2]), ElementsAre("0:x"));
  EXPECT_EQ(consumer_.polls_woken, 1);
  std::vector<int> with_data;
  for (const auto& feed : consumer_.has_data) with_data.push_back(feed->topic_feed().partition());
  EXPECT_THAT(with_data, UnorderedElementsAre(0, 2));
  // The drained partition went idle; those that can take more are active again.
  EXPECT_THAT(Partitions(fetcher_->inactiveFeeds()), ElementsAre(1));
  EXPECT_THAT(Partitions(fetcher_->activeFeeds()), UnorderedElementsAre(0, 2));
  for (const auto& feed : feeds_) EXPECT_EQ(feed->holds(), 0);
  EXPECT_EQ(fetcher_->mainWorkItem().memUsed, 0) << "zeroed after the fetch";
}

TEST_F(MessageFetcherTest, AWaitingPollIsWokenAheadOfAFewRowsAndToldWhenTheyAreIn) {
  // A few rows: the poll is woken before they go in, and told once their partition is queued.
  Plant(1, 0, {"a"});
  AddFeeds(2);
  Fetch(fetcher_->mainWorkItem());
  EXPECT_THAT(Values(*feeds_[1]), ElementsAre("0:a"));
  EXPECT_EQ(consumer_.polls_woken_ahead, 1);
  EXPECT_EQ(consumer_.rows_arriving, 0);
  EXPECT_EQ(consumer_.with_data_as_rows_arrive, 0u);
  EXPECT_EQ(consumer_.with_data_as_rows_arrived, 1u);
  EXPECT_EQ(consumer_.polls_woken, 1);
  // The RPC thread took them in, without waiting for the fetching thread to wake.
  EXPECT_EQ(consumer_.polls_woken_on_rpc_thread, 1);

  // A reply without rows heralds nothing.
  Fetch(fetcher_->mainWorkItem());
  ASSERT_THAT(Partitions(fetcher_->inactiveFeeds()), UnorderedElementsAre(0, 1));
  EXPECT_EQ(consumer_.polls_woken_ahead, 1);

  // Nor does one larger than a poll's watch lasts: the poll is woken once its rows are in.
  stream_service().PlantMessages(stream_fid_, {.topic = "t", .rows = 400, .per_row = 3});
  Fetch(fetcher_->mainWorkItem());  // Tells of the rows.
  Fetch(fetcher_->mainWorkItem());
  ASSERT_GT(feeds_[0]->scanner()->fill().last_payload, MessageFetcher::kHeraldedReplyBytes);
  EXPECT_EQ(consumer_.polls_woken_ahead, 1);
  EXPECT_EQ(consumer_.polls_woken, 2);
  EXPECT_EQ(consumer_.polls_woken_on_rpc_thread, 1) << "a larger reply is the fetching thread's";
  EXPECT_EQ(consumer_.rows_arriving, 0);
}

TEST_F(MessageFetcherTest, ARowsScannerHeldElsewhereLeavesTheReplyToTheFetchingThread) {
  Plant(0, 0, {"a"});
  Plant(1, 0, {"b"});
  AddFeeds(2);
  WorkItem& main = fetcher_->mainWorkItem();
  {
    MutexLock lock(consumer_.lock());
    fetcher_->PopulateFetcherWorkItem(lock, main);
    ASSERT_EQ(main.numFeeds(), 2);
  }
  ASSERT_TRUE(feeds_[1]->scanner()->TryLock());
  std::thread fetching([&] { fetcher_->FetchMessagesForWI(main); });
  // The RPC thread begins the reply, feeds the first scanner, and gives way at the held one.
  for (;;) {
    const MutexLock lock(consumer_.lock());
    if (consumer_.rows_arriving == 1) break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    const MutexLock lock(consumer_.lock());
    EXPECT_EQ(consumer_.polls_woken, 0);
  }
  feeds_[1]->scanner()->Unlock();
  fetching.join();
  EXPECT_THAT(Values(*feeds_[0]), ElementsAre("0:a"));
  EXPECT_THAT(Values(*feeds_[1]), ElementsAre("0:b"));
  EXPECT_EQ(consumer_.polls_woken, 1);
  EXPECT_EQ(consumer_.polls_woken_on_rpc_thread, 0);
  EXPECT_EQ(consumer_.rows_arriving, 0);
  for (const auto& feed : feeds_) EXPECT_EQ(feed->holds(), 0);
}

TEST_F(MessageFetcherTest, AConsumerLockHeldByAPollLeavesTheReplyToTheFetchingThread) {
  // A poll handing records out holds the consumer's lock; the RPC thread must not wait for it, as
  // every other reply it reads would wait too.
  Plant(0, 0, {"a"});
  AddFeeds(1);
  WorkItem& main = fetcher_->mainWorkItem();
  {
    MutexLock lock(consumer_.lock());
    fetcher_->PopulateFetcherWorkItem(lock, main);
    ASSERT_EQ(main.numFeeds(), 1);
  }
  MessageFetchRequest other = main.request;
  other.set_mainrequest(false);
  other.set_waitfordata(false);
  const auto seq = fetcher_->seq();
  auto held = std::make_shared<standin::HeldReplies>();
  faults().Add(StreamCall(MessageFetchProc), standin::Fault().HoldIn(held), 1);
  std::thread fetching([&] { fetcher_->FetchMessagesForWI(main); });
  ASSERT_TRUE(held->Await());
  std::future<Status> answered;
  {
    const MutexLock poll(consumer_.lock());
    held->Release();
    // Another call of the same RPC thread, read after the held reply.
    answered = std::async(std::launch::async, [&] {
      MessageFetchResponse reply;
      IovArray payload(true);
      return QuorelMessageFetchRPC(*client_, binding_, other, &reply, &payload);
    });
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the RPC thread waited for the consumer's lock";
  }
  EXPECT_OK(answered.get());
  fetching.join();
  EXPECT_THAT(Values(*feeds_[0]), ElementsAre("0:a"));
  EXPECT_EQ(consumer_.polls_woken, 1);
  EXPECT_EQ(consumer_.polls_woken_on_rpc_thread, 0);
  EXPECT_EQ(consumer_.polls_woken_ahead, 1);
  EXPECT_EQ(consumer_.rows_arriving, 0);
  EXPECT_EQ(fetcher_->seq(), seq + 1) << "counted once";
  EXPECT_EQ(consumer_.released_on_rpc_thread, 0);
  EXPECT_EQ(feeds_[0]->holds(), 0);
}

TEST_F(MessageFetcherTest, APartitionPausedWhileItsRowsComeIsLetGoOffTheRpcThread) {
  Plant(0, 0, {"a"});
  AddFeeds(1);
  feeds_[0]->IncRefCount();  // The subscription's own hold.
  WorkItem& main = fetcher_->mainWorkItem();
  {
    MutexLock lock(consumer_.lock());
    fetcher_->PopulateFetcherWorkItem(lock, main);
    ASSERT_EQ(main.numFeeds(), 1);
    fetcher_->DisablePolling(*feeds_[0]);
  }
  fetcher_->FetchMessagesForWI(main);
  EXPECT_EQ(consumer_.polls_woken_on_rpc_thread, 1);
  // The fetch's hold was the last but the subscription's: the scanner closes, which may wait, and
  // so not on the RPC thread.
  EXPECT_EQ(feeds_[0]->holds(), 1);
  EXPECT_EQ(feeds_[0]->scanner(), nullptr);
  EXPECT_GT(consumer_.release_calls, 0);
  EXPECT_EQ(consumer_.released_on_rpc_thread, 0);
}

TEST_F(MessageFetcherTest, TheNextRequestStartsAfterTheLastRowsMessages) {
  // Rows of three messages whose keys carry their counts.
  stream_service().PlantMessages(stream_fid_, {.topic = "t", .rows = 2, .per_row = 3});
  AddFeeds(1);
  Fetch(fetcher_->mainWorkItem());
  EXPECT_THAT(Values(*feeds_[0]), ElementsAre("0:message 0", "1:message 1", "2:message 2",
                                              "3:message 3", "4:message 4", "5:message 5"));
  WorkItem* helper = fetcher_->TakeIdleHelper();
  Fetch(*helper);
  const MessageFetchRequest sent =
      log().Last(StreamCall(MessageFetchProc)).As<MessageFetchRequest>();
  ASSERT_EQ(sent.requests_size(), 1);
  EXPECT_EQ(sent.requests(0).startkey(), Key("t", 0, 6));
}

TEST_F(MessageFetcherTest, AnIdlePartitionComesBackWhenTheServerSaysItHasRows) {
  AddFeeds(2);
  Plant(0, 0, {"a"});
  Fetch(fetcher_->mainWorkItem());
  ASSERT_THAT(Partitions(fetcher_->inactiveFeeds()), ElementsAre(1));
  Plant(1, 0, {"b"});
  Fetch(fetcher_->mainWorkItem());
  // Partition 0 ran dry meanwhile.
  EXPECT_THAT(Partitions(fetcher_->activeFeeds()), ElementsAre(1));
  EXPECT_THAT(Partitions(fetcher_->inactiveFeeds()), ElementsAre(0));
  Fetch(fetcher_->mainWorkItem());
  EXPECT_THAT(Values(*feeds_[1]), ElementsAre("0:b"));
}

TEST_F(MessageFetcherTest, OnlyThePartitionThatFailedIsRetried) {
  Plant(0, 0, {"a"});
  Plant(1, 0, {"b"});
  AddFeeds(2);
  FailPartition(0, ESTALE);
  Fetch(fetcher_->mainWorkItem());
  ASSERT_EQ(consumer_.retried.size(), 1u);
  EXPECT_EQ(consumer_.retried[0], feeds_[0]);
  EXPECT_EQ(feeds_[0]->holds(), 1) << "the retry keeps the request's hold";
  EXPECT_THAT(Values(*feeds_[1]), ElementsAre("0:b"));
}

TEST_F(MessageFetcherTest, AFailedMainFetchRetriesEveryPartitionAndWakesTheIdleOnes) {
  AddFeeds(3);
  Plant(0, 0, {"a"});
  Fetch(fetcher_->mainWorkItem());
  ASSERT_THAT(Partitions(fetcher_->inactiveFeeds()), ElementsAre(1, 2));
  faults().Add(StreamCall(MessageFetchProc), standin::Fault().Answer(EIO), 1);
  Fetch(fetcher_->mainWorkItem());
  EXPECT_TRUE(fetcher_->lastMainFetchFailed());
  EXPECT_EQ(consumer_.retried.size(), 1u) << "the one partition it asked";
  EXPECT_THAT(Partitions(fetcher_->activeFeeds()), UnorderedElementsAre(1, 2));
  EXPECT_TRUE(fetcher_->inactiveFeeds().empty());

  // Without bindings nothing is sent, and the partitions are retried all the same.
  auto none =
      std::make_unique<MessageFetcher>(consumer_, std::vector<RpcBinding*>{}, feeds_[0]->client());
  const std::shared_ptr<FeedBuffer> feed = NewFeed(5, 0);
  {
    const MutexLock lock(consumer_.lock());
    none->AddFeed(feed);
  }
  const size_t sent = log().Count(StreamCall(MessageFetchProc));
  {
    MutexLock lock(consumer_.lock());
    none->PopulateFetcherWorkItem(lock, none->mainWorkItem());
  }
  none->FetchMessagesForWI(none->mainWorkItem());
  EXPECT_EQ(log().Count(StreamCall(MessageFetchProc)), sent);
  EXPECT_EQ(consumer_.retried.back(), feed);
}

TEST_F(MessageFetcherTest, AHelperTakesNoPartitionWhileTheirRecentPayloadIsSmall) {
  AddFeeds(2);
  Plant(0, 0, {"a"});
  Plant(1, 0, {"b"});
  WorkItem* first = fetcher_->TakeIdleHelper();
  MutexLock lock(consumer_.lock());
  fetcher_->PopulateFetcherWorkItem(lock, *first);  // The only busy helper fills anyway.
  EXPECT_EQ(first->numFeeds(), 2);
  EXPECT_FALSE(first->request.waitfordata());
  EXPECT_FALSE(first->request.mainrequest());
  lock.unlock();
  fetcher_->FetchMessagesForWI(*first);
  lock.lock();
  ASSERT_THAT(Partitions(fetcher_->activeFeeds()), UnorderedElementsAre(0, 1));
  WorkItem* second = fetcher_->TakeIdleHelper();
  fetcher_->PopulateFetcherWorkItem(lock, *second);
  EXPECT_EQ(second->numFeeds(), 0) << "another helper is busy and there is little to read";
  fetcher_->AddFetcherWIToIdleList(*first);
  fetcher_->PopulateFetcherWorkItem(lock, *second);
  EXPECT_EQ(second->numFeeds(), 2);
  lock.unlock();
  fetcher_->FetchMessagesForWI(*second);
}

// The partitions that the main fetch's reply puts back on the active list ask for a helper only
// once the fetcher thread has filled the main item again, and then only when that left one there: a
// helper that came first would take them, and the next held main fetch would then only tell of
// their next rows, which cost a fetch more. A helper's reply asks at once.
TEST_F(MessageFetcherTest, HelpersThatTheMainFetchsReplyAsksForWaitUntilItIsFilledAgain) {
  AddFeeds(1);
  Plant(0, 0, {"a"});
  const int asked = consumer_.helpers_asked;
  WorkItem& main = fetcher_->mainWorkItem();
  Fetch(main);
  ASSERT_THAT(Partitions(fetcher_->activeFeeds()), ElementsAre(0));
  EXPECT_EQ(consumer_.helpers_asked, asked);
  {
    MutexLock lock(consumer_.lock());
    fetcher_->PopulateFetcherWorkItem(lock, main);
    ASSERT_EQ(main.numFeeds(), 1);
    fetcher_->LetMainHeldHelpersGo();
  }
  EXPECT_EQ(consumer_.helpers_asked, asked) << "the main item took the partition";

  Plant(0, 1, {"b"});
  fetcher_->FetchMessagesForWI(main);
  EXPECT_EQ(consumer_.helpers_asked, asked);
  {
    const MutexLock lock(consumer_.lock());
    fetcher_->LetMainHeldHelpersGo();
  }
  EXPECT_EQ(consumer_.helpers_asked, asked + 1) << "the partition still waits on the active list";

  Plant(0, 2, {"c"});
  Fetch(*fetcher_->TakeIdleHelper());
  EXPECT_EQ(consumer_.helpers_asked, asked + 2);
  EXPECT_THAT(Values(*feeds_[0]), ElementsAre("0:a", "1:b", "2:c"));
}

// A partition whose scan failed in the main fetch's reply is read again by single scans on the
// fetcher thread, which may take as long as its new server takes to answer: the helpers that the
// reply's other partitions asked for do not wait for that.
TEST_F(MessageFetcherTest, HelpersDoNotWaitForTheRetryOfAPartitionThatFailedInTheMainFetch) {
  Plant(0, 0, {"a"});
  Plant(1, 0, {"b"});
  AddFeeds(2);
  FailPartition(0, ESTALE);
  const int asked = consumer_.helpers_asked;
  Fetch(fetcher_->mainWorkItem());
  ASSERT_EQ(consumer_.retried.size(), 1u);
  ASSERT_THAT(Partitions(fetcher_->activeFeeds()), ElementsAre(1));
  EXPECT_EQ(consumer_.helpers_asked_at_retry, asked + 1) << "partition 1 waits on the active list";
  {
    const MutexLock lock(consumer_.lock());
    fetcher_->LetMainHeldHelpersGo();
  }
  EXPECT_EQ(consumer_.helpers_asked, asked + 1);
  EXPECT_THAT(Values(*feeds_[1]), ElementsAre("0:b"));
}

TEST_F(MessageFetcherTest, APartitionWithoutAStartWaitsUntilItsStartIsFound) {
  AddFeeds(3, std::nullopt);
  EXPECT_THAT(Partitions(fetcher_->waitingFeeds()), ElementsAre(0, 1, 2));
  EXPECT_TRUE(fetcher_->activeFeeds().empty());
  MutexLock lock(consumer_.lock());
  consumer_.start_offset_result = ETIMEDOUT;  // Passing: they wait for the next pass.
  fetcher_->FetchStartOffsets(lock);
  EXPECT_EQ(fetcher_->waitingFeeds().size(), 3u);
  consumer_.start_offset_result = ENOENT;  // No position under the rule "none".
  feeds_[1]->subscribed_ = false;
  feeds_[2]->subscribed_ = false;
  fetcher_->FetchStartOffsets(lock);
  EXPECT_EQ(feeds_[0]->startOffsetState_, ENOENT);
  EXPECT_THAT(consumer_.has_data, ElementsAre(feeds_[0]));
  feeds_[1]->subscribed_ = true;
  consumer_.start_offset_result = 0;
  consumer_.start_offset = 70;
  fetcher_->FetchStartOffsets(lock);
  EXPECT_THAT(Partitions(fetcher_->activeFeeds()), ElementsAre(1));
  EXPECT_EQ(feeds_[1]->startOffset_, 70);
  EXPECT_THAT(Partitions(fetcher_->waitingFeeds()), ElementsAre(2));
}

TEST_F(MessageFetcherTest, PausingTakesAPartitionOffEveryListAndResumingStartsItWhereItWas) {
  AddFeeds(2);
  MutexLock lock(consumer_.lock());
  consumer_.AddFeedToHasDataList(feeds_[0]);
  fetcher_->DisablePolling(*feeds_[0]);
  EXPECT_THAT(Partitions(fetcher_->activeFeeds()), ElementsAre(1));
  EXPECT_TRUE(consumer_.has_data.empty());
  feeds_[0]->ReleaseScanner(lock);
  feeds_[0]->lastReadOff_ = 80;
  fetcher_->EnablePolling(feeds_[0]);
  EXPECT_THAT(Partitions(fetcher_->activeFeeds()), ElementsAre(1, 0));
  ScanRequest template_request;
  feeds_[0]->scanner()->CopyRequestTemplate(&template_request);
  EXPECT_EQ(template_request.startkey(), Key("t", 0, 80 - 64));

  // Another server's fetcher takes a partition with its place on the has-data list.
  MessageFetcher other(consumer_, {}, feeds_[1]->client());
  consumer_.AddFeedToHasDataList(feeds_[1]);
  fetcher_->MoveFeedToFetcher(feeds_[1], other);
  EXPECT_THAT(Partitions(fetcher_->activeFeeds()), ElementsAre(0));
  EXPECT_THAT(Partitions(other.activeFeeds()), ElementsAre(1));
  EXPECT_THAT(consumer_.has_data, ElementsAre(feeds_[1]));
}

TEST_F(MessageFetcherTest, APartitionThatMovesToAnotherFetcherWhileARequestIsFilledStaysThere) {
  AddFeeds(2);
  // The request is filled with the lock let go around each tablet look-up; during the first,
  // another server's fetcher takes partition 0 and puts it on its own active list.
  MessageFetcher other(consumer_, {}, feeds_[0]->client());
  feeds_[0]->client().Attached<TableClient>().locator().ClearTabletCache(
      feeds_[0]->stream()->table());
  bool moved = false;
  faults().Add(standin::TableCall(TabletLookupProc), standin::Fault().Before([&] {
    const MutexLock lock(consumer_.lock());
    if (moved) return;
    moved = true;
    fetcher_->MoveFeedToFetcher(feeds_[0], other);
  }));
  WorkItem& item = fetcher_->mainWorkItem();
  {
    MutexLock lock(consumer_.lock());
    fetcher_->PopulateFetcherWorkItem(lock, item);
  }
  ASSERT_TRUE(moved);
  // This fetcher asks only for the partition it still has; the other keeps its own.
  ASSERT_EQ(item.feeds.size(), 1u);
  EXPECT_EQ(item.feeds[0], feeds_[1]);
  EXPECT_EQ(item.request.requests_size(), 1);
  const MutexLock lock(consumer_.lock());
  EXPECT_THAT(Partitions(other.activeFeeds()), ElementsAre(0));
  EXPECT_EQ(other.activeFeeds().size(), 1u);
  EXPECT_TRUE(fetcher_->activeFeeds().empty());
  EXPECT_EQ(fetcher_->activeFeeds().size(), 0u);
  other.RemoveFeedFromAllLists(*feeds_[0]);
}

TEST_F(MessageFetcherTest, RepliesAreReadOnlyAsFarAsTheyGoAndNewsOnlyWhereItFits) {
  Plant(0, 0, {"a"});
  AddFeeds(3);
  {
    const MutexLock lock(consumer_.lock());
    fetcher_->RemoveFeedFromActiveList(*feeds_[2]);
    fetcher_->AddInactiveFeed(feeds_[2]);
  }
  // A reply short of the last response, whose news say nothing; partition 1 is then asked again.
  faults().Add(StreamCall(MessageFetchProc),
               standin::Fault().Edit<MessageFetchResponse>([](MessageFetchResponse& reply) {
                 reply.mutable_responses()->RemoveLast();
                 reply.clear_inactivefeeds();
               }),
               1);
  Fetch(fetcher_->mainWorkItem());
  EXPECT_THAT(Partitions(fetcher_->activeFeeds()), UnorderedElementsAre(0, 1));
  EXPECT_EQ(feeds_[1]->holds(), 0);

  // A helper's reply that asks for every partition again, and news of a topic made anew.
  std::string_view prefix;
  const std::string other_uniq = Key("t", 2, 0, 7);
  ASSERT_TRUE(QuorelKeyFormat::DecodeSeqPrefix(other_uniq, nullptr, nullptr, nullptr, &prefix));
  faults().Add(StreamCall(MessageFetchProc),
               standin::Fault().Edit<MessageFetchResponse>([&](MessageFetchResponse& reply) {
                 reply.set_reactivateall(true);
                 MessageFetchResponse_FeedInfo& news = *reply.add_activefeeds();
                 stream_fid_.CopyTo(news.mutable_tablefid());
                 news.set_seqprefix(std::string(prefix));
               }),
               1);
  WorkItem* helper = fetcher_->TakeIdleHelper();
  Fetch(*helper);
  EXPECT_THAT(Partitions(fetcher_->inactiveFeeds()), testing::Contains(2));
}

TEST(MessageFetcherBudgetTest, APartitionCostsAUnitPerStartedKibibyteUpToSixtyFour) {
  int units = 0;
  EXPECT_TRUE(MessageFetcher::CanAddFeedToWorkItem(0, 0, &units));
  EXPECT_EQ(units, 1);
  EXPECT_TRUE(MessageFetcher::CanAddFeedToWorkItem(0, 2047, &units));
  EXPECT_EQ(units, 3);
  EXPECT_TRUE(MessageFetcher::CanAddFeedToWorkItem(0, 1 << 20, &units));
  EXPECT_EQ(units, 67);
  EXPECT_FALSE(MessageFetcher::CanAddFeedToWorkItem(0, 0, &units));
}

TEST_F(MessageFetcherTest, ADrainedPartitionYieldsOneEndRecordPerNewOffsetWhenAsked) {
  consumer_.config_.negativeoffsetoneof = true;
  Plant(0, 0, {"a"});
  AddFeeds(1);
  Fetch(fetcher_->mainWorkItem());
  EXPECT_THAT(Values(*feeds_[0]), ElementsAre("0:a"));
  EXPECT_TRUE(consumer_.with_error.empty()) << "rows came";
  // Helpers' fetches, which the stand-in does not hold, find the partition drained.
  const auto fetch_drained = [&] {
    {
      const MutexLock lock(consumer_.lock());
      fetcher_->MoveAllInactiveFeedsToActive();
    }
    WorkItem* helper = fetcher_->TakeIdleHelper();
    Fetch(*helper);
    const MutexLock lock(consumer_.lock());
    fetcher_->AddFetcherWIToIdleList(*helper);
  };
  feeds_[0]->lastReadOff_ = 0;
  fetch_drained();
  EXPECT_EQ(feeds_[0]->scanner()->fill().empty_scans, 1);
  EXPECT_EQ(log().Count(StreamCall(MessageFetchProc)), 2u);
  EXPECT_THAT(consumer_.with_error, ElementsAre(std::pair<std::string, int>("/apps/s1:t", -1)));
  fetch_drained();
  EXPECT_EQ(consumer_.with_error.size(), 1u) << "once per offset";
  feeds_[0]->lastReadOff_ = 1;
  fetch_drained();
  EXPECT_EQ(consumer_.with_error.size(), 2u);
}

TEST_F(MessageFetcherTest, ARowThatDoesNotDecodeKeepsItsFailureAndHandsOutNothing) {
  Plant(0, 0, {"a"});
  cluster_.tables().PutRow(stream_fid_, Key("t", 0, 1), "not a document");
  Plant(0, 2, {"c"});
  AddFeeds(1);
  Fetch(fetcher_->mainWorkItem());
  using R = std::pair<int, bool>;
  EXPECT_THAT(Results(*feeds_[0]), ElementsAre(R(0, true), R(EINVAL, false), R(0, true)));
}

// A row's document is decoded in a work area that the next row reuses; the messages of a row
// stored compressed, whose bytes come out of that area, are kept with the row.
TEST_F(MessageFetcherTest, TheMessagesOfACompressedRowOutliveTheDecodingOfTheNext) {
  for (int row = 0; row < 2; ++row) {
    const std::string value(3000, static_cast<char>('a' + row));
    const std::string key = Key("t", 0, 2 * row);
    const std::string stored = RowBytes(key, {value, value}, CompressionType::kLz4);
    EXPECT_LT(stored.size(), RowBytes(key, {value, value}).size());
    cluster_.tables().PutRow(stream_fid_, key, stored);
  }
  AddFeeds(1);
  Fetch(fetcher_->mainWorkItem());
  const std::string a = std::string(3000, 'a');
  const std::string b = std::string(3000, 'b');
  EXPECT_THAT(Values(*feeds_[0]), ElementsAre("0:" + a, "1:" + a, "2:" + b, "3:" + b));
}

TEST_F(MessageFetcherTest, AChangeDataTopicDeliversTextsAndFailsABadChangeWithEio) {
  auto changes = std::make_shared<test::FakeTopic>();
  changes->cdc = 1;
  // A change whose row key length passes its bytes, and one that is no change at all.
  RawChangeData raw;
  raw.mutable_crow()->set_keylen(1000);
  raw.mutable_crow()->set_rowlen(3);
  raw.set_isjson(false);
  const std::string value = standin::ChangeRecordValue(raw, "row");
  Plant(0, 0, {value, "xy"});
  feeds_.push_back(NewFeed(0, 0, changes));
  {
    const MutexLock lock(consumer_.lock());
    fetcher_->AddFeed(feeds_.back());
  }
  Fetch(fetcher_->mainWorkItem());
  EXPECT_THAT(Results(*feeds_[0]), ElementsAre(std::pair(EIO, true)));

  // Format 1 hands the change rows out as they came.
  consumer_.config_.cdcopenformattype = 1;
  const std::shared_ptr<FeedBuffer> raw_feed = NewFeed(0, 0, changes);
  {
    const MutexLock lock(consumer_.lock());
    fetcher_->AddFeed(raw_feed);
  }
  Fetch(fetcher_->mainWorkItem());
  EXPECT_THAT(Values(*raw_feed), ElementsAre("0:" + value, "1:xy"));
}

}  // namespace
}  // namespace vorn::fs
