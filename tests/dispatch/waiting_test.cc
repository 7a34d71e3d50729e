/*
 * Checks everything in dispatch that waits: sleeps, events, conditions, locks, shared fetches and
 * back-off pauses. The WaitingTest cases run once per Runner: Go starts each body on a thread or a
 * fiber as the parameter says, and Join waits for them all. The later tests cover what differs
 * between threads and fibers, namely watching before blocking and working during a wait. The last
 * ones, in debug builds only, check that a forbidden wait ends the process.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <list>

#include "dispatch/backoff.h"
#include "dispatch/condition.h"
#include "dispatch/journal.h"
#include "dispatch/single_flight.h"
#include "dispatch/sleep.h"
#include "dispatch/test_queues.h"
#include "dispatch/thread.h"
#include "dispatch/waiter.h"
#include "dispatch/waiting_lock.h"
#include "support/test_clock.h"

namespace vorn::fs {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::test::TestClock;

using namespace std::chrono_literals;

// Watching threads look for their wake-up a while before they block, for good or, on a thread
// that may be anyone's, while a scope lasts.
enum class Runner { kThreads, kWatchingThreads, kScopedWatchingThreads, kFibers, kMixed };

// Every primitive must behave alike whoever waits.
class WaitingTest : public ::testing::TestWithParam<Runner> {
 protected:
  // The turn number spreads the bodies. Fibers alternate between the two queues; kMixed puts every
  // third body on a thread, so turns 0 to 5 go to A, thread, A, B, thread, B. A failed ASSERT here
  // leaves only Go, not the test that called it.
  void Go(std::function<void()> body) {
    const int turn = started_++;
    if (GetParam() == Runner::kWatchingThreads) {
      ASSERT_TRUE(threads_.emplace_back()
                      .Start("test",
                             [body = std::move(body)] {
                               SetThreadWaitWatch(kWatchPauses);
                               body();
                             })
                      .ok());
    } else if (GetParam() == Runner::kScopedWatchingThreads) {
      ASSERT_TRUE(threads_.emplace_back()
                      .Start("test",
                             [body = std::move(body)] {
                               const ScopedWaitWatch watch(kWatchPauses);
                               body();
                             })
                      .ok());
    } else if (GetParam() == Runner::kThreads || (GetParam() == Runner::kMixed && turn % 3 == 1)) {
      ASSERT_TRUE(threads_.emplace_back().Start("test", std::move(body)).ok());
    } else {
      Spawn(fibers_, {.queue = turn % 2 == 0 ? kQueueA : kQueueB}, std::move(body));
    }
  }

  static constexpr unsigned kWatchPauses = 2000;

  // The tests rely on the Thread destructors to join. Call this before reading plain variables
  // that the bodies write, and before locals they captured by reference go away.
  void Join() {
    threads_.clear();
    fibers_.Wait();
  }

 private:
  int started_ = 0;
  // Growing a list never moves the Thread objects that are already running.
  std::list<Thread> threads_;
  WaitGroup fibers_;
};

INSTANTIATE_TEST_SUITE_P(On, WaitingTest,
                         ::testing::Values(Runner::kThreads, Runner::kWatchingThreads,
                                           Runner::kScopedWatchingThreads, Runner::kFibers,
                                           Runner::kMixed));

TEST_P(WaitingTest, AdvancingTheClockEndsSleepsAndTimedWaitsOnTime) {
  TestClock clock;
  const MonoTime in_an_hour = Clock::After(1h);
  Journal ended;
  Event never;
  Mutex mutex;
  Condition silent;
  Go([&] { ended.Add(Sleep(1h)); });
  Go([&] { ended.Add(!never.WaitUntil(in_an_hour)); });
  Go([&] {
    MutexLock lock(mutex);
    ended.Add(!silent.WaitUntil(lock, in_an_hour, [] { return false; }));
  });
  // Only Sleep counts here, and only it is relative: if it began after the clock moved, it would
  // end late. The other two have an absolute deadline, so a late start does them no harm.
  ASSERT_TRUE(clock.WaitForSleeps(1));

  clock.Advance(1h - 1ms);
  // Gives a fiber that was woken too early the chance to record it before the journal is checked.
  Drain(kQueueA);
  Drain(kQueueB);
  EXPECT_THAT(ended.entries(), IsEmpty());

  clock.Advance(1ms);
  Join();
  EXPECT_THAT(ended.entries(), ElementsAre(true, true, true));
  EXPECT_THAT(clock.SleepsMs(), ElementsAre(3'600'000));
}

// The clock never moves, so only the flag can end the hour. The first Sleep is under way when the
// flag is set; the second starts afterwards and must return at once.
TEST_P(WaitingTest, StopFlagEndsPresentAndFutureSleeps) {
  TestClock clock;
  StopFlag stop;
  for (int i = 0; i < 3; ++i) {
    Go([&] {
      EXPECT_FALSE(Sleep(1h, &stop));
      EXPECT_FALSE(Sleep(1h, &stop));
    });
  }
  ASSERT_TRUE(clock.WaitForSleeps(3));
  stop.Set();
  Join();
}

TEST_P(WaitingTest, WaiterMayDestroyTheEventAtOnce) {
  for (int i = 0; i < 3; ++i) {
    Go([] {
      for (int round = 0; round < 1000; ++round) {
        // Destroyed as soon as the wait succeeds, perhaps while Set is still returning on the
        // other queue, so Set must not touch the event once a waiter can see it as set. The loop
        // matters as well: leaving after a time-out would free the event before Set had run.
        auto event = std::make_unique<Event>();
        GlobalDispatch::ExecuteAt(kCldbQueue, [event = event.get()] { event->Set(); });
        // Short limits make time-outs race with the wake-up.
        while (!event->WaitFor(Micros(round % 40))) {
        }
      }
    });
  }
  Join();
}

// A notification spent on a waiter that has just timed out would leave the patient ones asleep.
TEST_P(WaitingTest, ConditionLosesNoNotificationToTimeOuts) {
  Mutex mutex;
  Condition freed;
  int free_slots = 1;
  int uses = 0;
  for (int i = 0; i < 6; ++i) {
    // Three patient bodies wait without limit and three give up after 20 us and try again. A
    // patient one has nothing but a notification to wake it, so a lost one would show as a Join
    // that never returns.
    Go([&, patient = i < 3] {
      const auto has_slot = [&] { return free_slots > 0; };
      for (int round = 0; round < 300; ++round) {
        MutexLock lock(mutex);
        while (!freed.WaitFor(lock, patient ? Duration::max() : 20us, has_slot)) {
        }
        --free_slots;
        // The slot stays taken while the mutex is free, since a Mutex must not be held across a
        // wait. The others then find no slot and have to wait for the notification.
        lock.unlock();
        Sleep(0ms);
        lock.lock();
        ++uses;
        ++free_slots;
        freed.NotifyOne();
      }
    });
  }
  Join();
  // 6 bodies times 300 rounds.
  EXPECT_EQ(uses, 1800);
}

// Unlike a Mutex, this lock may be held across a wait. The count is read before the Sleep and
// written after it, so a second holder in between would lose an increment and the total would fall
// short of 6 * 50 = 300. The lock is not recursive: try_lock fails even for its holder.
TEST_P(WaitingTest, WaitingLockExcludesAcrossWaits) {
  WaitingLock lock;
  int count = 0;
  for (int i = 0; i < 6; ++i) {
    Go([&] {
      for (int round = 0; round < 50; ++round) {
        const std::lock_guard guard(lock);
        const int seen = count;
        EXPECT_FALSE(lock.try_lock());
        Sleep(0ms);
        count = seen + 1;
      }
    });
  }
  Join();
  EXPECT_EQ(count, 300);
  EXPECT_TRUE(lock.try_lock());
}

// A call that watches for its reply may make calls that watch too, such as a row request sent
// through the blocking RPC: only the outermost scope sets the watch and counts.
TEST(WaitWatchTest, AMissStillsTheNextScopesAndInnerScopesCountForNothing) {
  // Runs on a thread of its own because the watch belongs to the thread and must start at 0.
  static constexpr unsigned kPauses = 2000;
  Thread thread;
  ASSERT_TRUE(thread
                  .Start("test",
                         [] {
                           EXPECT_EQ(ThreadWaitWatch(), 0u);
                           {
                             const ScopedWaitWatch outer(kPauses);
                             EXPECT_EQ(ThreadWaitWatch(), kPauses);
                             {
                               const ScopedWaitWatch inner(2 * kPauses);
                               EXPECT_EQ(ThreadWaitWatch(), kPauses);
                               const Event never;
                               // This wait times out, which is the miss that stills the following
                               // scopes.
                               EXPECT_FALSE(never.WaitFor(1ms));
                             }
                             EXPECT_EQ(ThreadWaitWatch(), kPauses);
                           }
                           EXPECT_EQ(ThreadWaitWatch(), 0u);

                           // Each round opens two scopes. If the inner one counted too, the watch
                           // would be back halfway through the loop.
                           for (unsigned i = 0; i < ScopedWaitWatch::kScopesWithoutWatch; ++i) {
                             const ScopedWaitWatch outer(kPauses);
                             const ScopedWaitWatch inner(kPauses);
                             EXPECT_EQ(ThreadWaitWatch(), 0u) << "scope " << i;
                           }
                           const ScopedWaitWatch again(kPauses);
                           EXPECT_EQ(ThreadWaitWatch(), kPauses);
                         })
                  .ok());
}

// The thread of a parked fiber goes on with other fibers and its queue's own waits.
TEST(WaitWatchTest, AScopeOnAFiberLeavesItsThreadsWatchAlone) {
  WaitGroup fibers;
  Spawn(fibers, {.queue = kQueueA}, [] {
    // The queue's thread may have a watch of its own, so the test compares with this value and not
    // with 0.
    const unsigned before = ThreadWaitWatch();
    const ScopedWaitWatch watch(2000);
    EXPECT_EQ(ThreadWaitWatch(), before);
  });
  fibers.Wait();
}

// A call does part of its own work while its reply travels: at its first wait only, and not at all
// when its scope ends without a wait.
TEST(WaitWorkTest, WorkRunsOnceAtTheFirstWaitThatIsNotWokenYet) {
  Thread thread;
  ASSERT_TRUE(thread
                  .Start("test",
                         [] {
                           int runs = 0;
                           {
                             const ScopedWaitWork work([&] { ++runs; });
                             // Nested in another scope, this work never runs; if it did, runs
                             // would exceed 100.
                             const ScopedWaitWork inner([&] { runs += 100; });
                             Event come;
                             come.Set();
                             // The event is already set, so there is no waiting time to fill and
                             // the work stays pending for the next wait.
                             EXPECT_TRUE(come.WaitFor(1ms));
                             EXPECT_EQ(runs, 0);
                             const Event never;
                             EXPECT_FALSE(never.WaitFor(1ms));
                             EXPECT_FALSE(never.WaitFor(1ms));
                             EXPECT_TRUE(work.ran());
                             EXPECT_FALSE(inner.ran());
                           }
                           EXPECT_EQ(runs, 1);
                           {
                             const ScopedWaitWork unused([&] { ++runs; });
                           }
                           // The scope above ended without a wait, so its work is gone and must
                           // not run here.
                           EXPECT_FALSE(Event().WaitFor(1ms));
                           EXPECT_EQ(runs, 1);
                         })
                  .ok());
}

TEST(WaitWorkTest, AScopeOnAFiberHasNoWork) {
  WaitGroup fibers;
  bool ran = false;
  Spawn(fibers, {.queue = kQueueA}, [&] {
    const ScopedWaitWork work([&] { ran = true; });
    EXPECT_FALSE(Event().WaitFor(1ms));
    EXPECT_FALSE(work.ran());
  });
  fibers.Wait();
  EXPECT_FALSE(ran);
}

TEST(SingleFlightTest, CallersOfOneKeyShareOneFetch) {
  SingleFlight<int, Result<int>> flights;
  Event answer;
  int fetches = 0;
  const auto fetch = [&]() -> Result<int> {
    ++fetches;
    answer.Wait();
    return Status(ENOENT);
  };
  WaitGroup callers;
  for (int i = 0; i < 32; ++i) {
    // All callers share one queue, so the Drain below returns once each has joined the flight.
    // Were the answer set earlier, a late caller could start a second fetch.
    Spawn(callers, {.queue = kQueueA}, [&] { EXPECT_EQ(flights.Do(1, fetch).code(), ENOENT); });
  }
  Drain(kQueueA);
  EXPECT_TRUE(flights.InFlight(1));
  EXPECT_EQ(*flights.Do(2, [] { return 22; }), 22);

  answer.Set();
  callers.Wait();
  EXPECT_EQ(fetches, 1);
  // A finished flight is not kept: the same key fetches afresh and gets 11, not the earlier
  // ENOENT.
  EXPECT_EQ(*flights.Do(1, [] { return 11; }), 11);
}

// Only the CldbBackoff calls sleep, which is why three sleeps are recorded for 7, 90 and 1
// seconds; the others just return a number. The cap is 90, and a false flag gives 1 whatever the
// count. The gateway pause doubles every second try from 1 up to 16 and stays there, even at 1000.
TEST(BackoffTest, PausesFollowTheirTables) {
  TestClock clock;
  clock.SkipSleeps();
  const MonoTime start = Clock::Now();
  EXPECT_EQ(CldbBackoff(7, true), 7);
  EXPECT_EQ(CldbBackoff(91, true), 90);
  EXPECT_EQ(CldbBackoff(7, false), 1);
  EXPECT_EQ(CldbFastBackoffSecs(true, 91, true), 90);
  EXPECT_EQ(CldbFastBackoffSecs(true, 7, false), 1);
  EXPECT_EQ(CldbFastBackoffSecs(false, 7, true), 1);

  std::vector<int64_t> gateway;
  for (const int tries : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1000}) {
    gateway.push_back(GatewayBackoffSecs(tries, true));
  }
  EXPECT_THAT(gateway, ElementsAre(0, 0, 1, 2, 2, 4, 4, 8, 8, 16, 16, 16, 16));
  EXPECT_THAT(clock.SleepsMs(), ElementsAre(7000, 90'000, 1000));
  EXPECT_EQ(Clock::Now(), start);
}

// Sleeps move the clock themselves here, so the wall time passed must equal the sum of the
// returned pauses. With 500 even draws from 100 to 500, the chance that none falls in the lowest
// or highest quarter is negligible.
TEST(BackoffTest, RandomPauseSpreadsOverItsRange) {
  TestClock clock;
  clock.FastForwardSleeps();
  const int64_t start = Clock::WallMs();
  int64_t total = 0;
  for (int i = 0; i < 500; ++i) {
    total += CldbRandomBackoff(100, 500);
  }
  const auto [shortest, longest] = std::ranges::minmax(clock.SleepsMs());
  EXPECT_TRUE(shortest >= 100 && shortest < 200) << shortest;
  EXPECT_TRUE(longest > 400 && longest <= 500) << longest;
  EXPECT_EQ(Clock::WallMs() - start, total);
}

#ifndef NDEBUG
// The event is already set, so this wait would not block. The check applies all the same, so a
// misuse shows without needing an unlucky moment.
TEST(WaitingDeathTest, MutexMustNotBeHeldAcrossAWait) {
  Event set_already;
  set_already.Set();
  Mutex mutex;
  const MutexLock lock(mutex);
  EXPECT_DEATH(set_already.Wait(), "AnyHeld");
}

TEST(WaitingDeathTest, RpcThreadMustNotWait) {
  // Runs inside EXPECT_DEATH, so only the child process takes on the RPC queue's id.
  const auto wait_on_rpc_thread = [] {
    GlobalDispatch::SetMyCpuQid(kRpcQueues[0], [] {}).IgnoreError();
    Sleep(0ms);
  };
  EXPECT_DEATH(wait_on_rpc_thread(), "IsRpcQueue");
}
#endif

}  // namespace
}  // namespace vorn::fs
