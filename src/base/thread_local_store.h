#pragma once

#include <pthread.h>

#include <cstddef>

namespace vorn::fs {

// One block of memory for each thread that asks, with a clean-up that runs when the block is
// deleted or its thread ends. Unlike a thread_local object, a block can be deleted early, and the
// main thread's is still there for exit handlers. A store must live as long as the process.
class ThreadLocalStore {
 public:
  // Runs outside any lock. May be null.
  using Callback = void (*)(void* userArea);

  explicit ThreadLocalStore(Callback callback);
  ThreadLocalStore(const ThreadLocalStore&) = delete;
  ThreadLocalStore& operator=(const ThreadLocalStore&) = delete;

  // Gives the calling thread a block of `size` bytes, not cleared, in place of any that it had.
  // Null on failure.
  void* createLocalStore(size_t size);

  // The calling thread's block, or null.
  void* getLocalStore() const;

  void deleteLocalStore();

  // Deletes the calling thread's block of every store.
  static void deleteAllLocalStoreForThread();

 private:
  struct thrdMemPrefix;

  static void destroyLocalStore(void* block);

  const Callback callback_;
  pthread_key_t key_;
  ThreadLocalStore* older_;  // The next in the list of all stores.
};

}  // namespace vorn::fs
