#include "dispatch/handle_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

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
    std::unique_lock lock(gate_.mutex);
    gate_.opened.wait(lock, [this] { return gate_.open; });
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

}  // namespace
}  // namespace vorn::test
