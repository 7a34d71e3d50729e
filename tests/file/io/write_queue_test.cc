/*
 * Drives the queue that hands write buffers and plain requests to flusher threads. Jobs can be
 * queued before Init starts the threads, which lets a test fill the queue while nothing drains it.
 * As the first Init fixes the number of threads, tests that rely on an idle queue or on a certain
 * number need one that nobody in the process has started.
 */
#include "file/io/write/write_queue.h"

#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "dispatch/wait_group.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace vorn::fs {
namespace {

// Its threads never end.
WriteQueue& TheQueue() {
  // Deliberately never destroyed, since its threads would go on using it during exit.
  static WriteQueue& queue = *new WriteQueue;
  return queue;
}

struct FailingJob : WriteBuffer {
  Status FlushWrite() override { return Status(EIO); }
};

// Hands its work on at once, as a put buffer does to its table's queue.
struct StartingJob : WriteBuffer {
  Status FlushWrite() override { return Status::Ok(); }
  void FlushWriteAsync(Completion done) override {
    started_on = std::this_thread::get_id();
    done(Status::Ok());
  }
  bool StartsWithoutWaiting() const override { return true; }
  std::thread::id started_on;
};

TEST(WriteQueueTest, IsFullBeyondAThousandJobsButRefusesNone) {
  WriteQueue& queue = TheQueue();
  std::vector<size_t> order;
  for (size_t i = 0; i < WriteQueue::kMaxJobs - 1; ++i) {
    queue.ScheduleAsyncRequest([&order, i] { order.push_back(i); });
  }
  // This job is number kMaxJobs, which still fits. Enq reports whether the queue is now over its
  // limit, not whether it took the job.
  EXPECT_FALSE(queue.Enq(std::make_unique<AsyncReqBuffer>([] {})));
  EXPECT_FALSE(queue.IsFull());
  queue.Wait();

  const auto last = std::make_shared<AsyncReqBuffer>([] {});
  EXPECT_TRUE(queue.Enq(last));
  EXPECT_TRUE(queue.IsFull());
  auto producer = std::async([&] { queue.Wait(); });
  EXPECT_EQ(producer.wait_for(Millis(30)), std::future_status::timeout);

  // With a single flusher the jobs run one after another, so the recorded order is that of the
  // queue. Waiting for the last job makes it complete before it is read.
  queue.Init(1);
  producer.get();
  last->WaitOnCompletion();
  EXPECT_EQ(order.size(), WriteQueue::kMaxJobs - 1);
  EXPECT_TRUE(std::ranges::is_sorted(order));
}

TEST(WriteQueueTest, TheFirstStartCountsAndIsCapped) {
  const test::LogCapture trace(Module::Client, TraceLevel::kDebug);
  TheQueue().Init(200);
  TheQueue().Init(16);
  EXPECT_TRUE(trace.Contains("Initializing 128 number"));
  EXPECT_FALSE(trace.Contains("Initializing 16 number"));

  // No job returns until kMaxFlushers of them run at once, so with fewer threads the test would
  // hang.
  WaitGroup together(WriteQueue::kMaxFlushers);
  std::vector<std::shared_ptr<const AsyncReqBuffer>> jobs;
  for (int i = 0; i < WriteQueue::kMaxFlushers; ++i) {
    jobs.push_back(TheQueue().ScheduleAsyncRequest([&] {
      together.Done();
      together.Wait();
    }));
  }
  // The jobs refer to the local wait group and must end before it goes away.
  for (const auto& job : jobs) job->WaitOnCompletion();
}

TEST(WriteQueueTest, AFailedJobIsLoggedReportedAndReleased) {
  const test::LogCapture trace;
  TheQueue().Init(1);
  const auto job = std::make_shared<FailingJob>();
  std::atomic<int> result = 0;
  TheQueue().Enq(job);
  TheQueue().Enq(job, [&](Status status) { result = status.code(); });

  // The queue drops its references on its own thread, perhaps after the completion has run, hence
  // the repeated check.
  EXPECT_TRUE(test::Eventually([&] { return result == EIO && job.use_count() == 1; }));
  EXPECT_THAT(trace.Text(), testing::ContainsRegex("null/err. 5.*null/err. 5"));
}

TEST(WriteQueueTest, AJobThatStartsWithoutWaitingStartsAtOnceOnTheCallersThread) {
  static WriteQueue& idle = *new WriteQueue;  // No flusher ever takes a job of this one.
  const auto job = std::make_shared<StartingJob>();
  int result = -1;
  EXPECT_FALSE(idle.Enq(job, [&](Status status) { result = status.code(); }));
  EXPECT_EQ(job->started_on, std::this_thread::get_id());
  EXPECT_EQ(result, 0);
  // The job was finished inside Enq, so the queue kept no reference.
  EXPECT_EQ(job.use_count(), 1);

  // Without a completion it waits for a flusher like any other job.
  job->started_on = {};
  idle.Enq(job);
  EXPECT_EQ(job.use_count(), 2);
  EXPECT_EQ(job->started_on, std::thread::id());
}

TEST(WriteQueueTest, ARequestRunsAsItsSchedulerAndLeavesNoIdentityBehind) {
  // One flusher serves both requests, so an identity left over from the first would show up in the
  // second.
  TheQueue().Init(1);
  const Identity ann({.uid = 4001, .egid = 7, .gids = {7}});
  std::vector<Identity> seen;
  for (const Identity& scheduler : {ann, Identity()}) {
    const ScopedIdentity scope(scheduler);
    TheQueue()
        .ScheduleAsyncRequest([&] { seen.push_back(Identity::Current()); })
        ->WaitOnCompletion();
  }
  EXPECT_THAT(seen, testing::ElementsAre(ann, Identity()));
}

}  // namespace
}  // namespace vorn::fs
