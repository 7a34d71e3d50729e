/*
 * Runs operations on dispatch queues and checks that one which waits does not hold up its queue's
 * thread. Bodies run on stacks apart from the thread's, while completions run on the thread's own
 * stack and on the operation's queue. Most tests hold operations at an Event or WaitGroup, drain
 * the queue so that whatever could begin has begun, and then compare a Journal with what was
 * allowed. The last ones check the report of waiting operations.
 */
#include <gmock/gmock.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <numeric>
#include <string>

#include "dispatch/client_wa_debug_info.h"
#include "dispatch/journal.h"
#include "dispatch/operation_report.h"
#include "dispatch/sleep.h"
#include "dispatch/task_executor.h"
#include "dispatch/task_user.h"
#include "dispatch/test_queues.h"
#include "proto/fileserver.pb.h"
#include "support/test_clock.h"

namespace vorn::fs {
namespace {

using ::testing::ElementsAre;
using ::vorn::test::TestClock;

using namespace std::chrono_literals;

#if defined(__SANITIZE_THREAD__)
constexpr int kManyOperations = 1000;
#else
constexpr int kManyOperations = 10'000;
#endif

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Compares the address of the current frame with the stack range that the thread library reports
// for this thread.
bool OnThreadsOwnStack() {
  pthread_attr_t attributes;
  void* base = nullptr;
  size_t size = 0;
  pthread_getattr_np(pthread_self(), &attributes);
  pthread_attr_getstack(&attributes, &base, &size);
  pthread_attr_destroy(&attributes);
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  // An address below the base wraps round to a huge unsigned value, so one comparison checks both
  // ends.
  return here - reinterpret_cast<uintptr_t>(base) < size;
}

// Reads the peak resident size of the whole process, which does not fall again when memory is
// freed. Returns 0 if the entry is not found.
long PeakMemoryKib() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word && word != "VmHWM:") {
  }
  long kib = 0;
  status >> kib;
  return kib;
}

TEST(EngineTest, ManyOperationsWaitTogetherOnTwoThreads) {
  // One more than the operations, for the plain thread that runs the body too. Nobody passes
  // arrived.Wait() before all have come, so all operations have to be alive at once.
  WaitGroup arrived(kManyOperations + 1);
  const auto body = [&](int number) {
    SetUser(number);
    Sleep(1ms);
    arrived.Done();
    arrived.Wait();
    RunBlocking([] {});
    Sleep(1ms);
    // The user number comes back as the status, so an operation that picked up another's identity
    // while sharing a thread fails the completion's check.
    return Status(CurrentUser());
  };

  std::vector<int> completions(kManyOperations);
  WaitGroup all(kManyOperations);
  for (int i = 0; i < kManyOperations; ++i) {
    const CpuQid queue = i % 2 == 0 ? kQueueA : kQueueB;
    const auto done = [&, i, queue](Status status) {
      // Adding instead of assigning exposes a completion that runs twice: its slot would hold 2
      // and not be counted.
      completions[i] += status == i && OnThreadsOwnStack() && GlobalDispatch::MyCpuQid() == queue;
      all.Done();
    };
    StartOperation({.queue = queue}, std::bind(body, i), done);
  }
  // This makes the last arrival, without which the operations would wait for ever. It blocks until
  // they have all arrived, so it must follow the loop.
  EXPECT_EQ(body(-7).code(), 7);  // The same body, on a plain thread.
  all.Wait();

  EXPECT_EQ(std::ranges::count(completions, 1), kManyOperations);
  if (!kSanitized) {
    // 128 MiB over 10,000 operations leaves about 13 KiB for each, stack included.
    EXPECT_LT(PeakMemoryKib(), 128 * 1024);
  }
  RecordProperty("peak_kib", std::to_string(PeakMemoryKib()));
}

TEST(EngineTest, ASleeperDelaysNobodyOnItsQueue) {
  TestClock clock;
  WaitGroup sleeper;
  // The sleeper and the next operation share a queue. If the sleep held the thread, RunOperation
  // would not return, since the clock is moved on after it.
  Spawn(sleeper, {.queue = kQueueA}, [] { Sleep(1h); });
  const auto other = [] {
    EXPECT_FALSE(OnThreadsOwnStack());
    return Status(EIO);
  };
  EXPECT_EQ(RunOperation({.queue = kQueueA}, other).code(), EIO);
  EXPECT_EQ(sleeper.pending(), 1u);
  clock.Advance(1h);
  sleeper.Wait();
}

TEST(EngineTest, IdentityAndFormFollowTheWorkAndStayOffTheThread) {
  const auto expect = [](int user, bool callback_form) {
    EXPECT_EQ(CurrentUser(), user);
    EXPECT_EQ(InCallbackForm(), callback_form);
    return Status::Ok();
  };
  const auto body = [&] {
    // Takes any arguments, so that the same check serves RunOperation, which passes none, and
    // ParallelFor, which passes an index. It looks after a sleep, when the work may have been
    // suspended and resumed.
    const auto inherits = [&](auto...) {
      Sleep(0ms);
      return expect(1, true);
    };
    VORN_TRY(RunOperation({.queue = kQueueA}, inherits));
    VORN_TRY(RunOperation({.queue = kQueueB}, inherits));
    VORN_TRY(RunBlocking(inherits));
    return ParallelFor(4, 4, inherits);
  };
  Event completed;
  // The operation must take the user at its start: 1, not the 2 set right after. The 3 set by the
  // completion must not stay on the queue's thread, where a bare task then sees 0, nor reach the
  // test's thread, which still has 2.
  SetUser(1);
  StartOperation({.queue = kQueueA}, body, [&](Status) {
    expect(1, false).IgnoreError();
    SetUser(3);
    completed.Set();
  });
  SetUser(2);
  completed.Wait();

  GlobalDispatch::ExecuteAt(kQueueA, [&] { expect(0, false).IgnoreError(); });
  Drain(kQueueA);
  EXPECT_TRUE(ParallelFor(4, 4, [&](size_t) { return expect(2, false); }).ok());
}

TEST(EngineTest, ACompletionMayRunAnOperationOfItsOwnQueue) {
  Journal results;
  auto captured = std::make_shared<int>();
  const std::weak_ptr<int> watch = captured;
  StartOperation(
      {}, [captured = std::move(captured)] { return Status::Ok(); },
      [&](Status) {
        // The body, and what it captured, must be destroyed before the completion runs.
        EXPECT_TRUE(watch.expired());
        // The completion waits here for an operation that may need the very thread it occupies, so
        // this would hang if the engine just blocked that thread.
        results.Add(RunOperation({}, [] { return Status(EPERM); }).code());
      });
  ASSERT_TRUE(results.Reaches(1));
  EXPECT_THAT(results.entries(), ElementsAre(EPERM));
}

TEST(EngineTest, BeyondTheBoundOperationsWaitTheirTurnUnlessOthersNeedThem) {
  SetMaxLiveOperations(2);
  Journal begun;
  Event release;
  WaitGroup all;
  for (int i = 0; i < 5; ++i) {
    Spawn(all, {.queue = kQueueA}, [&, i] {
      begun.Add(i);
      WaitGroup child;
      // Both live places are taken at this point. The child and the parallel calls must run all
      // the same, because the operations holding the places wait for them.
      Spawn(child, {}, [] {});
      child.Wait();
      EXPECT_TRUE(ParallelFor(3, 3, [](size_t) { return Status::Ok(); }).ok());
      release.Wait();
    });
  }
  // Once the queue is drained, operations 2 to 4 would have begun had the bound not held them
  // back.
  Drain(kQueueA);
  EXPECT_THAT(begun.entries(), ElementsAre(0, 1));

  // An urgent operation passes the bound. Held back, it could not set the event that the two live
  // ones wait for.
  Spawn(all, {.queue = kQueueA, .urgent = true}, [&] { release.Set(); });
  all.Wait();
  EXPECT_THAT(begun.entries(), ElementsAre(0, 1, 2, 3, 4));
}

TEST(EngineTest, PacedOperationsOfAQueueRunAtMostTheirCountAtOnceAndBeginInOrder) {
  constexpr int kEach = static_cast<int>(kMaxPacedPerQueue) + 40;
  const std::array<CpuQid, 2> queues = {kQueueA, kQueueB};
  std::array<Journal, 2> begun;
  std::array<std::atomic<int>, 2> under_way = {0, 0};
  std::array<std::atomic<int>, 2> most = {0, 0};
  Event release;
  WaitGroup all;
  for (int i = 0; i < kEach; ++i) {
    for (size_t q = 0; q < queues.size(); ++q) {
      // Urgent, so that the bound on live operations does not interfere and pacing alone holds
      // some back.
      Spawn(all, {.queue = queues[q], .urgent = true, .paced = true}, [&, i, q] {
        begun[q].Add(i);
        const int together = ++under_way[q];
        int seen = most[q].load();
        // Raises the maximum without a lock: a failed exchange reloads `seen`, and the loop ends
        // once the stored value is at least as high.
        while (seen < together && !most[q].compare_exchange_weak(seen, together)) {
        }
        release.Wait();
        --under_way[q];
      });
    }
  }
  for (size_t q = 0; q < queues.size(); ++q) {
    ASSERT_TRUE(begun[q].Reaches(kMaxPacedPerQueue));
    // Reaches shows that enough have begun; draining then gives any surplus one the chance to show
    // up.
    Drain(queues[q]);
    EXPECT_EQ(begun[q].entries().size(), kMaxPacedPerQueue);
  }

  // Others of the queue pass those held back.
  Spawn(all, {.queue = kQueueA}, [&] { release.Set(); });
  all.Wait();
  std::vector<int> in_order(kEach);
  std::iota(in_order.begin(), in_order.end(), 0);
  for (size_t q = 0; q < queues.size(); ++q) {
    EXPECT_EQ(begun[q].entries(), in_order);
    EXPECT_EQ(most[q].load(), static_cast<int>(kMaxPacedPerQueue));
  }
}

// The first calls wait until kWidth of them are under way, so running fewer at once would hang and
// running more fails the check. The event stays set, which lets the later calls through.
void ExpectBoundedFanOut() {
  constexpr int kWidth = 4;
  std::atomic<int> under_way = 0;
  std::vector<int> calls(20);
  Event full;
  const Status result = ParallelFor(calls.size(), kWidth, [&](size_t index) {
    const int together = ++under_way;
    EXPECT_LE(together, kWidth);
    if (together == kWidth) {
      full.Set();
    }
    full.Wait();
    ++calls[index];
    --under_way;
    return Status::Ok();
  });
  EXPECT_TRUE(result.ok());
  EXPECT_THAT(calls, ::testing::Each(1));
}

TEST(ParallelForTest, RunsExactlyWidthCallsAtOnceFromAThreadOrAFiber) {
  ExpectBoundedFanOut();
  WaitGroup fiber;
  Spawn(fiber, {}, ExpectBoundedFanOut);
  fiber.Wait();
}

TEST(ParallelForTest, StopsAtAFailureAndReportsTheLowestIndex) {
  Journal begun;
  Event second_failed;
  // Call 0 waits until call 1 is about to fail, so EPERM can come first, yet the EIO of the lower
  // index must be reported. With a width of 2 and a failure seen, indexes 2 to 9 do not begin.
  const auto call = [&](size_t index) {
    begun.Add(static_cast<int>(index));
    if (index == 0) {
      second_failed.Wait();
      return Status(EIO);
    }
    second_failed.Set();
    return Status(EPERM);
  };
  EXPECT_EQ(RunOperation({}, [&] { return ParallelFor(10, 2, call); }).code(), EIO);
  EXPECT_THAT(begun.entries(), ElementsAre(0, 1));
}

TEST(OperationReportTest, AnS3ClientListsItsPoolsInOrderWithTheLastWait) {
  SetMaxLiveOperations(5);  // The last one does not begin.
  Event release;
  WaitGroup all;
  // The Spawn call and the wait in its body share the line two below this one. Keep that distance
  // and keep them on one line, or the line check fails.
  const int line = Where::current().line() + 2;
  for (const char* pool : {"vcWrite", "FetchFids", "mkdirll", "OpenFid", "vcWrite", "PathWalk"}) {
    Spawn(all, {.pool = pool, .queue = kQueueA, .callback_arg = &all}, [&] { release.Wait(); });
  }
  Drain(kQueueA);

  PrintServerResponse report;
  // An NFS client gets an empty list although the same operations are waiting.
  AsyncWASlabs::Init(ClientType::NFS_V4);
  FillClientWAInfo(report);
  EXPECT_EQ(report.threads_size(), 0);

  AsyncWASlabs::Init(ClientType::S3);
  FillClientWAInfo(report);
  std::vector<std::string> pools;
  for (const ThreadInfo& info : report.threads()) {
    pools.push_back(info.threadid());
    EXPECT_EQ(info.opcontext(), reinterpret_cast<uintptr_t>(&all));
    EXPECT_THAT(info.stack(0).filename(), ::testing::EndsWith("engine_test.cc"));
    EXPECT_EQ(info.stack(0).linenumber(), line);
  }
  // Five operations wait but three are listed: FetchFids and mkdirll are left out, and OpenFid
  // comes first although it started after a vcWrite.
  EXPECT_THAT(pools, ElementsAre("OpenFid", "vcWrite", "vcWrite"));

  release.Set();
  all.Wait();
  Drain(kQueueA);
  report.Clear();
  FillClientWAInfo(report);
  EXPECT_EQ(report.threads_size(), 0);
}

TEST(OperationReportTest, AHostsWorkAreasAreListedWhileTheirEntriesLive) {
  int areas[3];
  ClientWADebugInfo first;
  ClientWADebugInfo second;
  first.Init(1, &areas[0]);
  second.Init(2, &areas[1]);
  // This temporary is gone at the end of the statement, so its area must be missing from both
  // lists below.
  ClientWADebugInfo().Init(2, &areas[2]);
  EXPECT_THAT(FetchClientWAInfo(2), ElementsAre(&areas[1]));
  EXPECT_THAT(FetchClientWAInfo(kAnyClientWAType), ElementsAre(&areas[0], &areas[1]));
}

}  // namespace
}  // namespace vorn::fs
