#include "streams/producer/flush_job.h"

#include <gmock/gmock.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/status_codes.h"
#include "file/io/write/write_queue.h"
#include "send_buffer_fixture.h"
#include "standin/streams/stream_rows.h"
#include "standin/table/table_service.h"
#include "support/eventually.h"
#include "table/core/table_client.h"

namespace vorn::test {
namespace {

using standin::Fault;
using standin::RowFault;
using standin::TableCall;
using testing::Each;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Field;
using testing::IsEmpty;
using testing::SizeIs;

constexpr int kRowRecords = 64;  // A batch is full at 64 records.

// The errors of the records, in send order (their values are their numbers).
std::vector<int> ErrorsBySendOrder(const std::vector<Delivery>& deliveries) {
  // Sized by the number of deliveries, so a record reported twice leaves -1 in the slot of one
  // that was not: values 0, 0, 2 give slot 1 the error -1. A value past the end makes at() throw.
  std::vector<int> errors(deliveries.size(), -1);
  for (const Delivery& delivery : deliveries) {
    errors.at(static_cast<size_t>(std::stoi(delivery.value))) = delivery.error;
  }
  return errors;
}

// Three full rows in one put, whose rows the stand-in refuses as the case says.
struct RowCase {
  const char* name;
  // The row, counted from 0, and the status it gets: {1, EACCES} refuses the second row.
  RowFault fault;
  size_t puts;                     // Puts that meet it.
  std::vector<int> row_errors;     // What the records of each row are told.
  std::vector<int64_t> pauses_ms;  // Between the rounds.
};

class RowFaultTest : public SendBufferTest, public testing::WithParamInterface<RowCase> {};

TEST_P(RowFaultTest, ResendsOnlyTheRowsNotStoredAndReportsEachRowsOutcome) {
  const RowCase& c = GetParam();
  clock_.SkipSleeps();
  const auto buffer = Buffer(0, nullptr, false);
  SendMany(*buffer, 3 * kRowRecords);
  // Set before the flush, so that its first put already meets the fault.
  stream_service().puts().FailRows(c.fault, c.puts);
  ASSERT_OK(buffer->Flush());

  const std::vector<Delivery> deliveries = Deliveries();
  ASSERT_THAT(deliveries, SizeIs(3 * kRowRecords));
  std::vector<int> expected;
  // One error per row becomes one per record: {0, EACCES, 0} turns into 64 zeros, 64 times EACCES
  // and 64 zeros.
  for (const int error : c.row_errors) expected.insert(expected.end(), kRowRecords, error);
  EXPECT_EQ(ErrorsBySendOrder(deliveries), expected);
  ExpectStoredAsReported(Stored(0), deliveries);
  EXPECT_EQ(clock_.SleepsMs(), c.pauses_ms);
}

// EAGAIN, ENODEV and ERANGE are retried after a pause, and the records end up stored. The other
// statuses are final for their row alone and cost no pause; 999, which has no meaning to the
// client, is reported as EINVAL.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowFaultTest,
    testing::Values(
        RowCase{"BusyThrice", {0, EAGAIN}, 3, {0, 0, 0}, {100, 200, 300}},
        RowCase{"BusyFromTheSecond", {1, EAGAIN}, 1, {0, 0, 0}, {100}},
        RowCase{"NoDevice", {1, ENODEV}, 1, {0, 0, 0}, {100}},
        // The lookup finds the tablet as it was: the next round waits.
        RowCase{"OutOfRange", {2, ERANGE}, 1, {0, 0, 0}, {100}},
        RowCase{"RefusedSecond", {1, EACCES}, 1, {0, EACCES, 0}, {}},
        RowCase{"Exists", {0, EEXIST}, 1, {EEXIST, 0, 0}, {}},
        RowCase{"UnknownStatus", {2, 999}, 1, {0, 0, EINVAL}, {}},
        RowCase{"ExpiredId", {1, fs::kErrTicketExpired}, 1, {0, fs::kErrTicketExpired, 0}, {}}),
    [](const testing::TestParamInfo<RowCase>& info) { return info.param.name; });

TEST_F(SendBufferTest, BusyPutsPauseLongerEachTimeUpToASecond) {
  clock_.SkipSleeps();
  const auto buffer = Buffer(0);
  SendMany(*buffer, 10);
  stream_service().puts().FailRows({0, EAGAIN}, 12);
  ASSERT_OK(buffer->Flush());
  // Twelve refused puts give twelve pauses, each 100 ms longer until 1000, where they stay; the
  // thirteenth put stores the records.
  EXPECT_THAT(clock_.SleepsMs(),
              ElementsAre(100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1000, 1000));
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, 0)));
  ExpectStoredAsReported(Stored(0), Deliveries());
}

TEST_F(SendBufferTest, AWholePutOutOfRangeLooksTheTabletUpAgainAfterAPause) {
  clock_.SkipSleeps();
  const auto buffer = Buffer(0);
  SendMany(*buffer, 10);
  // The answer fails the put as a whole, not one of its rows, and is given once, so the second put
  // succeeds.
  faults().Add(TableCall(fs::PutProc), Fault().Answer(ERANGE));
  ASSERT_OK(buffer->Flush());
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(100));
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, 0)));
  ExpectStoredAsReported(Stored(0), Deliveries());
}

TEST_F(SendBufferTest, AShortReplyFailsTheRecordsWithEinval) {
  for (const bool short_offsets : {false, true}) {
    SCOPED_TRACE(short_offsets ? "offsets" : "statuses");
    const auto buffer = Buffer(static_cast<int>(short_offsets));
    SendMany(*buffer, 2 * kRowRecords);
    // Two rows go out, and the reply lacks one entry of one list. The records of both rows fail,
    // not just those of the last, since the reply can't be matched to the rows.
    faults().Add(TableCall(fs::PutProc), Fault().Edit<fs::PutResponse>([=](fs::PutResponse& r) {
      if (short_offsets) {
        r.mutable_seqnums()->RemoveLast();
      } else {
        r.mutable_rowstatus()->RemoveLast();
      }
    }));
    // Flush succeeds even though the records fail: their errors travel through the deliveries
    // alone.
    ASSERT_OK(buffer->Flush());
  }
  EXPECT_THAT(Deliveries(), SizeIs(4 * kRowRecords));
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, EINVAL)));
}

TEST_F(SendBufferTest, FollowsATabletThatSplitsAndOneThatMovesInMidRun) {
  clock_.SkipSleeps();
  const auto buffer = Buffer(2);
  // Searches the tablets as they are at the time of the call. The faults below call it when their
  // put arrives, so the move finds the tablet left by the split and not the one from the start.
  const auto tablet_of = [&](const std::string& key) {
    for (const standin::table::Tablet& tablet : cluster_.tables().Tablets(stream_fid_)) {
      if (tablet.Holds(key)) return tablet.fid;
    }
    return fs::Fid();
  };
  const std::string partition = standin::Prefix("t", 2, 1);
  // The third put meets a split inside the partition, the sixth a move of the tablet it goes to.
  faults().Add(TableCall(fs::PutProc), Fault(), 2);
  faults().Add(TableCall(fs::PutProc), Fault().Before([&] {
    ASSERT_OK(cluster_.tables().SplitAt(tablet_of(partition), partition + standin::Offset(500)));
  }));
  faults().Add(TableCall(fs::PutProc), Fault(), 2);
  faults().Add(TableCall(fs::PutProc), Fault().Before([&] {
    // '~' sorts after the ASCII letters and digits, so this key aims past the partition's offsets,
    // at the upper side of the split.
    const fs::Fid tablet = tablet_of(partition + "~");
    ASSERT_OK(cluster_.tables().Move(tablet, tablet.cid).status());
  }));
  // 2000 records of just over 1000 bytes come to about 2 MB, more than the 1 MiB a partition
  // holds, so puts must run while the loop is still sending.
  const std::string value(1000, 'x');
  for (int i = 0; i < 2000; ++i) ASSERT_OK(Send(*buffer, -1, std::to_string(i) + value));
  ASSERT_OK(buffer->Flush());

  const std::vector<Delivery> deliveries = Deliveries();
  ASSERT_THAT(deliveries, SizeIs(2000));
  EXPECT_THAT(deliveries, Each(Field(&Delivery::error, 0)));
  ExpectStoredAsReported(Stored(2), deliveries);
  // No fault is left over, which proves that both the split and the move took place.
  EXPECT_TRUE(faults().empty());
}

TEST_F(SendBufferTest, AReplyOfStaleMetadataAsksForARefreshAndCountKeysTurnOn) {
  const auto buffer = Buffer(0);
  SendMany(*buffer, 3);
  fs::TableClient* core = nullptr;
  ASSERT_OK(streams().WithStream("/apps/s1", true, [&](fs::QuorelStreamInfo& stream) {
    core = &stream.client().Attached<fs::TableClient>();
    return fs::Status::Ok();
  }));
  fs::TableClient& tables = *core;
  faults().Add(TableCall(fs::PutProc), Fault().Edit<fs::PutResponse>([](fs::PutResponse& r) {
    r.set_metarefresh(true);
    r.set_msgcountkeys(true);
  }));
  // Cleared before the flush, so that only the reply can turn it on.
  tables.set_msg_count_key(false);
  ASSERT_OK(buffer->Flush());
  EXPECT_EQ(producer_->refreshes_.load(), 1);
  EXPECT_TRUE(tables.msg_count_key());
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, 0)));
}

TEST_F(SendBufferTest, ADeletedOrRecreatedTopicIsRefusedWithARefresh) {
  for (const bool deleted : {true, false}) {
    // The topic is changed before the buffer is made: first deleted, then present again with 2 in
    // place of 1 as its third argument. Each pass adds one refresh and three ENOENT deliveries.
    MakeTopic("t", kPartitions, deleted ? 1 : 2, deleted);
    const auto buffer = Buffer(0);
    SendMany(*buffer, 3);
    ASSERT_OK(buffer->Flush());
  }
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, ENOENT)));
  EXPECT_EQ(producer_->refreshes_.load(), 2);
  EXPECT_THAT(Stored(0), IsEmpty());
}

TEST_F(SendBufferTest, AJobWithoutAStreamIdOrOfAReplacedStreamSendsNothing) {
  fs::SendBufferTopic orphan = TopicOf(0);
  orphan.streamFid.reset();
  fs::SendBufferTopic replaced = TopicOf(1);
  replaced.streamFid->uniq += 1;
  // std::ref lets the loop bind to the two topics themselves, as a plain initializer list would
  // hold copies that are const.
  for (fs::SendBufferTopic& topic : {std::ref(orphan), std::ref(replaced)}) {
    const auto buffer = fs::QuorelSendBuffer::Create(*producer_, topic);
    buffers_.push_back(buffer);
    SendMany(*buffer, 2);
    ASSERT_OK(buffer->Flush());
  }
  const std::vector<Delivery> deliveries = Deliveries();
  ASSERT_THAT(deliveries, SizeIs(4));
  // Each buffer sends two records, so entries 0 and 1 belong to the topic without an id and
  // entries 2 and 3 to the one whose uniq differs.
  EXPECT_EQ(deliveries[0].error, ENOENT);
  EXPECT_EQ(deliveries[2].error, ESTALE);
  EXPECT_EQ(producer_->refreshes_.load(), 1);
  EXPECT_EQ(log().Count(TableCall(fs::PutProc)), 0u);
}

TEST_F(SendBufferTest, CallBacksThatSendAgainFinishWhileThePartitionIsFull) {
  const auto buffer = Buffer(0);
  const std::string value(2000, 'c');
  std::atomic<int> more = 10000;
  on_delivery_ = [&](const Delivery&) {
    // fetch_sub returns the value before the step, so exactly 10000 deliveries send one more
    // record, however many threads run them. With the first 600 that makes 10600.
    if (more.fetch_sub(1) > 0) {
      EXPECT_OK(Send(*buffer, -1, value));
    }
  };
  // 600 * 2000 = 1200000 bytes, above 1048576.
  for (int i = 0; i < 600; ++i)
    ASSERT_OK(Send(*buffer, -1, value));  // Past the 1 MiB a partition holds.
  // Each flush takes what the call-backs have sent so far.
  while (DeliveryCount() < 10600) ASSERT_OK(buffer->Flush());
  EXPECT_THAT(Deliveries(), SizeIs(10600));
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, 0)));
}

TEST_F(SendBufferTest, ACallBackThatSendsIntoAFullPoolIsGivenTheJobsOwnBytes) {
  pool_.SetMaxPoolSz(fs::BufferPool::kMinSize);
  const auto buffer = Buffer(0);
  const std::string value(1800, 'f');
  for (int i = 0; i < 5; ++i) ASSERT_OK(Send(*buffer, -1, value));
  // The values alone make 5 * 1800 + 1800 = 10800 bytes, more than the pool's 10240, so a sixth
  // record can't be claimed until bytes come back.
  ASSERT_GT(pool_.BytesUsed() + static_cast<int64_t>(value.size()), pool_.maxSz());
  std::atomic<bool> resent = false;
  on_delivery_ = [&](const Delivery&) {
    // exchange lets one delivery send again and no other, which bounds the total at six.
    if (!resent.exchange(true)) {
      EXPECT_OK(Send(*buffer, -1, value));  // Waits for room.
    }
  };
  Bounded([&] {
    EXPECT_OK(buffer->Flush());
    // The second flush takes the record that the call-back added during the first.
    EXPECT_OK(buffer->Flush());
  });
  EXPECT_THAT(Deliveries(), SizeIs(6));
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, 0)));
}

TEST_F(SendBufferTest, SendersWaitWhileThePartitionHoldsAMebibyte) {
  const auto buffer = Buffer(0);
  const std::string value(8000, 'w');
  // Holds every put, so nothing leaves the buffer: 140 * 8000 = 1120000 bytes can't all get in
  // under the limit of 1048576.
  const auto held = faults().Hold(TableCall(fs::PutProc), standin::kAlways);
  std::atomic<int> sent = 0;
  std::thread sender([&] {
    for (int i = 0; i < 140; ++i) {
      EXPECT_OK(Send(*buffer, -1, value));
      // Counted after Send returns, so a sender that is still waiting is not included.
      ++sent;
    }
  });
  ASSERT_TRUE(
      Eventually([&] { return buffer->totalSize() > fs::QuorelSendBuffer::kMaxPartitionBytes; }));
  EXPECT_LT(sent.load(), 140);
  // Must come before the join, as the sender can't finish while the puts are held.
  held->Release();
  sender.join();
  ASSERT_OK(buffer->Flush());
  EXPECT_THAT(Deliveries(), SizeIs(140));
}

TEST_F(SendBufferTest, TheLastOwnerWaitsForEveryJobAndMayBeACallBack) {
  auto buffer = Buffer(0);
  // Drops the fixture's own reference and leaves the local one as the last.
  buffers_.clear();
  SendMany(*buffer, 5);
  const auto held = faults().Hold(TableCall(fs::PutProc));
  ASSERT_EQ(buffer->FlushNonBlocking() > 0, true);
  ASSERT_TRUE(held->Await());
  // The call-back lets go of the buffer's last owner.
  std::shared_ptr<fs::QuorelSendBuffer> last = std::move(buffer);
  // Set while the put is still held, so the first delivery already finds it. That delivery drops
  // the owner; the other four must still arrive, and their resets do nothing.
  on_delivery_ = [&](const Delivery&) { last.reset(); };
  held->Release();
  ASSERT_TRUE(Eventually([&] { return producer_->closed_.load() == 1; }));
  EXPECT_THAT(Deliveries(), SizeIs(5));
}

TEST_F(SendBufferTest, LastOwnersLetGoInCallBacksOnEveryQueueThreadCloseElsewhere) {
  // A job on every thread of the queue, held in its put; each call-back lets go of the last owner
  // of another buffer whose records wait, whose close then needs a thread of the queue.
  const int threads = fs::WriteQueue::Get().threads();
  ASSERT_GT(threads, 0);
  // One hold for each thread of the queue: once all are met, no thread is free.
  const auto held = faults().Hold(TableCall(fs::PutProc), static_cast<size_t>(threads));
  std::vector<std::shared_ptr<fs::QuorelSendBuffer>> runners;
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<fs::QuorelSendBuffer>> others;  // Guarded by mutex.
  for (int i = 0; i < threads; ++i) {
    auto& runner =
        runners.emplace_back(fs::QuorelSendBuffer::Create(*producer_, TopicOf(i % kPartitions)));
    ASSERT_OK(Send(*runner, -1, "run" + std::to_string(i)));
    ASSERT_GT(runner->FlushNonBlocking(), 0);
    auto other = fs::QuorelSendBuffer::Create(*producer_, TopicOf(i % kPartitions));
    ASSERT_OK(Send(*other, -1, "wait" + std::to_string(i)));
    // Keyed by the value of the runner's record, by which the call-back finds the buffer to let go
    // of.
    others.emplace("run" + std::to_string(i), std::move(other));
  }
  ASSERT_TRUE(held->Await(static_cast<size_t>(threads)));
  on_delivery_ = [&](const Delivery& delivery) {
    std::shared_ptr<fs::QuorelSendBuffer> last;
    {
      const std::lock_guard lock(mutex);
      const auto found = others.find(delivery.value);
      // The "wait" records are delivered through this call-back too and have no entry here.
      if (found == others.end()) return;
      last = std::move(found->second);
    }
    // Let go after the lock has ended: the close can deliver the waiting record, whose call-back
    // takes the same mutex.
    last.reset();
  };
  held->Release();
  Bounded([&] {
    for (const auto& runner : runners) EXPECT_OK(runner->Flush());
  });
  // Counts the other buffers alone, since the runners are still owned by the vector.
  ASSERT_TRUE(Eventually([&] { return producer_->closed_.load() == threads; }));
  EXPECT_THAT(Deliveries(), SizeIs(2 * threads));
  EXPECT_THAT(Deliveries(), Each(Field(&Delivery::error, 0)));
}

}  // namespace
}  // namespace vorn::test
