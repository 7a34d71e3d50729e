#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "dispatch/recycled_blocks.h"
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

// An object whose every word says who owns it, checked as it goes: a block handed out to two
// objects at once, or taken before it was given back, shows as a word of another owner.
struct Stamped : RecycledMemory<Stamped> {
  explicit Stamped(uint64_t owner) { words.fill(owner); }
  ~Stamped() {
    for (const uint64_t word : words) EXPECT_EQ(word, words[0]);
  }

  std::array<uint64_t, 40> words;
};

TEST(RecycledBlocksTest, ObjectsMadeOnSomeThreadsAndDestroyedOnOthersNeverShareABlock) {
  // Four makers hand their objects to two threads that destroy them, as senders of mutations
  // hand them to the workers whose call-backs destroy them.
  std::mutex mutex;
  std::deque<Stamped*> handed;
  std::atomic<int> makersLeft = 4;
  std::vector<std::thread> threads;
  for (uint64_t maker = 0; maker < 4; ++maker) {
    threads.emplace_back([&, maker] {
      for (uint64_t i = 0; i < 20'000; ++i) {
        auto* made = new Stamped((maker << 32) | i);
        const std::lock_guard lock(mutex);
        handed.push_back(made);
      }
      --makersLeft;
    });
  }
  for (uint64_t destroyer = 4; destroyer < 6; ++destroyer) {
    threads.emplace_back([&, destroyer] {
      // Each also keeps an object of its own for every second one it destroys, made in the blocks
      // it was just given back.
      std::vector<std::unique_ptr<Stamped>> kept;
      for (uint64_t i = 0;; ++i) {
        Stamped* next = nullptr;
        {
          const std::lock_guard lock(mutex);
          if (!handed.empty()) {
            next = handed.front();
            handed.pop_front();
          } else if (makersLeft == 0) {
            break;
          }
        }
        if (next == nullptr) {
          std::this_thread::yield();
          continue;
        }
        EXPECT_EQ(next->words.back(), next->words.front());
        delete next;
        if (i % 2 == 0) kept.push_back(std::make_unique<Stamped>((destroyer << 32) | i));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST(RecycledBlocksTest, KeepsAtMostOneMebibyteIdle) {
  struct Large : RecycledMemory<Large> {
    std::array<char, 4096> bytes;
  };
  std::vector<Large*> made;
  for (int i = 0; i < 1024; ++i) made.push_back(new Large);
  // Given back on another thread, whose end also gives back what it kept for itself.
  std::thread([&made] {
    for (Large* large : made) delete large;
  }).join();
  EXPECT_GT(RecycledBlocks<Large>::Idle(), 0u);
  EXPECT_LE(RecycledBlocks<Large>::Idle() * sizeof(Large), RecycledBlocks<Large>::kMaxIdleBytes);
  // Taken back on this thread: the blocks that waited, then new ones.
  std::set<const void*> first(made.begin(), made.end());
  made.clear();
  for (int i = 0; i < 1024; ++i) made.push_back(new Large);
  size_t again = 0;
  for (Large* large : made) again += first.count(large);
  EXPECT_GE(again, RecycledBlocks<Large>::kMaxIdleBytes / sizeof(Large) / 2);
  EXPECT_EQ(RecycledBlocks<Large>::Idle(), 0u);
  for (Large* large : made) delete large;
}

struct Plain : RecycledMemory<Plain> {
  std::array<char, 64> bytes;
};
struct alignas(64) WidePlain : Plain {};
static_assert(sizeof(WidePlain) == sizeof(Plain));

TEST(RecycledBlocksTest, AnOverAlignedClassOfTheRecycledSizeGetsItsAlignment) {
  // Blocks of Plain's size wait in this thread's list, aligned for the default only.
  std::vector<Plain*> plain;
  for (int i = 0; i < 8; ++i) plain.push_back(new Plain);
  for (Plain* block : plain) delete block;
  std::vector<std::unique_ptr<WidePlain>> wide;
  for (int i = 0; i < 8; ++i) {
    wide.push_back(std::make_unique<WidePlain>());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.back().get()) % alignof(WidePlain), 0u);
  }
}

struct Late : RecycledMemory<Late> {
  std::array<char, 128> bytes;
};

// Made on a thread before its first recycled block, so destroyed after that thread's blocks went
// back to the allocator.
struct DestroysLate {
  ~DestroysLate() {
    delete held;
    delete new Late;  // Taken from the allocator, given back to the shared stack.
  }
  Late* held = nullptr;
};

TEST(RecycledBlocksTest, BlocksGivenBackWhileAThreadEndsAreSharedNotLost) {
  const size_t idleBefore = RecycledBlocks<Late>::Idle();
  std::thread([] {
    thread_local DestroysLate late;
    late.held = new Late;
  }).join();
  EXPECT_EQ(RecycledBlocks<Late>::Idle(), idleBefore + 2);
}

struct AtExit : RecycledMemory<AtExit> {
  std::array<char, 96> bytes;
};
AtExit* destroyedAtExit = nullptr;

TEST(RecycledBlocksTest, BlocksGivenBackAfterTheMainThreadsEndAreSharedNotLost) {
  // exit runs the main thread's thread-local destructors before its exit handlers and static
  // destructors, which may still destroy and make objects.
  EXPECT_EXIT(
      {
        destroyedAtExit = new AtExit;
        delete new AtExit;
        std::atexit([] {
          delete destroyedAtExit;
          delete new AtExit;
          std::_Exit(RecycledBlocks<AtExit>::Idle() == 2 ? 0 : 3);
        });
        std::exit(1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn::fs
