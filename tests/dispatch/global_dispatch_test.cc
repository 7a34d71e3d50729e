/*
 * Checks the queues that run posted tasks and timers, served either by a background thread or by
 * the test's own thread. A serving thread claims a queue with SetMyCpuQid, asks PrepareToSleep how
 * long it may sleep, and calls Dispatch for each pass; a post to a sleeping queue calls the
 * wake-up function given with the claim. Further tests cover dispatch sets, the starting of pool
 * threads, the shared table of thread ids and the queue a file belongs to.
 */
#include <gmock/gmock.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <string>

#include "dispatch/journal.h"
#include "dispatch/test_queues.h"
#include "dispatch/thread.h"
#include "dispatch/thread_id_db.h"
#include "dispatch/vorn_thread_pool.h"
#include "support/eventually.h"
#include "support/test_clock.h"

namespace vorn::fs {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::test::Eventually;
using ::vorn::test::TestClock;

using namespace std::chrono_literals;

constexpr CpuQid kRpcQueue = kRpcQueues[1];

// Serves kRpcQueue as an RPC thread does.
void StartEventLoop() {
  // Non-blocking, because the loop also reads it after a timeout, when no poke has come and a
  // blocking read would hang.
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const auto loop = [fd] {
    ASSERT_TRUE(GlobalDispatch::SetMyCpuQid(kRpcQueue, [fd] { eventfd_write(fd, 1); }).ok());
    for (;;) {
      pollfd poked{.fd = fd, .events = POLLIN};
      // The result serves as poll's timeout: 0 when work is waiting, -1 when there is nothing to
      // wait for, otherwise the milliseconds to the next timer.
      poll(&poked, 1, GlobalDispatch::PrepareToSleep());
      GlobalDispatch::MarkInDispatch();
      eventfd_t count;
      // Resets the count before the pass, so that a poke arriving during Dispatch still ends the
      // next poll.
      eventfd_read(fd, &count);
      GlobalDispatch::Dispatch();
    }
  };
  ASSERT_TRUE(StartThread("loop", loop).ok());
}

class ServedQueueTest : public ::testing::TestWithParam<CpuQid> {
 protected:
  void SetUp() override { StartEventLoop(); }
};

INSTANTIATE_TEST_SUITE_P(Queue, ServedQueueTest, ::testing::Values(kQueueA, kRpcQueue));

// Every poster waits for its task, so the queue keeps falling asleep just as the next one comes.
TEST_P(ServedQueueTest, NoWakeUpIsLostAndTasksRunInOrderOnOneThread) {
  constexpr int kPosters = 3;
  constexpr int kRounds = 3000;
  // A plain int is enough as long as one thread runs all the tasks; increments from two threads
  // could get lost and spoil the total.
  int unguarded_total = 0;
  const auto post = [&, queue = GetParam()] {
    for (int round = 0; round < kRounds; ++round) {
      bool first_ran = false;
      Event second_ran;
      GlobalDispatch::ExecuteAt(queue, [&] { first_ran = true; });
      GlobalDispatch::ExecuteAt(queue, [&] {
        unguarded_total += first_ran && GlobalDispatch::MyCpuQid() == queue;
        second_ran.Set();
      });
      // The tasks refer to locals of this round, so the round must not end before the second has
      // run.
      second_ran.Wait();
    }
  };
  std::list<Thread> posters(kPosters);
  for (Thread& poster : posters) {
    ASSERT_TRUE(poster.Start("poster", post).ok());
  }
  // The total may be read only when the posters are done, which the check expects of destroying
  // them.
  posters.clear();
  EXPECT_EQ(unguarded_total, kPosters * kRounds);
}

TEST_P(ServedQueueTest, TimersFollowTheMonotonicClock) {
  Journal fired;
  // Runs on the real clock, before the TestClock below takes over.
  GlobalDispatch::ExecuteAfter(GetParam(), 2ms, [&] { fired.Add(0); });
  ASSERT_TRUE(fired.Reaches(1));

  TestClock clock;
  GlobalDispatch::ExecuteAfter(GetParam(), 1h, [&] { fired.Add(2); });
  GlobalDispatch::ExecuteAfter(GetParam(), 1h, [&] { fired.Add(3); });
  GlobalDispatch::ExecuteAfter(GetParam(), 59min, [&] { fired.Add(1); });
  // A wall clock that jumps ahead a day must not fire timers set for an hour; draining gives them
  // the chance.
  clock.SetWall(Clock::Wall() + 24h);
  Drain(GetParam());
  EXPECT_THAT(fired.entries(), ElementsAre(0));

  clock.SetWall(Clock::Wall() - 48h);
  // The wall clock has gone back, yet the monotonic hour makes all three due: the one for 59
  // minutes first, then the two of equal delay in the order they were added.
  clock.Advance(1h);
  ASSERT_TRUE(fired.Reaches(4));
  EXPECT_THAT(fired.entries(), ElementsAre(0, 1, 2, 3));
}

// The test's own thread serves the queue, pass by pass.
class HandServedQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The wake-up just counts, since the thread it would wake is the one running the test.
    ASSERT_TRUE(GlobalDispatch::SetMyCpuQid(kRpcQueue, [] { ++pokes_; }).ok());
  }

  Task Note(int entry) {
    return [this, entry] { ran_.push_back(entry); };
  }

  // Runs one pass and returns what it ran, leaving ran_ empty for the next. Dispatch must report
  // work exactly when a task left a note.
  std::vector<int> Pass() {
    const bool found_work = GlobalDispatch::Dispatch();
    EXPECT_EQ(found_work, !ran_.empty());
    return std::exchange(ran_, {});
  }

  static inline int pokes_ = 0;
  TestClock clock_;
  std::vector<int> ran_;
};

TEST_F(HandServedQueueTest, APassEndsAfter31TasksAndTheRestComeFirst) {
  std::vector<Task> batch;
  for (int i = 0; i < 40; ++i) {
    batch.push_back(Note(i));
  }
  GlobalDispatch::ExecuteBatch(kRpcQueue, std::move(batch));
  EXPECT_EQ(Pass().size(), 31u);
  // Nine tasks are left, so the thread is told not to sleep.
  EXPECT_EQ(GlobalDispatch::PrepareToSleep(), 0);

  // The history should name the line of the Execute call, so that call must stay directly below.
  const uint32_t line = Where::current().line() + 1;
  GlobalDispatch::Execute(Note(40));
  // The nine leftovers make up a pass by themselves; task 40, posted after them, waits for the
  // next although there is room under 31.
  EXPECT_THAT(Pass(), ElementsAre(31, 32, 33, 34, 35, 36, 37, 38, 39));
  EXPECT_THAT(Pass(), ElementsAre(40));

  const auto history = GlobalDispatch::GetDispatchHistory(kRpcQueue);
  // 41 tasks have run, but the history keeps the last eight, newest at the back.
  ASSERT_EQ(history.size(), 8u);
  EXPECT_EQ(history.back().line(), line);
}

TEST_F(HandServedQueueTest, OnlyTheFirstPostToASleeperPokes) {
  GlobalDispatch::Execute(Note(1));
  // With work waiting this returns 0 and the queue does not count as asleep, so nothing has been
  // poked.
  EXPECT_EQ(GlobalDispatch::PrepareToSleep(), 0);
  Pass();
  EXPECT_EQ(pokes_, 0);

  // Now the queue is empty and falls asleep. The first post pokes it; the second relies on that
  // poke.
  EXPECT_EQ(GlobalDispatch::PrepareToSleep(), -1);
  GlobalDispatch::Execute(Note(2));
  GlobalDispatch::Execute(Note(3));
  EXPECT_EQ(pokes_, 1);
}

TEST_F(HandServedQueueTest, TimersWaitForALaterPassAndCanBeCancelled) {
  EXPECT_FALSE(GlobalDispatch::TimeTillFirstEvent());
  TimerId cancelled;
  // Captures `cancelled` by reference because the id is assigned further down; no timer can fire
  // before a Pass.
  GlobalDispatch::AddTimed(1500us, [&] {
    ran_.push_back(1);
    GlobalDispatch::CancelTimed(cancelled);
    GlobalDispatch::AddTimed(0ms, Note(2));
    GlobalDispatch::AddTimedAt(Clock::Now() - 1s, Note(3));
  });
  cancelled = GlobalDispatch::AddTimed(2ms, Note(-1));
  // 1500 us is rounded up to 2 ms; rounded down, the thread would wake before the timer is due.
  EXPECT_EQ(GlobalDispatch::PrepareToSleep(), 2);
  EXPECT_THAT(Pass(), IsEmpty());

  clock_.Advance(5ms);
  // Both timers are overdue by now, and the answer is still 1 ms, not zero or less.
  EXPECT_EQ(GlobalDispatch::TimeTillFirstEvent(), 1ms);
  // Timer -1 is due in this pass too but is cancelled by the one before it. The two added
  // meanwhile wait for the next pass, and run in the order added although 3 asks for an earlier
  // time.
  EXPECT_THAT(Pass(), ElementsAre(1));
  EXPECT_THAT(Pass(), ElementsAre(2, 3));
}

TEST_F(HandServedQueueTest, AListOfTimersCountsEachDelayFromNow) {
  std::vector<GlobalDispatch::TimedTask> list;
  list.push_back({2ms, Note(1)});
  list.push_back({1ms, Note(2)});
  list.push_back({2ms, Note(3)});
  const std::vector<TimerId> timers = GlobalDispatch::AddThreadListWithCurTime(std::move(list));
  // Ids come back in the order of the list, so this cancels Note(3), which would otherwise run
  // along with Note(1).
  GlobalDispatch::CancelTimed(timers[2]);
  EXPECT_THAT(Pass(), IsEmpty());
  clock_.Advance(1ms);
  EXPECT_THAT(Pass(), ElementsAre(2));
  clock_.Advance(1ms);
  EXPECT_THAT(Pass(), ElementsAre(1));
  EXPECT_FALSE(GlobalDispatch::TimeTillFirstEvent());
}

TEST(GlobalDispatchTest, AThreadWithoutAQueueIsAnsweredOnAServedOne) {
  CpuQid origin = kNoQueue;
  Journal queues;
  // The test's thread serves no queue, so `origin` is given the first file queue, where the answer
  // can run.
  GlobalDispatch::SaveCpuQidAndExecuteAt(kFirstCompressionQueue, &origin, [&] {
    GlobalDispatch::ExecuteAt(origin, [&] { queues.Add(GlobalDispatch::MyCpuQid()); });
  });
  ASSERT_TRUE(queues.Reaches(1));
  EXPECT_THAT(queues.entries(), ElementsAre(kFirstFileQueue));
}

TEST(GlobalDispatchTest, EachDispatchSetHasQueuesOfItsOwn) {
  constexpr uint32_t kSet = 3;
  Journal places;
  const auto note = [&places] {
    // Packs set and queue into one number: queue 6 of set 3 gives 306. The nested post names no
    // set and stays in set 3, giving 307, while the last post goes to set 0 and gives 6.
    places.Add(GlobalDispatch::MyDispatchSet() * 100 + GlobalDispatch::MyCpuQid());
  };
  GlobalDispatch::ExecuteAt(kSet, kQueueA, [&] {
    note();
    GlobalDispatch::ExecuteAt(kQueueB, note);
  });
  GlobalDispatch::ExecuteAt(kQueueA, note);
  ASSERT_TRUE(places.Reaches(3));
  EXPECT_THAT(places.entries(), testing::UnorderedElementsAre(306, 307, 6));

  EXPECT_EQ(GlobalDispatch::SetMyCpuQid(
                kQueueA, [] {}, kSet)
                .code(),
            EBUSY);
  // Sets count from 0, so kNumDispatchSets is the first number out of range.
  EXPECT_EQ(GlobalDispatch::SetMyCpuQid(
                kQueueA, [] {}, kNumDispatchSets)
                .code(),
            EINVAL);
}

// Reads the names the kernel holds for the threads. If a thread ends during the walk, its name
// stays empty and is not counted.
int CountThreadsNamed(const std::string& prefix) {
  int count = 0;
  for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::ifstream(thread.path() / "comm") >> name;
    count += name.starts_with(prefix);
  }
  return count;
}

TEST(VornThreadPoolTest, EveryWayToStartGivesAQueueOneThread) {
  VornThreadPool::SetFileQueueCount(20);
  // These starts overlap. A queue that already has a thread is left as it is and the call still
  // succeeds, whereas claiming a served queue by hand gives EBUSY.
  EXPECT_EQ(VornThreadPool::InitForClient(), 0);
  EXPECT_EQ(VornThreadPool::Init(), 0);
  EXPECT_EQ(CreateAsyncThreads(20, 3, "unused"), 0);
  EXPECT_TRUE(GlobalDispatch::StartQueueThread(kFirstCompressionQueue, "AsyncWorkTwice").ok());
  EXPECT_EQ(GlobalDispatch::SetMyCpuQid(kCldbQueue, [] {}).code(), EBUSY);
  EXPECT_EQ(CreateAsyncThreads(24, 1, nullptr), EINVAL);
  EXPECT_EQ(CreateAsyncThreads(30, 2, nullptr), EINVAL);

  // 20 were asked for, but the count is held to 16.
  EXPECT_EQ(VornThreadPool::FileQueueCount(), 16);
  EXPECT_TRUE(Eventually([] { return CountThreadsNamed("AsyncWork") == 19; }));  // 4 to 22.
}

TEST(ThreadIdDBTest, TheSharedTableNamesTheThreadOfEveryServedQueue) {
  Event served;
  // This queue gets its thread before the table exists and the next one after, so the table must
  // take in ids already known as well as later ones.
  GlobalDispatch::ExecuteAt(kFirstCompressionQueue + 1, [&served] { served.Set(); });
  served.Wait();

  static ThreadIdTable table{};  // Written to for the life of the process.
  ThreadIdDBInit(&table, 42);
  int32_t thread_id = 0;
  Event asked;
  GlobalDispatch::ExecuteAt(kFirstCompressionQueue + 2, [&] {
    thread_id = gettid();
    asked.Set();
  });
  asked.Wait();
  ThreadIdDBSetYfsPID(1234);

  EXPECT_EQ(table.value, 42);
  EXPECT_EQ(table.serverPid, 1234);
  EXPECT_NE(table.threadIds[kFirstCompressionQueue + 1], 0);
  EXPECT_EQ(table.threadIds[kFirstCompressionQueue + 2], thread_id);
  EXPECT_EQ(table.threadIds[kNoQueue], 0);
}

TEST(VornThreadPoolTest, AFileStaysOnItsQueue) {
  EXPECT_EQ(VornThreadPool::QueueOfFile(2049, 5), 8);
  // Changing the count after the first lookup must not move the file, or its work could be spread
  // over two queues.
  VornThreadPool::SetFileQueueCount(5);
  EXPECT_EQ(VornThreadPool::QueueOfFile(2049, 5), 8);
}

}  // namespace
}  // namespace vorn::fs
