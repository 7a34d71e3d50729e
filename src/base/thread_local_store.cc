/*
 * Keeps a heap block for each thread and store under a pthread key, with a prefix before the user
 * area that leads back to the store. Thread end and explicit deletion both go through
 * destroyLocalStore. The constructor links each store into a global list, which
 * deleteAllLocalStoreForThread walks.
 */
#include "base/thread_local_store.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "base/check.h"

namespace vorn::fs {
namespace {

// The newest store. The list only grows, so it needs no lock.
constinit std::atomic<ThreadLocalStore*> globalQueue{nullptr};

}  // namespace

// Stands before the user area.
struct alignas(std::max_align_t) ThreadLocalStore::thrdMemPrefix {
  void* UserArea() { return this + 1; }

  ThreadLocalStore* store;
};

ThreadLocalStore::ThreadLocalStore(Callback callback) : callback_(callback), older_(globalQueue) {
  const int rc = pthread_key_create(&key_, destroyLocalStore);
  VORN_CHECK(rc == 0);
  // A failed exchange loads the current head into older_, so the retry needs no body.
  while (!globalQueue.compare_exchange_weak(older_, this)) {
  }
}

void* ThreadLocalStore::createLocalStore(size_t size) {
  // The old block goes first, so a failure below leaves the thread with none.
  deleteLocalStore();
  if (size > PTRDIFF_MAX - sizeof(thrdMemPrefix)) return nullptr;
  void* block = std::malloc(sizeof(thrdMemPrefix) + size);
  if (block == nullptr) return nullptr;

  auto* prefix = new (block) thrdMemPrefix{this};
  if (pthread_setspecific(key_, prefix) != 0) {
    std::free(block);
    return nullptr;
  }
  return prefix->UserArea();
}

void* ThreadLocalStore::getLocalStore() const {
  auto* prefix = static_cast<thrdMemPrefix*>(pthread_getspecific(key_));
  return prefix != nullptr ? prefix->UserArea() : nullptr;
}

void ThreadLocalStore::deleteLocalStore() {
  if (void* block = pthread_getspecific(key_)) destroyLocalStore(block);
}

void ThreadLocalStore::deleteAllLocalStoreForThread() {
  for (ThreadLocalStore* store = globalQueue; store != nullptr; store = store->older_) {
    store->deleteLocalStore();
  }
}

void ThreadLocalStore::destroyLocalStore(void* block) {
  auto* prefix = static_cast<thrdMemPrefix*>(block);
  const ThreadLocalStore& store = *prefix->store;
  // The key is cleared before the callback, so a getLocalStore or deleteLocalStore inside it finds
  // no block and cannot free this one twice.
  pthread_setspecific(store.key_, nullptr);
  if (store.callback_ != nullptr) store.callback_(prefix->UserArea());
  std::free(block);
}

}  // namespace vorn::fs
