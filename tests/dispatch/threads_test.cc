/*
 * Checks the kinds of threads that dispatch starts: a named one, a periodic one, a pool, the
 * shared task executor and the time keeper. Their bodies run elsewhere, so they report through a
 * Journal, Event, WaitGroup or promise, and each test waits for that report before it judges the
 * result. Tests that depend on time move a TestClock by hand instead of waiting for real seconds.
 */
#include <gmock/gmock.h>
#include <pthread.h>

#include <array>
#include <csignal>
#include <future>
#include <string>

#include "dispatch/engine.h"
#include "dispatch/event.h"
#include "dispatch/global_dispatch.h"
#include "dispatch/journal.h"
#include "dispatch/periodic_thread.h"
#include "dispatch/task_executor.h"
#include "dispatch/task_user.h"
#include "dispatch/thread.h"
#include "dispatch/thread_pool.h"
#include "dispatch/time_keeper.h"
#include "dispatch/wait_group.h"
#include "support/eventually.h"
#include "support/test_clock.h"

namespace vorn::fs {
namespace {

using ::testing::ElementsAre;
using ::vorn::test::Eventually;
using ::vorn::test::TestClock;

using namespace std::chrono_literals;

bool IsBlocked(int signal) {
  sigset_t mask;
  // With a null new set this only reads the mask, and SIG_SETMASK has no effect.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

TEST(ThreadTest, IsNamedAndLeavesSignalsToTheHost) {
  const bool was_blocked = IsBlocked(SIGTERM);
  std::array<char, 16> name{};
  Thread thread;
  const auto body = [&] {
    pthread_getname_np(pthread_self(), name.data(), name.size());
    EXPECT_TRUE(IsBlocked(SIGTERM));
    EXPECT_FALSE(IsBlocked(SIGSEGV));
  };
  ASSERT_TRUE(thread.Start("AVeryLongNameForAThread", body).ok());
  thread.Join();
  // Linux keeps 15 characters of a thread's name plus the terminating null, hence the 16-byte
  // buffer and the cut after "Fo".
  EXPECT_STREQ(name.data(), "AVeryLongNameFo");
  EXPECT_EQ(IsBlocked(SIGTERM), was_blocked);
}

// A jump of 300 s spans ten periods but yields one pass, at 330, not ten. The kick then yields one
// at 331, long before the next period ends. A pass reads the clock as it runs, so each must be
// seen before the clock moves again.
TEST(PeriodicThreadTest, PassesOncePerPeriodOrKickAndStopsAtOnce) {
  TestClock clock;
  clock.SkipSleeps();
  const int64_t start = Clock::NowSeconds();
  Journal passes;
  PeriodicThread thread;
  const auto pass = [&] { passes.Add(static_cast<int>(Clock::NowSeconds() - start)); };
  ASSERT_TRUE(thread.Start("periodic", 30s, pass).ok());

  clock.Advance(30s);
  ASSERT_TRUE(passes.Reaches(1));
  clock.Advance(300s);
  ASSERT_TRUE(passes.Reaches(2));
  clock.Advance(1s);
  thread.Kick();
  ASSERT_TRUE(passes.Reaches(3));
  thread.Stop();
  EXPECT_THAT(passes.entries(), ElementsAre(30, 330, 331));
}

TEST(PeriodicThreadTest, APassMayDestroyIt) {
  auto thread = std::make_unique<PeriodicThread>();
  auto captured = std::make_shared<int>();
  const std::weak_ptr<int> watch = captured;
  Event destroyed;
  // The closure becomes the only owner of the int, so the weak pointer shows when the closure is
  // freed. It must outlive the reset, since the next statement still reads a capture from it, and
  // may be freed only after the event is set.
  auto pass = [&, captured = std::move(captured)] {
    thread.reset();
    destroyed.Set();
  };
  ASSERT_TRUE(thread->Start("periodic", 0ms, std::move(pass)).ok());
  destroyed.Wait();
  EXPECT_TRUE(Eventually([&] { return watch.expired(); }));
}

// Everything is queued before the single worker starts, which fixes the order. A task runs with
// the user current at its Submit, so the 9 that one leaves behind must not reach the next. The
// null task records nothing but still counts as taken.
TEST(ThreadPoolTest, RunsEveryTaskInOrderAsItsSubmitter) {
  Journal users;
  ThreadPool pool;
  const auto task = [&] {
    users.Add(CurrentUser());
    SetUser(9);
  };
  pool.Submit(task);
  pool.Submit(nullptr);
  pool.Submit(task);
  SetUser(1);
  pool.Submit(task);
  ASSERT_TRUE(pool.Start("pool", 1).ok());
  pool.Shutdown();
  EXPECT_THAT(users.entries(), ElementsAre(0, 0, 1));
  EXPECT_EQ(pool.counts().taken, 4u);
}

class ExecutorSizeTest : public ::testing::TestWithParam<std::pair<int, int>> {};

INSTANTIATE_TEST_SUITE_P(Count, ExecutorSizeTest,
                         ::testing::Values(std::pair(2, 2), std::pair(40, 32), std::pair(0, 10)));

TEST_P(ExecutorSizeTest, FirstCallFixesTheNumberOfWorkers) {
  const auto [asked, workers] = GetParam();
  EXPECT_EQ(AsyncTaskExecutor::SubmitTask([] { ADD_FAILURE(); }), -1);
  ASSERT_TRUE(AsyncTaskExecutor::Init(asked).ok());
  ASSERT_TRUE(AsyncTaskExecutor::Init(5).ok());
  const AsyncTaskExecutor* executor = AsyncTaskExecutor::TaskExecInstance();
  EXPECT_EQ(executor->GetPoolSize(), workers);

  Event release;
  WaitGroup busy(workers);
  WaitGroup finished(workers + 1);
  for (int i = 0; i < workers; ++i) {
    AsyncTaskExecutor::SubmitTask([&] {
      busy.Done();
      release.Wait();
      finished.Done();
    });
  }
  // Every worker is held in a task by now or soon will be, so this one has to queue, and it is the
  // 1 that GetActiveCount reports.
  EXPECT_EQ(AsyncTaskExecutor::SubmitTask([&] { finished.Done(); }), 0);
  busy.Wait();
  EXPECT_EQ(executor->GetActiveCount(), 1u);

  release.Set();
  finished.Wait();
  EXPECT_EQ(executor->GetServicedCount(), workers + 1u);
}

TEST(ExecutorTest, ABlockingCallRunsEvenIfEveryWorkerWaitsForItsOperation) {
  ASSERT_TRUE(AsyncTaskExecutor::Init(2).ok());
  WaitGroup tasks(4);
  // Both workers sit in RunOperation while the other two tasks queue. If RunBlocking needed one of
  // these workers, nobody could finish. The inner check shows that the blocking call runs off the
  // queues.
  const auto body = [] {
    return RunBlocking([] { return Status(GlobalDispatch::MyCpuQid() == kNoQueue ? 0 : EDEADLK); });
  };
  for (int i = 0; i < 4; ++i) {
    AsyncTaskExecutor::SubmitTask([&] {
      EXPECT_EQ(RunOperation({}, body).code(), 0);
      tasks.Done();
    });
  }
  tasks.Wait();
}

TEST(TimeKeeperTest, ReportsAStall) {
  TestClock clock;
  const auto first_line = std::make_shared<std::promise<std::string>>();
  std::future<std::string> logged = first_line->get_future();
  // A promise takes one value and a second set_value would throw, so later reports are dropped.
  // The callback shares ownership because it may outlive the test's locals.
  const auto log = [first_line](const std::string& line) {
    static std::once_flag once;
    std::call_once(once, [&] { first_line->set_value(line); });
  };
  ASSERT_TRUE(TimeKeeper::Start(log).ok());
  clock.Advance(501ms);
  EXPECT_EQ(logged.get(), "TimeKeeper thread is not scheduled for 501 ms\n");
}

}  // namespace
}  // namespace vorn::fs
