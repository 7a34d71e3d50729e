// A partition's feed buffer: where its scanner starts, where reading goes on, and what it holds
// while it is paused.

#include "streams/consumer/feed_buffer.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "base/arena.h"
#include "consumer_fixture.h"
#include "proto/dbserver.pb.h"
#include "standin/net/held_replies.h"
#include "standin/table/table_service.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/topic_meta_rows.h"
#include "support/eventually.h"
#include "support/status_matchers.h"
#include "table/json/json_codec.h"
#include "table/json/json_record.h"
#include "table/put/put_buffers.h"
#include "table/rows/c_put.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

using standin::TableCall;

class FeedBufferTest : public test::ConsumerTest {
 protected:
  std::string StartKeyOf(FeedBuffer& feed) {
    ScanRequest request;
    feed.scanner()->CopyRequestTemplate(&request);
    return request.startkey();
  }
};

TEST_F(FeedBufferTest, TheScannerStartsSixtyFourOffsetsEarlyButNotBeforeZero) {
  for (const auto& [start, from] :
       std::vector<std::pair<int64_t, int64_t>>{{70, 6}, {64, 0}, {63, 0}, {0, 0}}) {
    const std::shared_ptr<FeedBuffer> feed = NewFeed(2, start);
    ASSERT_OK(feed->InitNewScanner());
    EXPECT_EQ(StartKeyOf(*feed), Key("t", 2, from)) << start;
    ScanRequest request;
    feed->scanner()->CopyRequestTemplate(&request);
    EXPECT_EQ(request.endkey(), *QuorelKeyFormat::EncodeMsgKey("t", 2, 1));
    EXPECT_TRUE(request.msgfetch());
    EXPECT_TRUE(request.isstream());
    EXPECT_EQ(request.clientidhash(), static_cast<int64_t>(consumer_.config_.clientidhash));
  }
}

TEST_F(FeedBufferTest, TheNextOffsetFollowsTheLastReadWithoutAScan) {
  const std::shared_ptr<FeedBuffer> feed = NewFeed(0, 5);
  feed->lastReadOff_ = 41;
  log().Clear();
  MutexLock lock(consumer_.lock());
  int64_t next = 0;
  EXPECT_FALSE(feed->getNextSeqNum(lock, &next));
  EXPECT_EQ(next, 42);
  EXPECT_EQ(log().Count(TableCall(ScanProc)), 0u);
}

TEST_F(FeedBufferTest, TheFirstUnexpiredOffsetIsTheFirstMessageAtOrAfterTheStart) {
  Plant(0, 10, {"a", "b", "c"});  // 10 to 12
  Plant(0, 13, {"d", "e"});       // 13 and 14
  MutexLock lock(consumer_.lock());
  for (const auto& [start, first] :
       std::vector<std::pair<int64_t, int64_t>>{{0, 10}, {11, 11}, {13, 13}, {14, 14}}) {
    const std::shared_ptr<FeedBuffer> feed = NewFeed(0, start);
    int64_t offset = -1;
    ASSERT_EQ(feed->getFirstUnexpiredRecordOffset(lock, &offset), 0);
    EXPECT_EQ(offset, first) << start;
  }
  // Past the last row: the partition's last offset plus one, never below the start.
  consumer_.last_seq = 14;
  for (const auto& [start, first] :
       std::vector<std::pair<int64_t, int64_t>>{{15, 15}, {200, 200}}) {
    const std::shared_ptr<FeedBuffer> feed = NewFeed(0, start);
    int64_t offset = -1;
    ASSERT_EQ(feed->getFirstUnexpiredRecordOffset(lock, &offset), 0);
    EXPECT_EQ(offset, first) << start;
  }
  // Every row expired: the partition's last offset plus one.
  const std::shared_ptr<FeedBuffer> empty = NewFeed(1, 0);
  consumer_.last_seq = 9;
  int64_t offset = -1;
  ASSERT_EQ(empty->getFirstUnexpiredRecordOffset(lock, &offset), 0);
  EXPECT_EQ(offset, 10);
  consumer_.last_seq_result = ETIMEDOUT;
  EXPECT_EQ(empty->getFirstUnexpiredRecordOffset(lock, &offset), ETIMEDOUT);

  // Without a known start the scan does not count.
  const std::shared_ptr<FeedBuffer> unknown = NewFeed(0, std::nullopt);
  EXPECT_TRUE(unknown->getNextSeqNum(lock, &offset));
}

TEST_F(FeedBufferTest, ScanningGivesUpAfterFiveTimesSixtyFourRowsOfOlderMessages) {
  // Rows from 64 offsets before the start whose one message each lies far below it.
  const auto plant_rows = [&](int partition, int rows) {
    ASSERT_OK(GetStreamInodeAndDefaults(
        streams(), "/apps/s1", true, [&](TopicMetaRows& meta, const StreamDefaults&) {
          for (int r = 0; r < rows; ++r) {
            Arena arena;
            JsonRecord* doc = JsonRecord::New(arena);
            VORN_TRY(doc->set("m[0].v", std::string_view("old")));
            VORN_TRY(doc->set("m[0].e", int64_t{-5000}));
            VORN_TRY(doc->set("c", int8_t{1}));
            VORN_ASSIGN(std::span<PerCFRowCol> shares,
                        JsonCoDec::encode(arena, meta.stream().inode(), *doc));
            cluster_.tables().PutRow(stream_fid_, Key("t", partition, 1000 - 63 + r),
                                     std::string(shares[0].rowCol));
          }
          return Status::Ok();
        }));
  };
  plant_rows(0, 321);
  plant_rows(1, 320);
  MutexLock lock(consumer_.lock());
  int64_t offset = -1;
  EXPECT_EQ(NewFeed(0, 1000)->getFirstUnexpiredRecordOffset(lock, &offset), EAGAIN);
  consumer_.last_seq = 1256;
  EXPECT_EQ(NewFeed(1, 1000)->getFirstUnexpiredRecordOffset(lock, &offset), 0);
  EXPECT_EQ(offset, 1257) << "no row had one: the last offset plus one";
}

TEST_F(FeedBufferTest, APausedPartitionLetsGoOfItsScannerWhenOnlyItsSubscriptionHoldsIt) {
  Plant(0, 0, {"a"});
  for (const bool paused : {true, false}) {
    const std::shared_ptr<FeedBuffer> feed = NewFeed(0, 0);
    ASSERT_OK(feed->InitNewScanner());
    bool refill = false;
    int bytes = 0;
    ASSERT_EQ(feed->scanner()->FetchData(&refill, &bytes), 0);
    ASSERT_GT(bytes, 0);
    const unsigned held = feed->scanner()->MemoryUsage();
    consumer_.released = 0;
    MutexLock lock(consumer_.lock());
    feed->IncRefCount();  // The subscription map's.
    feed->IncRefCount();  // A fetch's.
    feed->IncRefCount();  // A poll result's.
    feed->pollingEnabled_ = !paused;
    feed->DecRefCount(lock);
    EXPECT_NE(feed->scanner(), nullptr) << "a hold besides the map's is left";
    feed->DecRefCount(lock);
    if (paused) {
      EXPECT_EQ(feed->scanner(), nullptr);
      EXPECT_EQ(consumer_.released, static_cast<int64_t>(held));
    } else {
      EXPECT_NE(feed->scanner(), nullptr);
      EXPECT_EQ(consumer_.released, 0);
    }
  }
}

// Two owners let go of their shares at once, each spinning for the lock so that the second takes
// it the moment the first leaves it: the last owner, whichever it is, gives the fetch memory back,
// once and under the lock that guards the consumer's count of it.
TEST_F(FeedBufferTest, OwnersLettingGoAtOnceGiveTheMemoryBackOnceUnderTheLock) {
  for (int round = 0; round < 300; ++round) {
    std::shared_ptr<FeedBuffer> feed = NewFeed(0, 0);
    ASSERT_OK(feed->InitNewScanner());
    std::shared_ptr<FeedBuffer> other = feed;
    consumer_.release_calls = 0;
    consumer_.released_unlocked = 0;
    std::atomic<int> ready = 0;
    const auto let_go = [this, &ready](std::shared_ptr<FeedBuffer> share) {
      ++ready;
      while (ready < 2) {
      }
      MutexLock lock(consumer_.lock(), std::defer_lock);
      while (!lock.try_lock()) {
      }
      FeedBuffer::LetGo(lock, std::move(share));
    };
    std::thread first(let_go, std::move(feed));
    std::thread second(let_go, std::move(other));
    first.join();
    second.join();
    ASSERT_EQ(consumer_.release_calls, 1) << "round " << round;
    ASSERT_EQ(consumer_.released_unlocked, 0) << "round " << round;
  }
}

// The last feed of a stream that went stale closes the stream's table, which first flushes what
// the process buffered for it. Feeds are let go under the consumer's lock, which nothing may wait
// under: the close waits elsewhere.
TEST_F(FeedBufferTest, TheLastFeedOfAStaleStreamClosesItsTableWithoutTheLock) {
  std::shared_ptr<FeedBuffer> feed = NewFeed(0, 0);
  ASSERT_OK(feed->InitNewScanner());
  feed->scanner()->set_error(ESTALE);
  const std::weak_ptr<QuorelStreamInfo> stream = feed->stream();
  // A put buffered for the stream's table, whose reply the stand-in holds.
  const std::shared_ptr<standin::HeldReplies> held = faults().Hold(TableCall(PutProc));
  auto* put = new VornCPut("k", put_kind::kPutAsync);
  VornCColumnFamily* family = put->families.addColumn("m", 1, nullptr, 0);
  family->id = 1;
  const std::string_view cell = "v";
  family->addColVal(reinterpret_cast<const uint8_t*>(cell.data()), 1,
                    reinterpret_cast<const uint8_t*>(cell.data()), 1, 0, 0, INT64_MAX, false);
  ASSERT_OK(feed->stream()->inode().Attached<PutBuffers>().PutRow(put, put->getRowSize()));
  static std::atomic<int> told{-1};
  put->callback = [](int status, void*) { told = status; };
  {
    // A debug build stops here if the close waits under the lock.
    const MutexLock lock(consumer_.lock());
    feed.reset();
  }
  ASSERT_TRUE(held->Await());
  EXPECT_EQ(told.load(), -1);
  held->Release();
  ASSERT_TRUE(test::Eventually([&] { return told.load() != -1 && stream.expired(); }));
  delete put;  // Its caller's to free once told: the buffers and the table are done with it.
}

}  // namespace
}  // namespace vorn::fs
