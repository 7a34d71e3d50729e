/*
 * Starts a read body as an operation and hands its byte count or its error to the call-back as one
 * int.
 */
#include "file/io/read/counted_call.h"

#include <memory>

#include "client/vor_client.h"
#include "security/identity.h"

namespace vorn::fs {

int CountOrNegatedError(const Result<size_t>& result) {
  return result.ok() ? static_cast<int>(*result) : -result.code();
}

void StartCounted(const AsyncCall& call, const char* pool, CpuQid queue,
                  UniqueFunction<Result<size_t>()> body, CountReport report, Where where) {
  // On the heap, so that the address `run` writes to stays the same when `done` is moved. `done`
  // owns the count and reads it once the body has succeeded.
  auto count = std::make_unique<size_t>(0);
  auto run = [body = std::move(body), count = count.get()]() mutable -> Status {
    VORN_ASSIGN(*count, body());
    return Status::Ok();
  };
  auto done = [cb = call.cb, arg = call.arg, report, count = std::move(count),
               client = ClientHandle(*call.client)](Status status) {
    const int value = report(status.ok() ? Result<size_t>(*count) : status);
    if (cb != nullptr) cb(arg, value);
  };

  const ScopedIdentity user(call.client->credentials().IdentityFor(call.creds));
  StartOperation({.pool = pool, .queue = queue, .callback_arg = call.arg}, std::move(run),
                 std::move(done), where);
}

}  // namespace vorn::fs
