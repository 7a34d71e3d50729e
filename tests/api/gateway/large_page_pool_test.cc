/*
 * Checks the pool that cuts the part of a shared region behind the client's own pages into large
 * pages. Region supplies the memory and computes the address each large page must have, and Take
 * wraps BulkAlloc so that a test sees the error, the stored count and the addresses together. The
 * tests follow pages from Init through BulkAlloc and back through BulkFree, including addresses
 * the pool must refuse. A pool holds bare addresses into a Region, so the Region is declared first
 * and outlives it.
 */
#include "api/gateway/large_page_pool.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/page_list.h"
#include "support/async_result.h"

namespace vorn::fs {
namespace {

using test::AsyncResult;

// The large pages start behind these small ones, so an address computed without that offset would
// not match page(0).
constexpr int kClientPages = 3;
constexpr uint64_t kPage = LargePagePool::kPageBytes;

// A region with room for `large_pages` behind its client pages.
class Region {
 public:
  // size_ has to stay declared before bytes_, because members are initialized in declaration order
  // and the allocation uses size_.
  explicit Region(int large_pages)
      : size_(kClientPages * kPageSize + large_pages * kPage),
        bytes_(std::make_unique<uint8_t[]>(size_)) {}

  ShmemRegion region() const {
    return {.base = bytes_.get(), .size = size_, .clientPages = kClientPages};
  }
  // An index equal to the number of large pages gives the first address past the region, which a
  // test uses as bad input.
  uint64_t page(int index) const {
    return reinterpret_cast<uint64_t>(bytes_.get()) + kClientPages * kPageSize + index * kPage;
  }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> bytes_;
};

struct Taken {
  int err;
  int got;
  std::vector<uint64_t> pages;
};

// `got` starts at -1 so that a test can tell a stored count from none. The vector has at least one
// entry during the call and is then cut to the count, with -1 treated as 0.
Taken Take(LargePagePool& pool, int count) {
  Taken taken{.got = -1, .pages = std::vector<uint64_t>(std::max(count, 1), 0)};
  AsyncResult result;
  pool.BulkAlloc(count, taken.pages.data(), &taken.got, AsyncResult::Callback, &result);
  EXPECT_TRUE(result.done()) << "the call-back runs before BulkAlloc returns";
  taken.err = result.Wait();
  taken.pages.resize(std::max(taken.got, 0));
  return taken;
}

TEST(LargePagePoolTest, HasOneLargePageForSixteenSmallOnes) {
  struct Case {
    int64_t small_pages;
    int pages;
  };
  // Small pages are divided by 16 and rounded down: 80 give 5, 20 give 1 and 15 give none. 144
  // would give 9, but the region has room for 8.
  for (const Case& c : {Case{16 * 5, 5}, Case{20, 1}, Case{15, 0}, Case{16 * 9, 8}}) {
    const Region region(8);
    LargePagePool pool;
    pool.Init(c.small_pages, region.region());
    EXPECT_EQ(pool.freePages(), c.pages) << c.small_pages;
    uint64_t start = 0;
    uint64_t bytes = 0;
    pool.GetInfo(&start, &bytes);
    // The start is reported even when the pool has no page, with a length of 0.
    EXPECT_EQ(start, region.page(0));
    EXPECT_EQ(bytes, c.pages * kPage);
    if (c.pages == 0) {
      EXPECT_EQ(Take(pool, 1).err, ENOMEM);
    }
  }
}

TEST(LargePagePoolTest, StaysEmptyWithoutARegion) {
  LargePagePool pool;
  pool.Init(16 * 4, ShmemRegion{});
  EXPECT_EQ(Take(pool, 1).err, ENOMEM);
  uint64_t page = 0;
  EXPECT_EQ(pool.BulkFree(1, &page), EINVAL);
}

TEST(LargePagePoolTest, HandsOutFromTheEndAndTakesBackLastInFirstOut) {
  const Region region(3);
  LargePagePool pool;
  pool.Init(16 * 3, region.region());

  Taken first = Take(pool, 2);
  EXPECT_EQ(first.err, 0);
  EXPECT_THAT(first.pages, testing::ElementsAre(region.page(2), region.page(1)));

  // Asking for more than is left is no error: five are wanted, one is free, and the call succeeds
  // with a count of 1.
  const Taken rest = Take(pool, 5);
  EXPECT_EQ(rest.err, 0);
  EXPECT_THAT(rest.pages, testing::ElementsAre(region.page(0)));
  const Taken none = Take(pool, 1);
  EXPECT_EQ(none.err, ENOMEM);
  EXPECT_EQ(none.got, -1) << "no count is stored without a page";

  // Page 2 goes back first and page 1 after it, so page 1 is the next to be handed out.
  ASSERT_EQ(pool.BulkFree(2, first.pages.data()), 0);
  EXPECT_THAT(Take(pool, 1).pages, testing::ElementsAre(region.page(1)));

  // A later Init resizes nothing that is handed out or free.
  pool.Init(16 * 3, region.region());
  // Pages 0 and 1 are handed out and page 2 is free. A count of 3 would mean that Init had started
  // the pool afresh.
  EXPECT_EQ(pool.freePages(), 1);
}

TEST(LargePagePoolTest, TakesBackOnlyItsOwnPagesThatAreHandedOut) {
  const Region region(4);
  LargePagePool pool;
  pool.Init(16 * 4, region.region());
  const Taken taken = Take(pool, 2);  // Pages 3 and 2.
  ASSERT_EQ(taken.got, 2);

  const uint64_t refused[] = {
      region.page(0),          // free
      region.page(3) + 8,      // inside a page
      region.page(0) - kPage,  // among the client's pages
      region.page(4),          // past the end
      0,
  };
  for (const uint64_t address : refused) {
    uint64_t page = address;
    EXPECT_EQ(pool.BulkFree(1, &page), EINVAL) << address - region.page(0);
  }
  EXPECT_EQ(pool.freePages(), 2);

  // One call may mix them: the good page goes back, once.
  uint64_t mixed[] = {region.page(3), region.page(3), region.page(1)};
  // The first entry is accepted, its repeat is refused because the page is free by then, and page
  // 1 was never handed out. The free count goes from 2 to 3 although the call reports EINVAL.
  EXPECT_EQ(pool.BulkFree(3, mixed), EINVAL);
  EXPECT_EQ(pool.freePages(), 3);
  EXPECT_EQ(pool.BulkFree(1, &mixed[0]), EINVAL) << "already back";
  EXPECT_EQ(pool.BulkFree(0, nullptr), 0);
}

TEST(LargePagePoolTest, FindsThePageInWhichARangeLiesIfItIsHandedOut) {
  const Region region(2);
  LargePagePool pool;
  pool.Init(16 * 2, region.region());
  const Taken taken = Take(pool, 1);  // Page 1.
  const auto* page = reinterpret_cast<const uint8_t*>(taken.pages.at(0));

  EXPECT_EQ(pool.HandedOutPage(page, kPage), taken.pages[0]);
  // 100 + (kPage - 100) ends exactly at the page's edge, which still counts as inside; one byte
  // more, as in the next check, does not.
  EXPECT_EQ(pool.HandedOutPage(page + 100, kPage - 100), taken.pages[0]);
  EXPECT_FALSE(pool.HandedOutPage(page + 100, kPage - 99)) << "runs past the page";
  EXPECT_FALSE(pool.HandedOutPage(page - kPage, 10)) << "page 0 is free";
  // An empty range lies in no page, even when it starts in one that is handed out.
  EXPECT_FALSE(pool.HandedOutPage(page, 0));
  EXPECT_FALSE(pool.HandedOutPage(page + kPage, 10));
}

}  // namespace
}  // namespace vorn::fs
