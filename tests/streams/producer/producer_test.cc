// The producer's topics and refusals, against the stand-in.

#include <gmock/gmock.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "client/id_names.h"
#include "producer_fixture.h"
#include "proto/quorelserver.pb.h"
#include "standin/streams/stream_puts.h"
#include "standin/streams/streams_service.h"
#include "standin/table/table_service.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/producer/quorel_producer.h"
#include "streams/support/stored_messages.h"
#include "support/eventually.h"
#include "support/status_matchers.h"
#include "support/test_clock.h"

namespace vorn::test {
namespace {

void Ignore(int, fs::ProducerRecordCommon*, int, int64_t, void*) {}

// Counts, in the std::atomic<int> it is given, records delivered without error.
void CountDelivered(int err, fs::ProducerRecordCommon*, int, int64_t, void* ctx) {
  EXPECT_EQ(err, 0);
  static_cast<std::atomic<int>*>(ctx)->fetch_add(1);
}

class ProducerTopics : public ProducerTest {
 protected:
  TestClock clock_;  // The producer's threads stay where they are.
};

TEST_F(ProducerTopics, AStreamThatCreatesTopicsGivesThemItsDefaultCount) {
  fs::QuorelProducer& producer = Producer();
  int count = 0;
  EXPECT_EQ(producer.GetNumPartitions("/apps/auto:t1", &count), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(Read("/apps/auto:t1").feedids_size(), 4);

  EXPECT_EQ(producer.GetNumPartitions("/apps/s1:t1", &count), EPERM);
  EXPECT_EQ(count, 0);
  writer().CloseClient();
  MakeTopic("t2", 3);
  EXPECT_EQ(producer.GetNumPartitions("/apps/s1:t2", &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_NE(producer.GetNumPartitions("/apps/none:t1", &count), 0);
}

// A topic made for an upstream table is reused for that table and refused to another.
TEST_F(ProducerTopics, AnUpstreamTablesTopicIsReusedOnlyForThatTable) {
  fs::QuorelProducer& producer = Producer();
  fs::TableUpstreamDesc mine;
  mine.set_tableuuid(std::string(16, 'a'));
  fs::TableUpstreamDesc other;
  other.set_tableuuid(std::string(16, 'b'));
  for (int use = 0; use < 2; ++use) {
    uint32_t uniq = 0;
    ASSERT_OK(
        producer.MatchAndPossiblyCreateTopic({.name = "/apps/auto:up", .upstream = &mine}, &uniq));
    EXPECT_EQ(uniq, 1u) << use;
  }
  uint32_t uniq = 0;
  EXPECT_EQ(
      producer.MatchAndPossiblyCreateTopic({.name = "/apps/auto:up", .upstream = &other}, &uniq)
          .code(),
      EEXIST);
  int count = 0;
  EXPECT_EQ(producer.GetNumPartitions("/apps/auto:up", &count), 0);
  EXPECT_EQ(count, 4);
}

// The client id, the user's name when none is set, is what the rows and puts carry.
TEST_F(ProducerTopics, AnEmptyClientIdBecomesTheUsersName) {
  MakeTopic("named", 1);
  struct Case {
    std::function<void(fs::QuorelConfig&)> set;
    std::string id;
  };
  const Case cases[] = {{{}, fs::apiCommonGetUserName(getuid())},
                        {[](fs::QuorelConfig& c) { c.set_clientid("mine"); }, "mine"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    fs::QuorelProducer& producer = Producer(c.set);
    EXPECT_EQ(producer.clientId(), c.id);
    log().Clear();
    fs::QuorelTopicFeed feed("/apps/s1:named", 8, 5, 0, true);
    std::atomic<int> done = 0;
    fs::ProducerRecordC record({.feed = &feed, .value = "v", .value_size = 1});
    ASSERT_EQ(producer.Send(&record, &CountDelivered, &done, true), 0);
    ASSERT_EQ(producer.Flush(false), 0);
    ASSERT_TRUE(Eventually([&] { return done.load() == 1; }));
    const std::vector<StoredRow> rows =
        StoredRows(cluster_, streams(), stream_fid_, "/apps/s1", "named", 0);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().producer, c.id);
    const auto hash = static_cast<int64_t>(fs::QuorelConfig::HashClientId(c.id));
    EXPECT_EQ(
        log().Count(
            standin::TableCall(fs::PutProc).Where<fs::PutRequest>([&](const fs::PutRequest& r) {
              return r.clientidhash() == hash;
            })),
        1u);
    Close(producer);
  }
}

TEST_F(ProducerTopics, RefusedSendsHoldNothingOfThePool) {
  fs::QuorelProducer& producer = Producer([](fs::QuorelConfig& c) { c.maxmessagesize = 100; });
  MakeTopic("t4", 4);
  const std::string value(101, 'v');
  fs::QuorelTopicFeed any("/apps/s1:t4", 8, 2, -1, true);
  fs::QuorelTopicFeed fifth("/apps/s1:t4", 8, 2, 4, true);
  fs::QuorelTopicFeed missing("/apps/s1:none", 8, 4, -1, true);
  struct Case {
    const char* what;
    fs::ProducerRecordC::Fields fields;
    fs::ProducerRecordCallback callback;
    int error;
  };
  const Case cases[] = {
      {"no call-back", {.feed = &any, .value = value.data(), .value_size = 10}, nullptr, EINVAL},
      {"value above the limit",
       {.feed = &any, .value = value.data(), .value_size = 101},
       Ignore,
       E2BIG},
      {"size of 2 GiB",
       {.feed = &any, .value = value.data(), .value_size = INT32_MIN},
       Ignore,
       E2BIG},
      {"key of 2 GiB", {.feed = &any, .key = value.data(), .key_size = -1}, Ignore, E2BIG},
      {"partition beyond the count",
       {.feed = &fifth, .value = value.data(), .value_size = 10},
       Ignore,
       EINVAL},
      {"topic that may not be made",
       {.feed = &missing, .value = value.data(), .value_size = 10},
       Ignore,
       EPERM},
  };
  for (const Case& c : cases) {
    fs::ProducerRecordC record(c.fields);
    EXPECT_EQ(producer.Send(&record, c.callback, nullptr, false), c.error) << c.what;
    EXPECT_TRUE(record.claim().empty()) << c.what;
    EXPECT_EQ(producer.pool().BytesUsed(), 0) << c.what;
  }
}

TEST_F(ProducerTopics, ConcurrentFirstUsesShareOneEntry) {
  fs::QuorelProducer& producer = Producer();
  std::vector<int> counts(8);
  std::vector<std::thread> threads;
  for (int& count : counts) {
    threads.emplace_back([&] { EXPECT_EQ(producer.GetNumPartitions("/apps/auto:t8", &count), 0); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(counts, testing::Each(4));
  EXPECT_EQ(producer.topics().size(), 1u);
}

TEST_F(ProducerTopics, ARefreshFollowsATopicThatGrows) {
  fs::QuorelProducer& producer = Producer();
  MakeTopic("grow", 3);
  int count = 0;
  ASSERT_EQ(producer.GetNumPartitions("/apps/s1:grow", &count), 0);
  const fs::TopicEntryRef entry = producer.topics().Find("/apps/s1:grow");
  fs::SendBuffers three;
  entry->GetSendBuffersWithRefCount(&three);

  MakeTopic("grow", 5);
  producer.refresher().RefreshTopics(true);
  fs::SendBuffers five;
  entry->GetSendBuffersWithRefCount(&five);
  ASSERT_EQ(five.size(), 5u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(five[i], three[i]) << i;
  EXPECT_EQ(five[4]->topic().partitionIndex, 4);
  EXPECT_EQ(producer.topics().Find("/apps/s1:grow"), entry);
}

// What the Java door hears of each metadata pass.
class Reports : public fs::TopicMetadataListener {
 public:
  void OnTopicMetadata(std::span<const fs::TopicReport> topics) override {
    const std::lock_guard lock(mutex_);
    for (const fs::TopicReport& topic : topics) {
      all_.push_back(std::string(topic.name) + " " + std::to_string(topic.partitions));
    }
  }
  std::vector<std::string> Take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(all_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> all_;
};

TEST_F(ProducerTopics, AStreamMadeAgainDropsItsEntries) {
  for (const bool java : {false, true}) {
    fs::QuorelProducer& producer =
        java ? Producer({}, {.unlimited_values = true, .listener = std::make_shared<Reports>()})
             : Producer();
    MakeTopic("again", 2);
    int count = 0;
    ASSERT_EQ(producer.GetNumPartitions("/apps/s1:again", &count), 0);
    const fs::TopicEntryRef old = producer.topics().Find("/apps/s1:again");

    RemoveStream("/apps/s1");
    MakeStream("/apps/s1");
    writer().CloseClient();
    MakeTopic("again", 2);
    // A pass may meet the stale table first, which leaves the cache; the next reads the new one.
    for (int pass = 0; pass < 2 && producer.topics().Find("/apps/s1:again") != nullptr; ++pass) {
      producer.refresher().RefreshTopics(true);
    }
    EXPECT_EQ(producer.topics().Find("/apps/s1:again"), nullptr) << java;
    fs::SendBuffers left;
    old->GetSendBuffersWithRefCount(&left);
    EXPECT_TRUE(left.empty()) << java;

    ASSERT_EQ(producer.GetNumPartitions("/apps/s1:again", &count), 0);
    EXPECT_NE(producer.topics().Find("/apps/s1:again")->streamFid(), old->streamFid()) << java;
    Close(producer);
  }
}

TEST_F(ProducerTopics, ARefetchReplacesTheEntry) {
  fs::QuorelProducer& producer = Producer();
  MakeTopic("t", 2);
  int count = 0;
  uint32_t uniq = 0;
  ASSERT_OK(
      producer.GetNumPartitionsTopicUniqAndTag("/apps/s1:t", &count, &uniq, nullptr, false, false));
  const fs::TopicEntryRef first = producer.topics().Find("/apps/s1:t");
  MakeTopic("t", 3);
  ASSERT_OK(
      producer.GetNumPartitionsTopicUniqAndTag("/apps/s1:t", &count, &uniq, nullptr, false, true));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(uniq, 1u);
  EXPECT_NE(producer.topics().Find("/apps/s1:t"), first);
  EXPECT_EQ(producer.GetNumPartitionsTopicUniqAndTag("/apps/s1:none", &count, &uniq, nullptr, false,
                                                     false),
            ENOENT);
}

TEST_F(ProducerTopics, AListenerHearsTheCountBeforeEachRefreshAndOfDroppedTopics) {
  auto reports = std::make_shared<Reports>();
  fs::QuorelProducer& producer = Producer({}, {.unlimited_values = true, .listener = reports});
  MakeTopic("grow", 3);
  int count = 0;
  ASSERT_EQ(producer.GetNumPartitions("/apps/s1:grow", &count), 0);
  MakeTopic("grow", 5);
  (void)reports->Take();
  producer.refresher().RefreshTopics(true);
  EXPECT_THAT(reports->Take(), testing::ElementsAre("/apps/s1:grow 3"));
  producer.refresher().RefreshTopics(true);
  EXPECT_THAT(reports->Take(), testing::ElementsAre("/apps/s1:grow 5"));

  // The refresher's own first pass may have counted one before the entry was made.
  int passes = 0;
  while (producer.topics().Find("/apps/s1:grow") != nullptr && passes < 61) {
    producer.refresher().PruneIdleTopics();
    ++passes;
  }
  EXPECT_GE(passes, 59);
  EXPECT_LE(passes, 60);
  EXPECT_THAT(reports->Take(), testing::ElementsAre("/apps/s1:grow 0"));
}

TEST_F(ProducerTopics, AFailedReadDropsATopicOnlyWithAListener) {
  auto reports = std::make_shared<Reports>();
  fs::QuorelProducer& java = Producer({}, {.unlimited_values = true, .listener = reports});
  fs::QuorelProducer& c = Producer();
  MakeTopic("failing", 2);
  int count = 0;
  ASSERT_EQ(java.GetNumPartitions("/apps/s1:failing", &count), 0);
  ASSERT_EQ(c.GetNumPartitions("/apps/s1:failing", &count), 0);
  faults().Add(standin::TableCall(fs::GetProc), standin::Fault().Answer(EIO), standin::kAlways);
  java.refresher().RefreshTopics(true);
  c.refresher().RefreshTopics(true);
  faults().Clear();
  EXPECT_EQ(java.topics().Find("/apps/s1:failing"), nullptr);
  EXPECT_NE(c.topics().Find("/apps/s1:failing"), nullptr);
}

TEST_F(ProducerTopics, RecordsWaitingWhenAFailedReadDropsTheirTopicAreStillStored) {
  auto reports = std::make_shared<Reports>();
  fs::QuorelProducer& java = Producer({}, {.unlimited_values = true, .listener = reports});
  MakeTopic("dropped", 2);
  fs::QuorelTopicFeed feed("/apps/s1:dropped", 8, 7, 1, true);
  struct Outcome {
    std::atomic<int> calls = 0;
    std::atomic<int> error = -1;
    std::atomic<int64_t> offset = -2;
  } outcome;
  fs::ProducerRecordC record({.feed = &feed, .value = "waits", .value_size = 5});
  ASSERT_EQ(java.Send(
                &record,
                [](int err, fs::ProducerRecordCommon*, int, int64_t offset, void* ctx) {
                  auto* seen = static_cast<Outcome*>(ctx);
                  seen->error = err;
                  seen->offset = offset;
                  seen->calls.fetch_add(1);
                },
                &outcome, true),
            0);
  const uint64_t stored = stream_service().puts().stored();
  EXPECT_EQ(outcome.calls.load(), 0);  // The frozen clock holds the flusher back.

  faults().Add(standin::TableCall(fs::GetProc), standin::Fault().Answer(EIO), standin::kAlways);
  java.refresher().RefreshTopics(true);
  faults().Clear();
  ASSERT_EQ(java.topics().Find("/apps/s1:dropped"), nullptr);
  ASSERT_TRUE(Eventually([&] { return outcome.calls.load() == 1; }));
  EXPECT_EQ(outcome.error.load(), 0);
  EXPECT_EQ(outcome.offset.load(), 0);
  EXPECT_EQ(stream_service().puts().stored(), stored + 1);
}

TEST_F(ProducerTopics, ASendWhoseEntryIsClosedMeanwhileLooksTheTopicUpAgain) {
  // Between a send's finding the entry and its choice, a refetch closes that entry.
  fs::QuorelProducer& producer = Producer();
  MakeTopic("raced", 2);
  int count = 0;
  ASSERT_EQ(producer.GetNumPartitions("/apps/s1:raced", &count), 0);
  const fs::TopicEntryRef first = producer.topics().Find("/apps/s1:raced");
  bool refetched = false;
  producer.SetTopicFoundHook([&] {
    if (std::exchange(refetched, true)) return;
    uint32_t uniq = 0;
    EXPECT_OK(producer.GetNumPartitionsTopicUniqAndTag("/apps/s1:raced", &count, &uniq, nullptr,
                                                       false, true));
  });
  std::atomic<int> done = 0;
  fs::QuorelTopicFeed feed("/apps/s1:raced", 8, 5, -1, true);
  fs::ProducerRecordC record({.feed = &feed, .value = "r", .value_size = 1});
  ASSERT_EQ(producer.Send(&record, &CountDelivered, &done, true), 0);
  EXPECT_TRUE(refetched);
  EXPECT_TRUE(first->closed());
  EXPECT_NE(producer.topics().Find("/apps/s1:raced"), first);
  ASSERT_EQ(producer.Flush(false), 0);
  ASSERT_TRUE(Eventually([&] { return done.load() == 1; }));
}

TEST_F(ProducerTopics, ClosingExpiresTheIdOfEveryPartition) {
  MakeTopic("ids", 4);
  fs::QuorelProducer& producer = Producer([](fs::QuorelConfig& c) { c.enableidempotence = true; });
  std::atomic<int> done = 0;
  std::vector<std::unique_ptr<fs::QuorelTopicFeed>> feeds;
  std::vector<std::unique_ptr<fs::ProducerRecordC>> records;
  for (int p = 0; p < 4; ++p) {
    feeds.push_back(std::make_unique<fs::QuorelTopicFeed>("/apps/s1:ids", 8, 3, p, true));
    records.push_back(std::make_unique<fs::ProducerRecordC>(
        fs::ProducerRecordC::Fields{.feed = feeds.back().get(), .value = "v", .value_size = 1}));
    ASSERT_EQ(producer.Send(records.back().get(), &CountDelivered, &done, true), 0);
  }
  ASSERT_EQ(producer.Flush(false), 0);
  ASSERT_TRUE(Eventually([&] { return done.load() == 4; }));
  const uint64_t stored = stream_service().puts().stored();
  log().Clear();
  Close(producer);
  // One put a partition, of the one empty record that ends the id, which is not stored.
  EXPECT_EQ(log().Count(standin::TableCall(fs::PutProc)), 4u);
  EXPECT_EQ(stream_service().puts().stored(), stored);
}

TEST_F(ProducerTopics, ClosingExpiresNoIdWhileASendIsStillUnderWay) {
  MakeTopic("first", 1);
  MakeTopic("late", 1);
  fs::QuorelProducer& producer = Producer([](fs::QuorelConfig& c) { c.enableidempotence = true; });
  // Its passes read topics too; the one read held below must be the sender's.
  producer.refresher().Stop();
  fs::QuorelTopicFeed first("/apps/s1:first", 8, 5, 0, true);
  fs::QuorelTopicFeed late("/apps/s1:late", 8, 4, 0, true);
  std::atomic<int> done = 0;
  std::atomic<int> lateError = -1;
  fs::ProducerRecordC early({.feed = &first, .value = "e", .value_size = 1});
  ASSERT_EQ(producer.Send(&early, &CountDelivered, &done, true), 0);
  ASSERT_EQ(producer.Flush(false), 0);
  ASSERT_TRUE(Eventually([&] { return done.load() == 1; }));
  const uint64_t stored = stream_service().puts().stored();

  // A send that is still learning its topic when Close begins.
  const std::shared_ptr<standin::HeldReplies> held =
      faults().Hold(standin::TableCall(fs::GetProc), 1);
  fs::ProducerRecordC record({.feed = &late, .value = "l", .value_size = 1});
  std::thread sender([&] {
    EXPECT_EQ(producer.Send(
                  &record,
                  [](int err, fs::ProducerRecordCommon*, int, int64_t, void* ctx) {
                    static_cast<std::atomic<int>*>(ctx)->store(err);
                  },
                  &lateError, true),
              0);
  });
  ASSERT_TRUE(held->Await(1));
  log().Clear();
  std::thread closer([&] { Close(producer); });
  // No id ends, not even of the other topic, before that send has placed its record.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  size_t puts = 0;
  while (puts == 0 && std::chrono::steady_clock::now() < until) {
    puts = log().Count(standin::TableCall(fs::PutProc));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(puts, 0u);
  faults().Clear();
  held->Release();
  sender.join();
  closer.join();
  EXPECT_EQ(lateError.load(), 0);
  EXPECT_EQ(stream_service().puts().stored(), stored + 1);
}

}  // namespace
}  // namespace vorn::test
