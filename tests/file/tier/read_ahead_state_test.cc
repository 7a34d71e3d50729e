/*
 * Checks the window that RAState keeps over a reader's progress and the token ranges it hands out.
 * TrackRead() records a position, and GetTokenRAParams() then gives the next range or nothing.
 * Handing out a range changes the state, so the order of calls matters.
 */
#include "file/tier/read_ahead_state.h"

#include <gmock/gmock.h>

namespace vorn::fs {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
// Eight slots make up one unit of 1 MiB, the unit that window_base() counts in.
constexpr uint64_t kSlot = 128 * 1024;

using Range = RAState::Range;
using testing::ElementsAre;
using testing::Optional;

TEST(RAStateTest, TokenRangesGrowWithProgressAndStayNearTheReader) {
  RAState state;
  std::vector<std::optional<Range>> handed;
  for (uint64_t slot = 0; slot < 5; ++slot) {
    state.TrackRead(slot * kSlot);
    handed.push_back(state.GetTokenRAParams());
  }
  // The ranges join without gaps: four calls cover 0 to 5 MiB, the last with a double length. The
  // fifth gets nothing, as the reader is still at 512 KiB.
  EXPECT_THAT(handed, ElementsAre(Optional(Range{0, kMiB}), Optional(Range{kMiB, kMiB}),
                                  Optional(Range{2 * kMiB, kMiB}),
                                  Optional(Range{3 * kMiB, 2 * kMiB}), std::nullopt));

  state.TrackRead(4 * kSlot);  // The same slot again.
  EXPECT_EQ(state.GetTokenRAParams(), std::nullopt);
}

TEST(RAStateTest, AFullUnitSlidesTheWindow) {
  RAState state;
  for (uint64_t slot = 0; slot < 8; ++slot) state.TrackRead(slot * kSlot);
  EXPECT_EQ(state.window_base(), 1);
  EXPECT_EQ(state.hits(), 8);
}

TEST(RAStateTest, ReadsFarFromTheWindowResetIt) {
  RAState far;
  for (int i = 0; i < 5; ++i) far.TrackRead(40 * kMiB);
  // The new base lies one unit past the one being read, and the hits start again from zero.
  EXPECT_EQ(far.window_base(), 41);
  EXPECT_EQ(far.hits(), 0);

  RAState back;
  for (uint64_t slot = 0; slot < 8; ++slot) back.TrackRead(slot * kSlot);
  for (uint64_t slot = 0; slot < 8; ++slot) back.TrackRead(kMiB + slot * kSlot);
  for (uint64_t slot = 0; slot < 8; ++slot) back.TrackRead(2 * kMiB + slot * kSlot);
  ASSERT_EQ(back.window_base(), 3);
  // Three full units moved the base to 3; four reads at the start of the file bring it back to 0.
  for (int i = 0; i < 4; ++i) back.TrackRead(0);
  EXPECT_EQ(back.window_base(), 0);
}

TEST(RAStateTest, ANewChunkStartsFromItsCarryAndKeepsTheHits) {
  RAState state;
  for (uint64_t slot = 0; slot < 5 * 8; ++slot) state.TrackRead(slot * kSlot);
  ASSERT_TRUE(state.Carry(32 * kMiB, false));
  EXPECT_FALSE(state.Carry(kMiB, false));
  state.EnterChunk(2);
  EXPECT_EQ(state.hits(), 40);
  state.TrackRead(0);
  // The first range in the new chunk starts at 32 MiB, where the carried part ends, although the
  // reader is at 0.
  EXPECT_THAT(state.GetTokenRAParams(), Optional(Range{32 * kMiB, 16 * kMiB}));
}

}  // namespace
}  // namespace vorn::fs
