#pragma once

#include <cstddef>
#include <functional>

#include "base/status.h"
#include "dispatch/cpu_qid.h"
#include "dispatch/unique_function.h"
#include "dispatch/wait_list.h"

// The operation engine runs plain blocking code on a fiber that is pinned to a dispatch queue. When
// the code waits, the fiber parks and the queue goes on. A fiber has 256 KiB of stack, and must not
// call into the host (its call-backs, a JVM) or block in the system (see RunBlocking).

namespace vorn::fs {

using OperationBody = UniqueFunction<Status()>;
using Completion = UniqueFunction<void(Status)>;

// Beyond this many running operations, new ones wait their turn.
#ifdef __SANITIZE_THREAD__
inline constexpr size_t kMaxLiveOperations = 2048;  // It counts fibers among its 8,128 threads.
#else
inline constexpr size_t kMaxLiveOperations = 16384;  // Half of a process's usual memory maps.
#endif

struct OperationOptions {
  // The name under which the debug report lists it. A string literal.
  const char* pool = "";

  // kNoQueue stands for GlobalDispatch::HomeQueue().
  CpuQid queue = kNoQueue;

  // The argument of the caller's call-back, for the debug report.
  const void* callback_arg = nullptr;

  // Running operations may be waiting for this one, so it must not wait its turn behind them. That
  // is taken for granted of an operation started from a fiber.
  bool urgent = false;

  // It waits for nothing that an operation started after it must do (a reply, a timer, an earlier
  // one of its kind): at most kMaxPacedPerQueue such operations of a queue run at once, and the
  // others begin in their order as those end, so that a burst of them holds a bounded count of
  // stacks. Among themselves they begin in order; other operations of the queue may pass them.
  bool paced = false;
};

inline constexpr size_t kMaxPacedPerQueue = 128;

// Starts `body` and returns at once; any thread. Operations of one queue begin in the order they
// were started, under the identity of their starter. When the fiber has ended and `body` has been
// destroyed, `done` (which may be null) gets the result exactly once, on the own stack of the
// queue's thread. Without memory for a stack, that is ENOMEM and the body does not run.
void StartOperation(const OperationOptions& options, OperationBody body, Completion done,
                    Where where = Where::current());

// Runs `body` as such an operation and waits for its result. A caller that is on the queue already
// runs the body in place.
Status RunOperation(const OperationOptions& options, OperationBody body,
                    Where where = Where::current());

// True in the body of an operation, and in the fan-outs and blocking calls that it makes: for the
// spots where the call-back form of an operation differs on purpose from the blocking one.
bool InCallbackForm();

// True on a fiber's stack.
bool OnFiber();

// Calls body(0) to body(count - 1), begun in that order with at most `width` under way at once, and
// waits for them. The caller takes part; the others are fibers, on the caller's queue if it is a
// fiber and else on a work queue, so bodies may run on two threads. After a failure no further call
// begins. Returns the failure with the lowest index.
Status ParallelFor(size_t count, size_t width, const std::function<Status(size_t)>& body,
                   Where where = Where::current());

// Changes the bound on running operations.
void SetMaxLiveOperations(size_t limit);

}  // namespace vorn::fs
