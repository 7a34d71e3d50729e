#include "dispatch/handle_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/vorn_thread_pool.h"
#include "support/eventually.h"

namespace vorn::test {
namespace {

// A handle that waits, while `gate` is shut, and counts its run.
class Gated : public fs::ClientAsyncHandle {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> running = 0;
    std::atomic<int> ran = 0;

    void Open() {
      const std::lock_guard lock(mutex);
      open = true;
      opened.notify_all();
    }
  };

  explicit Gated(Gate& gate) : gate_(gate) {}
  void doWork() override {
    ++gate_.running;
    {
      std::unique_lock lock(gate_.mutex);
      gate_.opened.wait(lock, [this] { return gate_.open; });
    }
    // Last, once the gate is let go: a test may end, and its gate with it, on the last run.
    ++gate_.ran;
  }

 private:
  Gate& gate_;
};

TEST(HandlePoolTest, ABoundedQueueRefusesAtOnceAndAForcedHandlePassesTheBound) {
  Gated::Gate gate;
  std::vector<Gated> handles(5, Gated(gate));
  auto* pool = new fs::HandlePool(/*highPriority=*/false);  // Pools live for the process.
  ASSERT_EQ(pool->init({.threads = 1, .maxQueueSize = 2, .batchSize = 1}), 0);
  ASSERT_TRUE(pool->enqueueHandle(&handles[0], true));
  ASSERT_TRUE(Eventually([&] { return gate.running == 1; }));  // The worker waits in it.
  EXPECT_TRUE(pool->enqueueHandle(&handles[1], true));
  EXPECT_TRUE(pool->enqueueHandle(&handles[2], true));
  EXPECT_FALSE(pool->enqueueHandle(&handles[3], true));
  EXPECT_FALSE(pool->enqueueOrWait(true));
  pool->enqueueForced(&handles[3]);
  EXPECT_EQ(pool->queued(), 3U);
  gate.Open();
  EXPECT_TRUE(pool->enqueueHandle(&handles[4], false));  // Waits for room, then goes in.
  EXPECT_TRUE(Eventually([&] { return gate.ran == 5; }));
}

TEST(HandlePoolTest, AWorkerTakesItsShareOfABurst) {
  Gated::Gate gate;
  std::vector<Gated> handles(8, Gated(gate));
  auto* pool = new fs::HandlePool(/*highPriority=*/true);
  ASSERT_EQ(pool->init({.threads = 4, .maxQueueSize = 0, .batchSize = 128}), 0);
  ASSERT_TRUE(Eventually([&] { return pool->idleWorkers() == 4; }));
  for (Gated& handle : handles) ASSERT_TRUE(pool->enqueueHandle(&handle, true));
  // Each worker holds at most two of the eight, so all four are busy at once.
  EXPECT_TRUE(Eventually([&] { return gate.running == 4; }));
  gate.Open();
  EXPECT_TRUE(Eventually([&] { return gate.ran == 8; }));
}

// A handle of a kind that runs together with its kind's others of the same key, recording its
// runs as its keys, one string a run.
class Keyed : public fs::ClientAsyncHandle {
 public:
  Keyed(char key, std::mutex& mutex, std::vector<std::string>& runs)
      : key_(key), mutex_(mutex), runs_(runs) {}
  void doWork() override { doWorkTogether({std::array<ClientAsyncHandle*, 1>{this}}); }
  bool joins(const ClientAsyncHandle& first) const override {
    const auto* other = dynamic_cast<const Keyed*>(&first);
    return other != nullptr && other->key_ == key_;
  }
  void doWorkTogether(std::span<ClientAsyncHandle* const> run) override {
    std::string keys;
    for (ClientAsyncHandle* handle : run) keys += static_cast<Keyed*>(handle)->key_;
    const std::lock_guard lock(mutex_);
    runs_.push_back(keys);
  }

 private:
  const char key_;
  std::mutex& mutex_;
  std::vector<std::string>& runs_;
};

TEST(HandlePoolTest, ConsecutiveHandlesThatJoinRunTogetherInOrder) {
  Gated::Gate gate;
  Gated first(gate);
  std::mutex mutex;
  std::vector<std::string> runs;
  std::vector<Keyed> handles;
  for (const char key : std::string("aabaa")) handles.emplace_back(key, mutex, runs);
  Gated between(gate);
  Keyed last('a', mutex, runs);
  auto* pool = new fs::HandlePool(/*highPriority=*/false);
  ASSERT_EQ(pool->init({.threads = 1, .maxQueueSize = 0, .batchSize = 128}), 0);
  ASSERT_TRUE(pool->enqueueHandle(&first, true));
  ASSERT_TRUE(Eventually([&] { return gate.running == 1; }));
  for (Keyed& handle : handles) ASSERT_TRUE(pool->enqueueHandle(&handle, true));
  ASSERT_TRUE(pool->enqueueHandle(&between, true));  // A handle of another kind ends a run.
  ASSERT_TRUE(pool->enqueueHandle(&last, true));
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return gate.ran == 2; }));
  ASSERT_TRUE(Eventually([&] {
    const std::lock_guard lock(mutex);
    return runs.size() == 4;
  }));
  EXPECT_EQ(runs, (std::vector<std::string>{"aa", "b", "aa", "a"}));
}

// A stream of handles onto idle workers, each queued after the last has run: none is left behind
// although a worker is woken only when none is being woken.
TEST(HandlePoolTest, EveryHandleOfAStreamRunsWhileWorkersAreWoken) {
  constexpr int kHandles = 2000;
  Gated::Gate gate;
  gate.Open();
  std::vector<Gated> handles(kHandles, Gated(gate));
  auto* pool = new fs::HandlePool(/*highPriority=*/false);
  ASSERT_EQ(pool->init({.threads = 4, .maxQueueSize = 0, .batchSize = 8}), 0);
  ASSERT_TRUE(Eventually([&] { return pool->idleWorkers() == 4; }));
  for (int i = 0; i < kHandles; ++i) {
    ASSERT_TRUE(pool->enqueueHandle(&handles[i], true));
    if (i % 3 == 0) pool->enqueueForced(&handles[++i]);
  }
  EXPECT_TRUE(Eventually([&] { return gate.ran == kHandles; })) << gate.ran;
}

// A handle that notes the thread that ran it and, when told, says it ran its call-back.
class CallingBack : public fs::ClientAsyncHandle {
 public:
  explicit CallingBack(bool calls) : calls_(calls) {}
  void doWork() override {
    ranOn = std::this_thread::get_id();
    if (calls_) fs::HandlePool::NoteCallBackRan();
    ran = true;
  }
  std::thread::id ranOn;
  std::atomic<bool> ran = false;

 private:
  const bool calls_;
};

TEST(HandlePoolTest, AWorkerThatRanACallBackTakesTheNextHandleWhileOthersSleep) {
  auto* pool = new fs::HandlePool(/*highPriority=*/false);
  // A watch longer than any test, so that only a claim ends it.
  ASSERT_EQ(pool->init({.threads = 4, .batchSize = 1, .watchPauses = 4'000'000'000U}), 0);
  ASSERT_TRUE(Eventually([&] { return pool->idleWorkers() == 4; }));
  EXPECT_FALSE(pool->watching());
  CallingBack first(true), second(false);  // The second ends the watch for good.
  ASSERT_TRUE(pool->enqueueHandle(&first, true));
  ASSERT_TRUE(Eventually([&] { return pool->watching(); }));
  EXPECT_EQ(pool->idleWorkers(), 3U);
  ASSERT_TRUE(pool->enqueueHandle(&second, true));
  ASSERT_TRUE(Eventually([&] { return second.ran.load(); }));
  EXPECT_EQ(second.ranOn, first.ranOn);
  // The high-priority pool runs completions, after which the caller's next send goes elsewhere.
  auto* high = new fs::HandlePool(/*highPriority=*/true);
  ASSERT_EQ(high->init({.threads = 2, .batchSize = 1, .watchPauses = 4'000'000'000U}), 0);
  CallingBack completion(true);
  ASSERT_TRUE(high->enqueueHandle(&completion, true));
  ASSERT_TRUE(Eventually([&] { return completion.ran && high->idleWorkers() == 2; }));
  EXPECT_FALSE(high->watching());
}

// A worker may spend a round trip on a handle only when no handle waits for it: neither in the
// queue nor in its own take, behind the handle it runs. Each worker is first held in a gated handle
// of its own, so that the one let go alone takes both handles queued meanwhile.
TEST(HandlePoolTest, AWorkerWithHandlesLeftInItsTakeCannotBeSpared) {
  struct Probe : fs::ClientAsyncHandle {
    void doWork() override {
      if (release != nullptr) release->Open();
      // Another worker is idle and the queue is empty.
      idle = Eventually([&] { return pool->idleWorkers() == 1 && pool->queued() == 0; });
      spare = pool->canSpareWorker();
      ran = true;
    }
    fs::HandlePool* pool = nullptr;
    Gated::Gate* release = nullptr;
    bool idle = false;
    bool spare = false;
    std::atomic<bool> ran = false;
  };
  Gated::Gate first_gate, second_gate, unused;
  unused.Open();
  Gated first(first_gate), second(second_gate), behind(unused);
  auto* pool = new fs::HandlePool(/*highPriority=*/false);
  ASSERT_EQ(pool->init({.threads = 2, .batchSize = 8, .watchPauses = 0}), 0);
  ASSERT_TRUE(Eventually([&] { return pool->idleWorkers() == 2; }));
  ASSERT_TRUE(pool->enqueueHandle(&first, true));
  ASSERT_TRUE(Eventually([&] { return first_gate.running == 1; }));
  ASSERT_TRUE(pool->enqueueHandle(&second, true));
  ASSERT_TRUE(Eventually([&] { return second_gate.running == 1; }));

  Probe probe;
  probe.pool = pool;
  probe.release = &second_gate;
  ASSERT_TRUE(pool->enqueueHandle(&probe, true));
  ASSERT_TRUE(pool->enqueueHandle(&behind, true));
  first_gate.Open();
  ASSERT_TRUE(Eventually([&] { return probe.ran.load(); }));
  EXPECT_TRUE(probe.idle);
  EXPECT_FALSE(probe.spare);  // The handle behind it in its take would wait.
  ASSERT_TRUE(Eventually([&] { return unused.ran == 1; }));

  // Alone in its take, with the other worker idle, it can be spared.
  Probe alone;
  alone.pool = pool;
  ASSERT_TRUE(Eventually([&] { return pool->idleWorkers() == 2; }));
  ASSERT_TRUE(pool->enqueueHandle(&alone, true));
  ASSERT_TRUE(Eventually([&] { return alone.ran.load(); }));
  EXPECT_TRUE(alone.idle);
  EXPECT_TRUE(alone.spare);
}

// Producers racing with a watching worker: every handle runs once, none is left asleep in the
// queue.
TEST(HandlePoolTest, HandlesQueuedWhileWorkersWatchAllRun) {
  struct Counted : fs::ClientAsyncHandle {
    void doWork() override {
      fs::HandlePool::NoteCallBackRan();
      ++*runs;
    }
    std::atomic<int>* runs = nullptr;
  };
  auto* pool = new fs::HandlePool(/*highPriority=*/false);
  ASSERT_EQ(pool->init({.threads = 3, .maxQueueSize = 8, .batchSize = 2, .watchPauses = 50}), 0);
  constexpr int kProducers = 4;
  constexpr int kEach = 20000;
  std::atomic<int> runs = 0;
  std::vector<Counted> handles(kProducers * kEach);
  for (Counted& handle : handles) handle.runs = &runs;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) pool->enqueueHandle(&handles[p * kEach + i], false);
    });
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_TRUE(Eventually([&] { return runs == kProducers * kEach; }));
}

// Handles that a thread puts on the high-priority pool while a batch is open on it stay out of the
// pool's queue until the outermost batch ends, then each runs once; another thread's go at once.
TEST(HandlePoolTest, AHighPriorityBatchHoldsItsThreadsHandlesUntilItEnds) {
  struct Counted : fs::ClientAsyncHandle {
    void doWork() override { ++runs; }
    std::atomic<int> runs = 0;
  };
  ASSERT_EQ(fs::VornThreadPool::Init(), 0);
  fs::HandlePool& pool = *fs::VornThreadPool::GetHighPriInstance();
  std::vector<Counted> handles(6);
  const auto ran = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (handles[i].runs != 1) return false;
    }
    return true;
  };
  {
    const fs::VornThreadPool::HighPriBatch outer;
    fs::VornThreadPool::EnqueueHighPriHandle(&handles[0]);
    {
      const fs::VornThreadPool::HighPriBatch inner;
      fs::VornThreadPool::EnqueueHighPriHandle(&handles[1]);
      fs::VornThreadPool::EnqueueHighPriHandle(&handles[2]);
    }
    std::thread([&] { fs::VornThreadPool::EnqueueHighPriHandle(&handles[3]); }).join();
    EXPECT_TRUE(Eventually([&] { return ran(3, 4); }));
    fs::VornThreadPool::EnqueueHighPriHandle(&handles[4]);
    EXPECT_EQ(pool.queued(), 0U);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(handles[i].runs, 0) << i;
    EXPECT_EQ(handles[4].runs, 0);
  }
  EXPECT_TRUE(Eventually([&] { return ran(0, 5); }));
  fs::VornThreadPool::EnqueueHighPriHandle(&handles[5]);  // No batch: at once.
  EXPECT_TRUE(Eventually([&] { return ran(0, 6); }));
}

}  // namespace
}  // namespace vorn::test
