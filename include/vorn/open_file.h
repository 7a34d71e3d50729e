#pragma once

// What a host that serves files itself can do with an open file, beside the calls of the C
// interface. Those in vorn/async/open_file.h are their call-back companions.

#include <cstdint>

#include "vorn/async/call.h"

namespace vorn::fs {

class AttrMsg;
class InodePlus;
struct Page;

// Called on the read-ahead threads, without locks and with `hookArg`. Each may be null.
struct ReadAheadHooks {
  // Around the fill of a window that was queued without credentials.
  void (*preFillHook)(void* arg) = nullptr;
  void (*postFillHook)(void* arg) = nullptr;

  // Before the fill of a window that was queued with credentials. The fill begins once the host has
  // called `resume` with `job`, from any thread.
  void (*asyncFillHook)(void* arg, AsyncCallback resume, void* job, void* jobContext) = nullptr;

  // After such a fill.
  void (*raDoneHook)(void* arg) = nullptr;

  void* hookArg = nullptr;
};

// Before the file's first read.
VORN_EXPORT void SetReadAheadHooks(InodePlus* file, const ReadAheadHooks& hooks);

struct WriteSwitches {
  // A write does not drop this file's cached pages; they go when a read finds them outdated.
  bool keepPagesOnWrite = false;

  // A write is sent by its caller, and returns after the replies.
  bool writeOption = false;
};

// Before the file's first write.
VORN_EXPORT void SetWriteSwitches(InodePlus* file, const WriteSwitches& switches);

// Reads through the page cache, without read-ahead and without the stream position. Returns the
// count, or -1 with errno.
VORN_EXPORT int readll(InodePlus* file, unsigned char* buf, uint64_t offset, int length);

// Queues the filling of as many whole windows as fit from `start` to `end`, both included. Windows
// for which the cache has no page are left out. `creds` may be null.
VORN_EXPORT void readAhead(InodePlus* file, uint64_t start, uint64_t end, uint32_t window,
                           const CredentialsMsg* creds);

// If the file has read-ahead: refuses all further operations, and waits for the queued windows.
VORN_EXPORT void destroyRA(InodePlus* file);

// Gives back pages and nulls their slots: with `destroy` those of preadvll, else those of the
// cache.
VORN_EXPORT void dropPages(InodePlus* file, Page** pages, int count, bool destroy);

// What a page holds: its bytes from the page's start in the file, and how many of them are valid.
// `error` is that of a fill that failed.
struct PageContents {
  const unsigned char* bytes = nullptr;
  int length = 0;
  int error = 0;
};
VORN_EXPORT PageContents ContentsOf(const Page* page);

// Flushes the file and has its servers make it durable; the range and `flag` are passed on to them.
// `attrOut` may be null. Returns 0 or the error, or -1 with errno EBADF for a closed file.
VORN_EXPORT int flushToDisk(InodePlus* file, bool flag, bool rangeSync, uint64_t minOff,
                            uint64_t maxOff, AttrMsg* attrOut);

}  // namespace vorn::fs
