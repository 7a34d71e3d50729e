/*
 * Checks how the client finds, keeps and drops the fids of a file's chunks. Tests count the map
 * and allocation requests in the log, which tells an answer from the map from one fetched again.
 * Held replies fix the order of two lookups, or of a lookup and a truncation, and the clock is
 * moved by hand to age the map. The last test goes through the callback entries instead of the
 * map's own methods.
 */
#include "file/io/fidmap.h"

#include <future>

#include "file/inode/inode_test.h"
#include "proto/fileserver.pb.h"
#include "support/async_result.h"
#include "support/scoped_env.h"

namespace vorn::fs {
namespace {

using namespace std::chrono_literals;
using standin::Fault;
using standin::FileCall;
using test::AsyncResult;
using test::IsOkAndHolds;
using test::StatusIs;

constexpr uint64_t kChunk = 128 * 1024;

// "/f" has ten chunks, of which the fifth (index 4) is a hole. The parameter puts the data path on
// the file's queue.
class FidmapTest : public test::InodeTest, public testing::WithParamInterface<bool> {
 protected:
  FidmapTest() {
    files().MakeFile("/f", {}, {.chunk_size = kChunk});
    for (uint64_t chunk = 0; chunk < 10; ++chunk) {
      // One byte at the end of a chunk is enough to give it a fid.
      if (chunk != 4) files().Write("/f", (chunk + 1) * kChunk - 1, "x");
    }
    file_ = Open("/f");
  }

  Fidmap& map() { return client().Attached<Fidmap>(); }
  Fid Stored(uint64_t chunk) { return files().Chunks("/f").at(chunk); }
  size_t Fetches() { return log().Count(FileCall(GetFidMapProc)); }
  size_t Allocations() { return log().Count(FileCall(AllocateFidProc)); }

  Result<Fid> Find(uint64_t chunk, bool is_update = false, SecondaryFid* sfid = nullptr) {
    // The last byte of the chunk is used because the start of chunk 0 needs no map: for chunk 0
    // this is offset 131071, beyond the first 64 KiB.
    VORN_ASSIGN(const ChunkFid found,
                map().GetFidForOffset(*file_, (chunk + 1) * kChunk - 1, is_update, sfid));
    return found.fid;
  }

  std::future<Result<Fid>> FindLater(uint64_t chunk) {
    return std::async(std::launch::async, [this, chunk] { return Find(chunk); });
  }

  // Declared before file_, so the variable is set before the constructor's body opens the file and
  // is restored only after the file is released.
  test::ScopedEnv mode_{"VORN_USE_ASYNC_DATA_PROCS", GetParam() ? "1" : "0"};
  InodeRef file_;
};

INSTANTIATE_TEST_SUITE_P(OnQueue, FidmapTest, testing::Bool());

TEST_P(FidmapTest, TheFirst64KiBAndAFileletNeedNoMap) {
  EXPECT_EQ(map().GetFidForOffset(*file_, 65535, true)->fid, file_->fid());
  EXPECT_THAT(map().GetFidForIndex(*file_, 0), IsOkAndHolds(file_->fid()));
  const InodeRef filelet =
      *inodes().CreateOrUpdate(Stored(1), VorClntFileAttr{.chunkSize = kChunk, .type = FTFilelet});
  EXPECT_EQ(map().GetFidForOffset(*filelet, 5 * kChunk, false)->fid, Stored(1));
  EXPECT_EQ(Fetches() + Allocations(), 0u);

  // Offsets 65535 and 65536 are both in chunk 0, yet the first belongs to the file's own fid and
  // the second to the chunk's.
  EXPECT_EQ(map().GetFidForOffset(*file_, 65536, false)->fid, Stored(0));
}

TEST_P(FidmapTest, OneRequestServesAGroupForAMinute) {
  // Holding the reply makes sure that the second lookup starts while the first one's request is
  // still out.
  const auto held = faults().Hold(FileCall(GetFidMapProc));
  auto third = FindLater(3);
  ASSERT_TRUE(held->Await(1));
  auto fifth = FindLater(5);
  EXPECT_EQ(fifth.wait_for(20ms), std::future_status::timeout);
  held->Release();
  EXPECT_THAT(third.get(), IsOkAndHolds(Stored(3)));
  EXPECT_THAT(fifth.get(), IsOkAndHolds(Stored(5)));

  const auto request = log().Last(FileCall(GetFidMapProc)).As<GetFidMapRequest>();
  // Index 3 is fetched as part of the group 0 to 63, which is why chunks 5 and 9 need no request
  // of their own.
  EXPECT_EQ(request.chunkidx(), 0u);
  EXPECT_EQ(request.nchunks(), 64u);

  clock_.Advance(59s);
  EXPECT_THAT(map().GetFidForIndex(*file_, 9), IsOkAndHolds(Stored(9)));
  EXPECT_EQ(Fetches(), 1u);
  // The group is now 60 seconds old and no longer used.
  clock_.Advance(1s);
  EXPECT_OK(Find(9));
  EXPECT_EQ(Fetches(), 2u);
}

TEST_P(FidmapTest, NeitherFormOfAHoleEntersTheSecondaryFid) {
  SecondaryFid sfid;
  ASSERT_OK(Find(3, false, &sfid));
  // The second pass repeats both lookups with whatever the first one left in the map and in sfid.
  for (int pass = 0; pass < 2; ++pass) {
    for (const uint64_t chunk : {4, 12}) {
      ASSERT_OK_AND_ASSIGN(const ChunkFid found,
                           map().GetFidForOffset(*file_, chunk * kChunk, false, &sfid));
      EXPECT_TRUE(found.is_hole());
      EXPECT_EQ(found.beyond_map, chunk == 12);
    }
  }
  EXPECT_EQ(Fetches(), 3u);
  EXPECT_THAT(map().GetFidForIndex(*file_, 12), StatusIs(ENOENT));

  log().Clear();
  // With the map emptied, only sfid can still answer without a request. It does so for chunk 3, so
  // the holes looked up since have not replaced its entry.
  map().ClearAllEntriesForFid(file_->fid());
  EXPECT_THAT(Find(3, false, &sfid), IsOkAndHolds(Stored(3)));
  EXPECT_EQ(Fetches(), 0u);
}

TEST_P(FidmapTest, AnAllocationKeepsAFreshGroupButRevivesNoOldOne) {
  ASSERT_OK(Find(3));
  ASSERT_OK_AND_ASSIGN(const Fid filled, Find(4, true));
  EXPECT_EQ(filled, Stored(4));
  EXPECT_THAT(Find(4), IsOkAndHolds(filled));
  // Chunk 5 has a fid already, so even an update allocates nothing.
  EXPECT_THAT(Find(5, true), IsOkAndHolds(Stored(5)));
  EXPECT_EQ(Allocations(), 1u);
  EXPECT_EQ(Fetches(), 1u);

  // Chunks 3 and 11 share a group. Storing the new fid of chunk 11 must not make the expired
  // entries around it look fresh, so chunk 3 is fetched again.
  clock_.Advance(60s);
  ASSERT_OK(Find(11, true));
  ASSERT_OK(Find(3));
  EXPECT_EQ(Fetches(), 2u);

  // A fid with cid 0 is no usable answer, and the lookup reports ENOENT instead of passing it on.
  faults().Add(FileCall(AllocateFidProc), Fault().Edit<AllocateFidResponse>([](auto& reply) {
    reply.mutable_fid()->set_cid(0);
  }));
  EXPECT_THAT(Find(70, true), StatusIs(ENOENT));
}

TEST_P(FidmapTest, AFailureReachesOnlyTheLookupThatSentTheRequest) {
  const auto held = std::make_shared<standin::HeldReplies>();
  // The fault applies to one request only. The waiter does not inherit EACCES but goes on to get
  // its fid by itself.
  faults().Add(FileCall(GetFidMapProc), Fault().Answer(EACCES).HoldIn(held));
  auto refused = FindLater(3);
  ASSERT_TRUE(held->Await(1));
  auto waiter = FindLater(5);
  EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
  held->Release();
  EXPECT_THAT(refused.get(), StatusIs(EACCES));
  EXPECT_THAT(waiter.get(), IsOkAndHolds(Stored(5)));
}

TEST_P(FidmapTest, ATruncationVoidsTheIdsEvenThoseOnTheirWay) {
  ASSERT_OK(Find(9));
  ASSERT_OK(attributes().SetAttr(file_->fid(), {.mask = kSetSize, .fileSize = 6 * kChunk}));
  const auto held = faults().Hold(FileCall(GetFidMapProc));
  auto overtaken = FindLater(9);
  ASSERT_TRUE(held->Await(1));
  ASSERT_OK(attributes().SetAttr(file_->fid(), {.mask = kSetSize, .fileSize = 2 * kChunk}));
  held->Release();

  EXPECT_THAT(overtaken.get(), IsOkAndHolds(Fid()));
  // Chunk 5 still existed when the held request was sent, at a size of six chunks. Had that late
  // reply entered the map, its old fid would be found here.
  EXPECT_THAT(Find(5), IsOkAndHolds(Fid()));
}

TEST_P(FidmapTest, AStaleIdIsAllocatedAgain) {
  ASSERT_OK(Find(3));
  // Only this entry is affected: an update of chunk 2 allocates nothing, while one of chunk 3
  // does, although the server already has that chunk.
  map().ClearEntryForOffset(*file_, 3 * kChunk);
  ASSERT_OK(Find(2, true));
  EXPECT_EQ(Allocations(), 0u);
  ASSERT_OK(Find(3, true));
  EXPECT_EQ(Allocations(), 1u);
}

TEST_P(FidmapTest, CallBackEntriesActForTheirCallerAndLeaveUnfilledOutputsAlone) {
  CredentialsMsg user;
  user.set_uid(4321);
  user.add_gids(4321);
  // Starts as a known fid, so that the lookup of a hole can be seen to leave it unchanged.
  FidMsg fid = Stored(1).ToMsg();
  bool hole = false;
  AsyncResult beyond, fetched, allocated;
  async::GetFidForOffset(file_.get(), 12 * kChunk, false, &fid, nullptr, &hole, &user,
                         beyond.Callback, &beyond);
  EXPECT_EQ(beyond.Wait(), 0);
  EXPECT_TRUE(hole);
  EXPECT_EQ(Fid::From(fid), Stored(1));
  EXPECT_EQ(log().Last(FileCall(GetFidMapProc)).As<GetFidMapRequest>().creds().uid(), 4321u);

  // A server that says too much must not overrun the caller's array.
  faults().Add(FileCall(GetFidMapProc), Fault().Edit<GetFidMapResponse>(
                                            [](auto& reply) { *reply.add_fid() = reply.fid(0); }));
  std::vector<FidMsg> fids(2);
  uint64_t mask = 0;
  async::FetchFidsForChunks(file_.get(), nullptr, 7, 2, fids.data(), nullptr, &mask, nullptr,
                            fetched.Callback, &fetched);
  EXPECT_EQ(fetched.Wait(), 0);
  // Bit i stands for the i-th chunk asked for, here 7 and 8; the surplus third fid sets no bit.
  EXPECT_EQ(mask, 0b11u);
  EXPECT_EQ(Fid::From(fids[1]), Stored(8));

  async::AllocateFid(file_.get(), 20, &fid, nullptr, allocated.Callback, &allocated);
  EXPECT_EQ(allocated.Wait(), 0);
  EXPECT_EQ(Fid::From(fid), Stored(20));
}

}  // namespace
}  // namespace vorn::fs
