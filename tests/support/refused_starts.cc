#include "support/refused_starts.h"

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> g_no_threads = false;
std::atomic<bool> g_no_maps = false;

}  // namespace

extern "C" {

decltype(mmap) __real_mmap;
decltype(pthread_create) __real_pthread_create;

void* __wrap_mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
  return g_no_maps ? MAP_FAILED : __real_mmap(address, size, protection, flags, fd, offset);
}

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*main)(void*),
                          void* argument) {
  return g_no_threads ? EAGAIN : __real_pthread_create(thread, attributes, main, argument);
}

}  // extern "C"

namespace vorn::test {

void RefuseThreads(bool refused) { g_no_threads = refused; }

void RefuseMaps(bool refused) { g_no_maps = refused; }

}  // namespace vorn::test
