#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "dispatch/slab.h"
#include "dispatch/unique_function.h"

namespace vorn::fs {
namespace {

TEST(SlabTest, ReusesMemoryForFreshRecordsAndKeepsOneMebibyte) {
  struct Record {
    int state = 0;
    std::array<char, 250'000> bytes;
  };
  Slab<Record> slab;
  Slab<Record>::Ptr record = slab.Allocate();
  const Record* const address = record.get();
  record->state = 1;
  record.reset();
  record = slab.Allocate();
  EXPECT_EQ(record.get(), address);
  EXPECT_EQ(record->state, 0);

  std::vector<Slab<Record>::Ptr> burst;
  for (int i = 0; i < 6; ++i) {
    burst.push_back(slab.Allocate());
  }
  burst.clear();
  EXPECT_EQ(slab.Shrink(), 4u);
  EXPECT_EQ(slab.avail_count(), 0u);
  EXPECT_EQ(slab.active_count(), 1u);
}

template <size_t kBallast>
void ExpectCaptureIsOwnedOnce() {
  const auto shared = std::make_shared<int>(5);
  UniqueFunction<int(std::unique_ptr<int>)> first =
      [shared, ballast = std::array<char, kBallast>{}](std::unique_ptr<int> more) {
        return *shared + *more + ballast[0];
      };
  auto second = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_EQ(second(std::make_unique<int>(2)), 7);
  EXPECT_EQ(shared.use_count(), 2);
  second = nullptr;
  EXPECT_EQ(shared.use_count(), 1);
}

TEST(UniqueFunctionTest, OwnsSmallAndLargeCapturesOnce) {
  ExpectCaptureIsOwnedOnce<1>();
  ExpectCaptureIsOwnedOnce<200>();
}

}  // namespace
}  // namespace vorn::fs
