#include <future>
#include <set>
#include <thread>

#include "base/page_pool.h"
#include "file/inode/inode_tab.h"
#include "file/open/open_file_fixture.h"
#include "file/open/page_cache.h"
#include "proto/fileserver.pb.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace vorn::test {
namespace {

using namespace fs;
using namespace std::chrono_literals;
using standin::Fault;
using standin::FileCall;
using testing::Contains;
using testing::ElementsAre;

class InodePlusTest : public OpenFileFixture {};
VORN_IN_BOTH_FORMS(InodePlusTest);

TEST_P(InodePlusTest, AFileOf8MiBHasNoReadAhead) {
  OpenNew(8 * kMiB);
  StreamTo(2 * kMiB);
  ASSERT_OK(file_->closeFile(true));

  std::vector<ReadRange> expected;
  for (uint64_t offset = 0; offset < 2 * kMiB; offset += 64 * kKiB) {
    expected.push_back({offset, 64 * kKiB});
  }
  EXPECT_EQ(Ranges(), expected);
}

TEST_P(InodePlusTest, ALargerFileIsReadAheadAndNothingTwice) {
  OpenNew(8 * kMiB + 1);
  StreamTo(512 * kKiB);
  EXPECT_EQ(Ranges().size(), 8u);

  StreamTo(contents_.size());
  EXPECT_THAT(Read(1), IsOkAndHolds(""));
  ASSERT_OK(file_->closeFile(true));

  std::vector<ReadRange> ranges = Ranges();
  std::ranges::sort(ranges);
  uint64_t next = 0;
  for (const ReadRange& range : ranges) {
    EXPECT_EQ(range, (ReadRange{next, next < 768 * kKiB ? 64 * kKiB : 256 * kKiB}));
    next += range.length;
  }
}

TEST_P(InodePlusTest, TheCloseWaitsForReadAheadAndGivesThePagesBack) {
  OpenNew(8 * kMiB + 1);
  const auto held = faults().Hold(
      ReadCall().Where<ReadFileRequest>([](const auto& r) { return r.length() > 64 * kKiB; }), 2);
  StreamTo(576 * kKiB);
  ASSERT_TRUE(held->Await(2));

  auto closed = std::async(std::launch::async, [&] { return file_->closeFile(true); });
  ASSERT_TRUE(Eventually([&] { return Read(0).status() == EBADF; }));
  EXPECT_EQ(closed.wait_for(20ms), std::future_status::timeout);
  held->Release();
  EXPECT_OK(closed.get());

  EXPECT_EQ(GetPagePoolCounts().available, GetPagePoolCounts().allocated);
  EXPECT_EQ(client().Attached<InodeTab>().Lookup(file_->fid()), 0u);
  EXPECT_THAT(Pread(1, 0), StatusIs(EBADF));
  EXPECT_THAT(file_->write(Bytes("x")), StatusIs(EBADF));
  EXPECT_THAT(file_->flushBuffers(), StatusIs(EBADF));
  EXPECT_OK(file_->closeFile(true));
}

TEST_P(InodePlusTest, ReadAheadGetsOnlyThePagesThatAreFreeAndNeverWaits) {
  OpenNew(64 * kKiB);
  PageCache cache(file_->inode(), 2);
  const PageCache::Acquired first = cache.Acquire(0, 8 * kKiB, WhenFull::kWait);
  ASSERT_EQ(first.to_fill.size(), 1u);
  const std::vector<Page*> ahead = cache.AllocatePages(16 * kKiB, 16 * kKiB);
  EXPECT_EQ(ahead.size(), 1u);

  LogCapture log(Module::ReadAhead, TraceLevel::kDebug);
  EXPECT_TRUE(cache.AllocatePages(32 * kKiB, 8 * kKiB).empty());
  EXPECT_TRUE(log.Contains("PageCache Alloc Failed for " + file_->inode().fid().ToString() +
                           ", totalPages 2, availPages 0,  num pages 1"));
  cache.Release(first.to_fill);
  cache.Release(ahead);
}

TEST_P(InodePlusTest, AnUnalignedFillOf512KiBReadsAll65Pages) {
  OpenNew(kMiB);
  std::string buffer(600 * kKiB, '?');
  EXPECT_EQ(readll(file_.get(), Writable(buffer).data(), 100, buffer.size()), 600 * 1024);
  EXPECT_TRUE(buffer == contents_.substr(100, buffer.size()));
  EXPECT_EQ(file_->position(), 0u);
}

TEST_P(InodePlusTest, APreadTakes128KiBAtATimeAndCachesNothing) {
  OpenNew(400 * kKiB);
  EXPECT_TRUE(Pread(kMiB, 100 * kKiB).value_or("") == contents_.substr(100 * kKiB));
  EXPECT_THAT(Ranges(),
              ElementsAre(ReadRange{100 * kKiB, 128 * kKiB}, ReadRange{228 * kKiB, 128 * kKiB},
                          ReadRange{356 * kKiB, 128 * kKiB}));
  EXPECT_EQ(GetPagePoolCounts().allocated, 0);
}

TEST_P(InodePlusTest, AnotherClientsChangeIsSeenAfterFourSeconds) {
  OpenNew(100);
  EXPECT_THAT(Read(6, 0), IsOkAndHolds("sample"));
  files().Write("/f", 0, "theirs");
  clock_.Advance(3s);
  EXPECT_THAT(Read(6, 0), IsOkAndHolds("sample"));
  clock_.Advance(1s);
  EXPECT_THAT(Read(6, 0), IsOkAndHolds("theirs"));

  files().Write("/f", 0, "latest");
  file_->ForcePagesStale();
  EXPECT_THAT(Read(6, 0), IsOkAndHolds("latest"));
}

TEST_P(InodePlusTest, AFailedReadKeepsThePositionAndSucceedsFourSecondsLater) {
  OpenNew(40000);
  ASSERT_OK(Read(100));
  faults().Add(ReadCall(), Fault().Answer(EACCES));
  EXPECT_THAT(Read(20000), StatusIs(EACCES));
  EXPECT_EQ(file_->position(), 100u);
  uint8_t byte;
  EXPECT_THAT(file_->readll({&byte, 1}, 20000), StatusIs(EACCES));

  clock_.Advance(4s);
  EXPECT_TRUE(Read(20000).value_or("") == contents_.substr(100, 20000));
}

TEST_P(InodePlusTest, EveryHandleOfTheClientSeesAWriteAtOnce) {
  OpenNew(200 * kKiB, INPUT_OUTPUT_STREAM);
  const auto other = OpenFile("/f", OUTPUT_STREAM);
  std::mt19937 random(3);
  for (uint32_t round = 0; round < 60; ++round) {
    const std::string data = SampleBytes(1 + random() % 30000, round + 2);
    const size_t offset = random() % contents_.size();
    ASSERT_OK((round % 2 == 0 ? file_ : other)->write(Bytes(data), offset));
    contents_.replace(offset, data.size(), data);

    const size_t from = offset - std::min<size_t>(offset, 9000);
    const auto read = round % 3 == 0 ? Pread(50000, from) : Read(50000, from);
    ASSERT_TRUE(read.value_or("") == contents_.substr(from, 50000)) << round;
  }
}

TEST_P(InodePlusTest, ThreadsShareThePositionWithoutLosingOrRepeatingBytes) {
  constexpr size_t kRecord = 1000;
  constexpr int kRecordsEach = 100;
  OpenNew(0, INPUT_OUTPUT_STREAM);
  const auto in_four_threads = [](auto work) {
    std::vector<std::jthread> threads;
    for (int index = 0; index < 4; ++index) threads.emplace_back(work, index);
  };

  in_four_threads([&](int thread) {
    for (int i = 0; i < kRecordsEach; ++i) {
      EXPECT_OK(file_->write(Bytes(SampleBytes(kRecord, thread * kRecordsEach + i))));
    }
  });

  file_->Seek(0);
  std::set<std::string> seen[4];
  in_four_threads([&](int thread) {
    for (int i = 0; i < kRecordsEach; ++i) seen[thread].insert(Read(kRecord).value_or(""));
  });
  for (int thread = 1; thread < 4; ++thread) seen[0].merge(seen[thread]);
  for (int record = 0; record < 4 * kRecordsEach; ++record) {
    ASSERT_TRUE(seen[0].contains(SampleBytes(kRecord, record))) << record;
  }
}

TEST_P(InodePlusTest, PagesAreFilledAsTheOpenerAndTheReaderStaysWhoItIs) {
  {
    const ScopedIdentity opener(Identity({.uid = 4321, .gids = {77, 78}}));
    OpenNew(8 * kMiB + 1);
  }
  const Identity reader({.uid = 5000, .gids = {50}});
  const ScopedIdentity as_reader(reader);
  StreamTo(kMiB);
  EXPECT_EQ(Identity::Current(), reader);
  for (const auto& request : log().Requests(ReadCall())) {
    EXPECT_EQ(request.creds->uid, 4321u);
    EXPECT_THAT(request.creds->gids, Contains(78u));
  }
}

TEST_P(InodePlusTest, AWriteErrorSurfacesInTheFlushAndTheClose) {
  OpenNew(0, OUTPUT_STREAM);
  faults().Add(FileCall(FileWriteMCProc), Fault().Answer(EDQUOT));
  EXPECT_OK(file_->write(Bytes("lost")));
  EXPECT_THAT(file_->flushBuffers(), StatusIs(EDQUOT));
  EXPECT_THAT(file_->write(Bytes("more")), StatusIs(EDQUOT));
  EXPECT_EQ(file_->position(), 4u);
  EXPECT_EQ(flushToDisk(file_.get(), false, false, 0, 0, nullptr), EDQUOT);
  EXPECT_THAT(file_->closeFile(true), StatusIs(EDQUOT));
}

TEST_P(InodePlusTest, AHostCanHaveWritesSentAtOnce) {
  OpenNew(100, INPUT_OUTPUT_STREAM);
  SetWriteSwitches(file_.get(), {.keepPagesOnWrite = true, .writeOption = true});
  ASSERT_OK(Read(6));
  ASSERT_OK(file_->write(Bytes("direct"), 0));
  EXPECT_TRUE(files().Contents("/f")->starts_with("direct"));
  EXPECT_THAT(Read(6, 0), IsOkAndHolds("direct"));
}

TEST_P(InodePlusTest, AFlushToDiskSyncsWhatWasWritten) {
  OpenNew(0, OUTPUT_STREAM);
  ASSERT_OK(file_->write(Bytes(SampleBytes(100 * kKiB))));
  AttrMsg attr;
  EXPECT_EQ(flushToDisk(file_.get(), false, false, 0, 0, &attr), 0);
  EXPECT_TRUE(files().IsSynced("/f"));
  EXPECT_EQ(attr.size(), 100 * kKiB);
}

TEST_P(InodePlusTest, AnInodeThatWasDisownedRefusesWork) {
  OpenNew(100);
  client().Attached<InodeTab>().Invalidate(file_->fid(), /*force=*/true);
  const LogCapture trace;
  EXPECT_THAT(Read(1), StatusIs(EBADF));
  EXPECT_TRUE(trace.Contains("File /f doesn't have valid inode, cannot perform op "));
}

}  // namespace
}  // namespace vorn::test
