#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>

#include "dispatch/task_executor.h"
#include "dispatch/test_queues.h"
#include "dispatch/vorn_thread_pool.h"

// While this is set, the library gets no memory map and no thread. The linker routes its calls
// here.
static std::atomic<bool> g_exhausted = false;

extern "C" {

decltype(mmap) __real_mmap;
decltype(pthread_create) __real_pthread_create;

void* __wrap_mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
  return g_exhausted ? MAP_FAILED : __real_mmap(address, size, protection, flags, fd, offset);
}

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*main)(void*),
                          void* argument) {
  return g_exhausted ? EAGAIN : __real_pthread_create(thread, attributes, main, argument);
}

}  // extern "C"

namespace vorn::fs {
namespace {

TEST(ExhaustionTest, WithoutStacksOrThreadsEveryCallerGetsAnAnswer) {
  const auto body = [] { return Status::Ok(); };
  Drain(kQueueA);

  g_exhausted = true;
  EXPECT_EQ(RunOperation({.queue = kQueueA}, body).code(), ENOMEM);
  EXPECT_EQ(RunOperation({.queue = kQueueB}, body).code(), EAGAIN);
  EXPECT_EQ(AsyncTaskExecutor::Init(2).code(), EAGAIN);
  // Pools that cannot start still give a file its queue, where an operation is then refused.
  const CpuQid file_queue = VornThreadPool::QueueOfFile(1, 2);
  EXPECT_GE(file_queue, kFirstFileQueue);
  EXPECT_EQ(RunOperation({.queue = file_queue}, body).code(), EAGAIN);
  g_exhausted = false;

  EXPECT_EQ(AsyncTaskExecutor::TaskExecInstance(), nullptr);
  EXPECT_EQ(AsyncTaskExecutor::SubmitTask([] {}), -1);
  EXPECT_TRUE(RunOperation({.queue = kQueueB}, [&] { return RunBlocking(body); }).ok());
}

}  // namespace
}  // namespace vorn::fs
