/*
 * Exercises the memory helpers: a bump arena, arrays of I/O vectors, the page pool, shared memory
 * pages and per-thread storage. The pool, the `shmem` object and the arena counters are
 * process-wide, so the exact counts depend on what has run before in the same process. Buffers are
 * taken and given back in a fixed order, and the checks between the steps read the counts that
 * each step leaves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/arena.h"
#include "base/iov_array.h"
#include "base/iovec.h"
#include "base/page_pool.h"
#include "base/page_set.h"
#include "base/shmem.h"
#include "base/thread_local_store.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using testing::FieldsAre;

TEST(ArenaTest, BumpsAlignsAndGivesLargeRequestsTheirOwnBlock) {
  ArenaDbg::MemDebugEnabled = true;
  const ArenaDbg::Counters& counters = ArenaDbg::AllocCnt[ArenaDbg::TagOLTStats];
  {
    Arena arena(ArenaDbg::TagOLTStats);
    EXPECT_EQ(arena.Allocate(0), nullptr);
    char* start = arena.Allocate(3);
    // The first request took bytes 0 to 2, so the next multiple of 8 is offset 8. One byte there
    // leaves 4096 - 9 = 4087.
    EXPECT_EQ(arena.AllocateAligned(1), start + 8);
    EXPECT_EQ(arena.remaining(), 4087u);

    arena.Allocate(4000);
    // A request of 1025 bytes gets a block of its own, so the current block keeps its 87 bytes.
    // The next one, of 1024, is still served from a shared block: it does not fit in 87 bytes, so
    // a new block is started and 4096 - 1024 = 3072 remain.
    arena.Allocate(1025);
    EXPECT_EQ(arena.remaining(), 87u);
    arena.Allocate(1024);
    EXPECT_EQ(arena.remaining(), 3072u);
    EXPECT_EQ(counters.bytesHeld, 2 * 4096 + 1025);

    arena.FreeMem();
    // The arena stays usable after FreeMem; this copy makes it start a third shared block.
    EXPECT_EQ(arena.Copy("again"), "again");
  }
  EXPECT_EQ(counters.arenasAlive + counters.bytesHeld + counters.blocksHeld, 0);
  // Slot 12 counts blocks of 2^12 = 4096 bytes. It is a running total that freeing does not lower,
  // hence 3 although nothing is held any more.
  EXPECT_EQ(counters.blocksBySize[12], 3);
  EXPECT_STREQ(ArenaDbg::Names[67], "TagOLTStats");
}

TEST(IovArrayTest, GrowsAndFreesOnlyWhatItHolds) {
  IovArray array(true);
  for (char letter = 'a'; letter < 'a' + 20; ++letter) *array.AddIov(1) = letter;
  char foreign = 'Z';
  // AddIov with a buffer returns the new number of entries, and the array must not free that
  // buffer although it owns the twenty others.
  EXPECT_EQ(array.AddIov(&foreign, 1), 21);
  EXPECT_EQ(IovsToString(array.iovs()), "abcdefghijklmnopqrstZ");

  array.ResetIov(20);
  // A buffer taken out is the caller's: the array no longer frees it.
  const std::unique_ptr<char[]> taken = array.TakeIov(0);
  EXPECT_EQ(taken[0], 'a');
  EXPECT_EQ(array.iovs()[0].iov_base, nullptr);
  // The entry whose buffer was taken still counts, so Clear reports 21.
  EXPECT_EQ(array.Clear(), 21);
  // Leaves one buffer for the destructor to free. The array below owns nothing, so its destructor
  // must leave the stack variable alone.
  array.AddIov(1);
  IovArray(false).AddIov(&foreign, 1);
}

TEST(IovecTest, RangesCrossVectors) {
  std::string text = "abcdefghi";
  // The empty vector in the middle must be stepped over without ending the walk.
  const iovec iovs[] = {{&text[0], 3}, {nullptr, 0}, {&text[3], 2}, {&text[5], 4}};
  EXPECT_EQ(IovsToString(SliceIovs(iovs, 2, 4)), "cdef");
  EXPECT_EQ(CopyToIovs(iovs, 4, "XYZ", 3), 3u);
  // Only one byte lies at or after offset 8 of 9, so a request for 5 zeroes 1.
  EXPECT_EQ(ZeroIovs(iovs, 8, 5), 1u);
  EXPECT_EQ(text, std::string("abcdXYZh\0", 9));

  iovec out[1];
  size_t described = 0;
  // Offset 3 is the start of "de". With room for one output vector, the result covers those 2
  // bytes and not the 5 asked for.
  EXPECT_EQ(CopyIovUpto(5, &described, out, iovs, 3), 1u);
  EXPECT_EQ(described, 2u);
  EXPECT_EQ(out[0].iov_base, &text[3]);
  EXPECT_EQ(CopyIovUpto(5, &described, out, iovs, 9), 0u);
}

TEST(PagePoolTest, ReusesPagesAndEveryOneIsWhole) {
  std::vector<iovec> small(4);
  AllocRegIov(std::span(small).first(3), 16);
  EXPECT_EQ(small[0].iov_len, 16u);
  // The fourth vector was never filled, and freeing has to skip it.
  FreeRegIov(small);
  EXPECT_THAT(GetPagePoolCounts(), FieldsAre(3, 3));

  maxCachedPages = 5;
  EXPECT_TRUE(CanAllocCachedPages(5));
  EXPECT_FALSE(CanAllocCachedPages(6) || CanAllocCachedPages(-1));

  PageSet pages = PageSet::Private(5);
  // Three of these five pages were handed out before with a length of 16. The total shows that a
  // reused page has its full length again.
  EXPECT_EQ(ZeroIovs(pages.iovs(), 0, SIZE_MAX), 5 * kPageSize);
  EXPECT_THAT(GetPagePoolCounts(), FieldsAre(5, 0));
  // The new set is built before the old one is released, so a sixth page is allocated and then
  // five become available.
  pages = PageSet::Private(1);
  EXPECT_THAT(GetPagePoolCounts(), FieldsAre(6, 5));
}

TEST(PagePoolTest, FreesPagesWhileTooManyAreAllocated) {
  const PageSet held = PageSet::Private(8191);
  std::vector<iovec> iovs(3);
  AllocRegIov(std::span(iovs).first(2));
  // The second pass finds the vectors already emptied and frees nothing twice. With 8193 pages
  // allocated, both go back to the system instead of into the pool.
  for (int twice = 0; twice < 2; ++twice) FreeRegIov(iovs);
  EXPECT_THAT(GetPagePoolCounts(), FieldsAre(8191, 0));

  // At 8192 allocated pages the limit is not exceeded, so this page is kept for reuse.
  MakePage().reset();
  EXPECT_THAT(GetPagePoolCounts(), FieldsAre(8192, 1));
}

TEST(PagePoolTest, NoTwoThreadsHoldTheSamePage) {
  std::vector<std::jthread> threads;
  for (uint8_t mark = 0; mark < 4; ++mark) {
    threads.emplace_back([mark] {
      for (int round = 0; round < 2000; ++round) {
        const PageSet pages = PageSet::Private(3);
        for (const iovec& page : pages.iovs()) *BytesOf(page) = mark;
        // A page shared with another thread could carry that thread's mark by now.
        for (const iovec& page : pages.iovs()) ASSERT_EQ(*BytesOf(page), mark);
      }
    });
  }
  // Destroying a jthread joins it, so the counts below are read when no page is in use.
  threads.clear();
  EXPECT_EQ(GetPagePoolCounts().allocated, GetPagePoolCounts().available);
}

TEST(ShmemTest, IsEmptyUntilAHostHandsItARegion) {
  ASSERT_OK(shmem.Init(2560, 100, 0));
  EXPECT_FALSE(PageSet::PreferShared(1).shared());

  // Static because the global `shmem` keeps pointing into it after the test.
  static uint8_t memory[4 * kPageSize];
  ShmemRegion region = {.id = 7, .base = memory, .size = sizeof(memory), .clientPages = 5};
  // Five client pages do not fit in a region of four; 3 client pages and 1 read-ahead page fill it
  // exactly.
  EXPECT_EQ(shmem.Attach(region), EINVAL);
  region.clientPages = 3;
  region.readAheadPages = 1;
  ASSERT_OK(shmem.Attach(region));
  EXPECT_EQ(shmem.Attach(region), EEXIST);
  EXPECT_TRUE(shmem.Contains(memory) && !shmem.Contains(std::end(memory)));

  PageSet two = PageSet::PreferShared(2);
  EXPECT_EQ(shmem.PageIndex(two.iovs()[1].iov_base), 1u);
  // One client page is still free, but a set is never part shared and part private, so this one is
  // private.
  EXPECT_FALSE(PageSet::PreferShared(2).shared()) << "all or none";
  two.Clear();
  EXPECT_EQ(shmem.freePages(), 3u);

  uint8_t* ahead = shmem.TakePage(Shmem::Use::kReadAhead);
  // The single read-ahead page is taken, and the free client pages do not stand in for it.
  EXPECT_EQ(shmem.TakePage(Shmem::Use::kReadAhead), nullptr);
  EXPECT_NE(shmem.TakePage(), nullptr);
  shmem.GivePage(ahead, Shmem::Use::kReadAhead);
  EXPECT_EQ(shmem.TakePage(Shmem::Use::kReadAhead), ahead);
}

TEST(ThreadLocalStoreTest, EachBlockIsCleanedUpOnceByItsThread) {
  static int cleaned = 0;
  const auto addUp = [](void* area) { cleaned += *static_cast<int*>(area); };
  static ThreadLocalStore first(addUp);
  static ThreadLocalStore second(addUp);
  const auto fill = [](int value) {
    EXPECT_EQ(first.getLocalStore(), nullptr);
    *static_cast<int*>(first.createLocalStore(sizeof(int))) = value;
    *static_cast<int*>(second.createLocalStore(sizeof(int))) = 2 * value;
  };

  fill(1);
  std::thread(fill, 10).join();
  // The thread's two blocks, 10 and 20, were cleaned up when it ended. The join makes the plain
  // `cleaned` readable here.
  EXPECT_EQ(cleaned, 30);
  ThreadLocalStore::deleteAllLocalStoreForThread();
  // The block is already gone, so this adds nothing to 30 + 1 + 2 = 33.
  first.deleteLocalStore();
  EXPECT_EQ(cleaned, 33);
}

}  // namespace
}  // namespace vorn::fs
