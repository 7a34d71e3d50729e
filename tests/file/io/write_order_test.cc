// Order, waiting and failure among the buffers of a file.

#include <array>
#include <future>
#include <mutex>
#include <thread>

#include "file/inode/attributes.h"
#include "file/io/write_fixture.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using standin::kAlways;
using test::Eventually;
using test::kKiB;
using test::kMiB;
using test::SampleBytes;
using test::SentWrite;
using testing::ElementsAre;

// Answers each write after a random time, and notices one that meets another for the same bytes.
class SlowServer {
 public:
  Fault operator()(const standin::Request& request) {
    const auto write = request.As<WriteFileRequest>();
    const SentWrite arrived = {Fid::From(write.fid()), write.offset(), write.count()};
    const auto now = std::chrono::steady_clock::now();

    // Writes may arrive on several threads at once; the lock covers the list and the generator.
    const std::lock_guard lock(mutex_);
    // A write counts as answered once its delay has passed.
    std::erase_if(unanswered_, [&](const auto& entry) { return entry.second <= now; });
    for (const auto& [other, due] : unanswered_) {
      // Ranges are half open: 0 to 100 and 100 to 200 of the same id do not meet, 0 to 101 and 100
      // to 200 do.
      collisions += other.fid == arrived.fid && other.offset < arrived.offset + arrived.count &&
                    arrived.offset < other.offset + other.count;
    }
    const std::chrono::milliseconds delay(random_() % 5);
    unanswered_.emplace_back(arrived, now + delay);
    return Fault().Delay(delay);
  }

  std::atomic<int> collisions = 0;

 private:
  std::mutex mutex_;
  std::mt19937 random_;
  std::vector<std::pair<SentWrite, std::chrono::steady_clock::time_point>> unanswered_;
};

// True if the call has not returned within 30 ms, so a test pays that time whenever the answer is
// yes.
template <typename T>
bool StillWaiting(const std::future<T>& call) {
  return call.wait_for(std::chrono::milliseconds(30)) == std::future_status::timeout;
}

class WriteOrderTest : public test::WriteFixture {};
VORN_IN_BOTH_FORMS(WriteOrderTest);

// Four threads write random ranges within six zones of 100 KiB. Zones ignore the 256 KiB chunks,
// so some writes cross a chunk boundary. A zone's lock makes the model's order match the order of
// the writes, while writes to different zones run side by side.
TEST_P(WriteOrderTest, OverlappingWritesOfManyThreadsLandInOrderAndOneAtATime) {
  constexpr size_t kZone = 100 * kKiB;
  std::array<std::mutex, 6> zones;  // Within one, the order of writes is that of the model.
  Create("/f", {.chunk_size = 256 * kKiB});
  // Writing the last byte first gives model and file their full 614400 bytes. Later writes stay
  // inside that, so the model is never resized while several threads write to it.
  ASSERT_OK(WriteAndFlush(zones.size() * kZone - 1, "."));
  // Shared, because the handler and the final check must see the same counter.
  const auto server = std::make_shared<SlowServer>();
  faults().Add(WriteCall(), [server](const standin::Request& each) { return (*server)(each); });

  const std::string source = SampleBytes(kMiB);
  const auto work = [&](uint32_t seed) {
    std::mt19937 random(seed);
    for (int round = 0; round < 100; ++round) {
      const size_t zone = random() % zones.size();
      const size_t start = random() % kZone;
      const uint64_t offset = zone * kZone + start;
      const std::string bytes = source.substr(random() % kZone, 1 + random() % (kZone - start));

      const std::lock_guard lock(zones[zone]);
      EXPECT_OK(Write(offset, bytes, {.flush_inline = round % 10 == 3}));
      if (round % 20 != 0) continue;
      // The range includes its last byte. The call waits for buffered writes that touch it, after
      // which the server must hold these bytes; the zone's lock keeps other threads from changing
      // them meanwhile.
      CheckIfReadOverlapsWrite(*inode_, offset, offset + bytes.size() - 1);
      EXPECT_TRUE(files().Contents("/f")->substr(offset, bytes.size()) == bytes);
    }
  };
  std::vector<std::jthread> threads;
  for (uint32_t seed = 0; seed < 4; ++seed) threads.emplace_back(work, seed);
  // Destroying the threads joins them, so the model is complete before it is compared.
  threads.clear();

  EXPECT_TRUE(FlushesIntact());
  EXPECT_EQ(server->collisions, 0);
}

TEST_P(WriteOrderTest, ReadersAndBoundedFlushesWaitOnlyForWhatConcernsThem) {
  Create();
  const auto held = faults().Hold(WriteCall(), kAlways);
  // Covers bytes 4096 to 12287, the edges that the ranges below are chosen around.
  ASSERT_OK(Write(4096, SampleBytes(8192)));

  CheckIfReadOverlapsWrite(*inode_, 12288, 20479);
  // The bound is one byte short of the buffer, so nothing is sent. The bound of 0 further down
  // sets no limit and does send it.
  EXPECT_OK(inode_->FlushBuffers(4095));
  EXPECT_EQ(Sent().size(), 0u);
  EXPECT_OK(inode_->FlushBuffers(0, /*wait=*/false));
  ASSERT_TRUE(held->Await(1));
  // The write is now on its way and held, yet a read that ends at 4095 returns.
  CheckIfReadOverlapsWrite(*inode_, 0, 4095);

  // Byte 12287 is the last one written, and a bound of 4096 takes in the first, so both calls must
  // wait until the reply is released.
  auto reader = std::async([&] { return CheckIfReadOverlapsWrite(*inode_, 12287, 13000); });
  auto flusher = std::async([&] { return inode_->FlushBuffers(4096); });
  EXPECT_TRUE(StillWaiting(reader) && StillWaiting(flusher));
  held->Release();
  EXPECT_OK(flusher.get());
}

TEST_P(WriteOrderTest, AWriterStopsAtThe501stOutstandingBuffer) {
  Create();
  const auto held = faults().Hold(WriteCall(), kAlways);
  std::atomic<int> written = 0;
  std::jthread writer([&] {
    // Single bytes at every other offset leave gaps, so no two writes can share a buffer.
    for (; written < 600; ++written) EXPECT_OK(Write(written * 2, "x"));
  });

  const auto stops_in = [&](int buffer) {
    // Buffer n holds the byte at 2n-2 and ends at 2n-1. The 501st ends at 1001 while just 500
    // writes have returned: it is taken in first, and then its writer waits.
    return Eventually([&] { return MaxBufPosition(*inode_) == buffer * 2 - 1; }) &&
           written == buffer - 1;
  };
  EXPECT_TRUE(stops_in(501));
  // One answer frees one place, which lets the writer go exactly one buffer further.
  EXPECT_TRUE(held->Await(1) && held->ReleaseOne());
  EXPECT_TRUE(stops_in(502));

  held->Release();
  writer.join();
  EXPECT_TRUE(FlushesIntact());
}

TEST_P(WriteOrderTest, TheFirstFailureStopsTheFileForAllItsOpeners) {
  Create();
  const auto held = std::make_shared<standin::HeldReplies>();
  faults().Add(WriteCall(), Fault().Answer(EIO).HoldIn(held));

  // All of these wait behind the first, until the throttle stops the writer.
  auto writer = std::async([&] {
    Status status;
    while (status.ok()) status = Write(0, "again");
    return status;
  });
  ASSERT_TRUE(held->Await(1));
  EXPECT_TRUE(StillWaiting(writer));
  held->Release();

  EXPECT_EQ(writer.get(), EIO);
  EXPECT_EQ(Write(9000, "elsewhere"), EIO);
  EXPECT_EQ(inode_->FlushBuffers(), EIO);
  // A second opener gets the same error, because the failure is kept in the inode that both share.
  EXPECT_EQ(Open("/f")->FlushBuffers(0, /*wait=*/false), EIO);
  // The buffers queued behind the failed one were dropped without being sent.
  EXPECT_EQ(Sent().size(), 1u);

  // The reference has to go before the file is opened again; otherwise the new one would share the
  // failed inode.
  inode_.Reset();
  inode_ = Open("/f");
  EXPECT_OK(WriteAndFlush(0, "afresh"));
}

TEST_P(WriteOrderTest, AFailedAllocationFlushesWhatWasTakenAndSticksOnlyOnTheQueue) {
  Create();
  faults().Add(FileCall(AllocateFidProc), Fault().Answer(ENOSPC));
  EXPECT_EQ(Write(65530, "across the end"), ENOSPC);
  // Six bytes fit before 65536, where the missing chunk would begin. They are stored even though
  // the write as a whole reports ENOSPC.
  EXPECT_EQ(files().Contents("/f")->substr(65530), "across");
  EXPECT_EQ(WriteError(*inode_), on_queue() ? ENOSPC : 0);
}

TEST_P(WriteOrderTest, AStaleChunkIsAllocatedAgainOnce) {
  Create("/f", {.chunk_size = 64 * kKiB});
  ASSERT_OK(WriteAndFlush(70000, "first"));
  const Fid old_chunk = Chunk(1);
  // This cuts the file on the server, behind the client's back, so the client still believes in
  // the old chunk.
  files().Truncate("/f", 0);
  log().Clear();

  ASSERT_OK(Write(70000, "second"));
  EXPECT_TRUE(FlushesIntact());
  EXPECT_NE(Chunk(1), old_chunk);
  // Offset 70000 lies in chunk 1, the one chunk that has to be allocated anew.
  EXPECT_EQ(log().Count(FileCall(AllocateFidProc)), 1u);

  faults().Add(WriteCall(), Fault().Answer(ESTALE), kAlways);
  EXPECT_EQ(WriteAndFlush(70000, "third"), ESTALE);
  // The count includes the allocation above: a write refused again after one new chunk gives up
  // with ESTALE.
  EXPECT_EQ(log().Count(FileCall(AllocateFidProc)), 2u);
}

// Stands for a layer that caches something about stored bytes.
struct ChangeListener : InodeAttachment {
  explicit ChangeListener(Inode&) {}
  void OnStoredDataChanged(uint64_t offset, uint64_t length) override {
    // Kept as start and end, so a change that reaches to the end of the offset range shows as
    // UINT64_MAX.
    changes.emplace_back(offset, offset + length);
  }

  std::vector<std::pair<uint64_t, uint64_t>> changes;
};

TEST_P(WriteOrderTest, ATruncationFollowsTheBufferedWritesAndAttachmentsHearOfBoth) {
  Create();
  // Attached before the write, or its change would go unheard.
  const ChangeListener& listener = inode_->Attached<ChangeListener>();
  ASSERT_OK(Write(10, "0123456789"));

  VorClntFileAttr change;
  change.mask = kSetSize;
  change.fileSize = 15;
  ASSERT_OK(client().Attached<Attributes>().SetAttr(inode_->fid(), change));
  // SetAttr does not go through the fixture, so the model has to be cut by hand.
  model_.resize(15);

  EXPECT_TRUE(FlushesIntact());
  // The write is stored before the cut at 15. In the opposite order it would make the file 20
  // bytes long again.
  EXPECT_THAT(listener.changes, ElementsAre(testing::Pair(10, 20), testing::Pair(15, UINT64_MAX)));
}

}  // namespace
}  // namespace vorn::fs
