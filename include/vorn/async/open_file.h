#pragma once

// Reads and writes of an open file. See call.h for the rules of these entries; buffers count as
// outputs. A close waits for those that are under way, and those begun after it fail with EBADF.

#include <sys/uio.h>

#include <cstdint>

#include "vorn/async/call.h"
#include "vorn/open_file.h"

namespace vorn::fs::async {

// Reads past the page cache. Calls back with the count, or with -1 and errno set.
VORN_EXPORT void pread(InodePlus* file, unsigned char* buf, uint64_t offset, int length,
                       const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// Where a read leaves its pages. Both arrays need an entry for each 8 KiB page that the range
// touches; `count` learns how many were filled, which is 0 after a failure.
struct PageVectors {
  iovec* iovs = nullptr;
  Page** pages = nullptr;
  int* count = nullptr;
};

// Reads into new pages, which dropPages destroys. Calls back with the count or a negated error.
VORN_EXPORT void preadvll(InodePlus* file, uint64_t offset, int length, const PageVectors& out,
                          const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// Lends pages of the cache until dropPages. Calls back with the count, or with a positive error and
// no pages.
VORN_EXPORT void readvll(InodePlus* file, uint64_t offset, int length, const PageVectors& out,
                         const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// Lends the cache's page of `offset`, or gives null, and calls back with 0. A fill reaches no
// further than the byte `last`. A `sequential` caller has read-ahead.
VORN_EXPORT void refillPage(InodePlus* file, Page** out, uint64_t offset, uint64_t last,
                            bool sequential, const CredentialsMsg* creds, AsyncCallback cb,
                            void* arg);

// The same with a fill of `size` bytes.
VORN_EXPORT void getDataIntoCache(InodePlus* file, Page** out, uint64_t offset, uint32_t size,
                                  const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// Waits for the buffered writes that touch the bytes from `first` to `last`, stores the file's data
// version, and calls back with 0.
VORN_EXPORT void CheckIfReadOverlapsWrite(InodePlus* file, uint64_t first, uint64_t last,
                                          uint64_t* version, AsyncCallback cb, void* arg);

// Write at `offset` if `positional`, and else at the stream position, which moves on. They call
// back once the data is buffered. `written` is raised by the count, or becomes -1.
VORN_EXPORT void WriteAsync(InodePlus* file, bool positional, const unsigned char* buf,
                            uint64_t offset, int length, int* written, const CredentialsMsg* creds,
                            AsyncCallback cb, void* arg);
VORN_EXPORT void WriteVAsync(InodePlus* file, bool positional, const iovec* iovs, int iovCount,
                             uint64_t offset, int length, int* written, const CredentialsMsg* creds,
                             AsyncCallback cb, void* arg);

// Closes on a thread of the task executor, which the first call starts, and calls back there.
// Returns 0; or -1 after calling back at once if the executor cannot be had, with EAGAIN when its
// threads cannot be started. The file then stays open.
VORN_EXPORT int closeFile(InodePlus* file, bool flush, const CredentialsMsg* creds,
                          AsyncCallback cb, void* arg);

}  // namespace vorn::fs::async
