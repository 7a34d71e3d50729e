/*
 * Checks how OfflineCidCache forgets containers: by eviction, by time and by Deinit(). The tests
 * mark containers, move the test clock and list what is still offline. Time belongs to the cache
 * as a whole, since one window covers all its marks.
 */
#include "file/tier/offline_containers.h"

#include <gmock/gmock.h>

#include "support/test_clock.h"

namespace vorn::fs {
namespace {

using namespace std::chrono_literals;

class OfflineContainersTest : public testing::Test {
 protected:
  // Lists by container number, `up_to` included, so the result says nothing of the order of the
  // marks.
  std::vector<uint32_t> Offline(uint32_t up_to) {
    std::vector<uint32_t> offline;
    for (uint32_t cid = 1; cid <= up_to; ++cid) {
      if (ring_.IsContainerOffline(cid)) offline.push_back(cid);
    }
    return offline;
  }

  test::TestClock clock_;
  OfflineCidCache ring_;
};

TEST_F(OfflineContainersTest, TheNewestEightAreKept) {
  EXPECT_THAT(Offline(9), testing::IsEmpty());
  for (uint32_t cid = 1; cid <= 9; ++cid) ring_.MarkContainerOffline(cid);
  EXPECT_THAT(Offline(10), testing::ElementsAre(2, 3, 4, 5, 6, 7, 8, 9));

  // A second mark neither moves a container nor saves it from the next eviction.
  ring_.MarkContainerOffline(2);
  // Container 2 is the oldest of the eight and goes, although it was marked again just before.
  ring_.MarkContainerOffline(10);
  EXPECT_THAT(Offline(10), testing::ElementsAre(3, 4, 5, 6, 7, 8, 9, 10));
}

TEST_F(OfflineContainersTest, AllMarksEndWithTheirWindow) {
  ring_.MarkContainerOffline(1);
  clock_.Advance(250s);
  ring_.MarkContainerOffline(2);
  ring_.MarkContainerOffline(1);  // Does not extend the window.
  clock_.Advance(50s);
  // 300 seconds after the first mark both still hold; one second later both end, container 2 after
  // just 51 seconds.
  EXPECT_THAT(Offline(2), testing::ElementsAre(1, 2));
  clock_.Advance(1s);
  EXPECT_THAT(Offline(2), testing::IsEmpty());

  ring_.MarkContainerOffline(3);
  clock_.Advance(300s);
  EXPECT_THAT(Offline(3), testing::ElementsAre(3));
}

TEST_F(OfflineContainersTest, DeinitForgetsAndTheNextMarkStartsAWindow) {
  ring_.MarkContainerOffline(1);
  clock_.Advance(200s);
  ring_.Deinit();
  EXPECT_THAT(Offline(1), testing::IsEmpty());
  ring_.MarkContainerOffline(2);
  // 400 seconds after the first mark its window would be over, so container 2 can be offline only
  // in a window of its own.
  clock_.Advance(200s);
  EXPECT_THAT(Offline(2), testing::ElementsAre(2));
}

}  // namespace
}  // namespace vorn::fs
