/*
 * Makes memory maps and thread starts fail, checks that callers get an error code instead of
 * waiting for ever, then lifts the refusals and checks that operations run again.
 */
#include <gtest/gtest.h>

#include "dispatch/task_executor.h"
#include "dispatch/test_queues.h"
#include "dispatch/vorn_thread_pool.h"
#include "support/refused_starts.h"

namespace vorn::fs {
namespace {

TEST(ExhaustionTest, WithoutStacksOrThreadsEveryCallerGetsAnAnswer) {
  const auto body = [] { return Status::Ok(); };
  // Gets kQueueA served while threads can still start. Its operation then lacks just a stack and
  // gives ENOMEM, whereas kQueueB lacks a thread and gives EAGAIN.
  Drain(kQueueA);

  test::RefuseMaps(true);
  test::RefuseThreads(true);
  EXPECT_EQ(RunOperation({.queue = kQueueA}, body).code(), ENOMEM);
  EXPECT_EQ(RunOperation({.queue = kQueueB}, body).code(), EAGAIN);
  EXPECT_EQ(AsyncTaskExecutor::Init(2).code(), EAGAIN);
  // Pools that cannot start still give a file its queue, where an operation is then refused.
  const CpuQid file_queue = VornThreadPool::QueueOfFile(1, 2);
  EXPECT_GE(file_queue, kFirstFileQueue);
  EXPECT_EQ(RunOperation({.queue = file_queue}, body).code(), EAGAIN);
  test::RefuseMaps(false);
  test::RefuseThreads(false);

  // The failed Init leaves no instance behind, so a submitted task is refused.
  EXPECT_EQ(AsyncTaskExecutor::TaskExecInstance(), nullptr);
  EXPECT_EQ(AsyncTaskExecutor::SubmitTask([] {}), -1);
  EXPECT_TRUE(RunOperation({.queue = kQueueB}, [&] { return RunBlocking(body); }).ok());
}

}  // namespace
}  // namespace vorn::fs
