/*
 * Starts the work of call-back entries on a pool's queue and reports each result through Finish.
 */
#include "file/inode/async_call.h"

#include <utility>

#include "client/vor_client.h"
#include "dispatch/vorn_thread_pool.h"

namespace vorn::fs {

// The uniquifier plays no part, so ids that differ only in it share a queue.
CpuQid QueueOf(const Fid& fid) { return VornThreadPool::QueueOfFile(fid.cid, fid.cinum); }

void AsyncCall::Start(const char* pool, const Fid& fid, OperationBody body, Where where) const {
  Start(pool, QueueOf(fid), std::move(body), where);
}

void AsyncCall::Start(const char* pool, CpuQid queue, OperationBody body, Where where) const {
  const ScopedIdentity caller(client->credentials().IdentityFor(creds));
  StartOperation(
      {.pool = pool, .queue = queue, .callback_arg = arg}, std::move(body),
      [use = ClientHandle(*client), cb = cb, arg = arg](Status status) {
        // Only the call-back and its argument are carried over; the host's `creds` pointer is not
        // kept.
        AsyncCall{.cb = cb, .arg = arg}.Finish(status);
      },
      where);
}

void AsyncCall::Finish(Status status) const {
  if (cb != nullptr) cb(arg, status.code());
}

}  // namespace vorn::fs
