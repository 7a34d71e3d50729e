#pragma once

// What the gateway's calls share: the client behind a handle, the user a call acts for, and the two
// ways in which a call is carried out, each listed under its pool in the debug report.

#include <cstdint>
#include <memory>
#include <utility>

#include "base/status.h"
#include "client/client_handle.h"
#include "dispatch/cpu_qid.h"
#include "dispatch/engine.h"
#include "dispatch/unique_function.h"
#include "security/identity.h"
#include "vorn/gateway.h"

namespace vorn::fs {

class CredentialsMsg;

inline VorClient* GatewayClient(uint64_t fs) { return reinterpret_cast<VorClient*>(fs); }

// The gateway's call-back and its argument.
struct GatewayCallBack {
  GatewayDone cb;
  void* arg;

  void operator()(Status status) const { cb(arg, status.code()); }
};

// The user of a call: the one of the gateway's Creds, or the client's own.
struct GatewayUser {
  // `check_own` makes sure that the client's own credentials can be had.
  static GatewayUser Of(VorClient& client, const Creds* creds, bool check_own = false);
  static GatewayUser Own() { return {}; }

  // Null for the client's own.
  const CredentialsMsg* creds() const { return msg.get(); }

  Status made;
  std::shared_ptr<const CredentialsMsg> msg;
  Identity identity = Identity::Current();
};

// A task: `body` runs as an operation of `pool` from an executor worker, which then gets the
// result in `done`. `arg` is the gateway's, for the debug report. Returns 0 when queued and -1
// without an executor, when nothing runs.
int SubmitReported(const char* pool, const void* arg, OperationBody body,
                   UniqueFunction<void(Status)> done);
inline int SubmitReported(const char* pool, GatewayCallBack done, OperationBody body) {
  return SubmitReported(pool, done.arg, std::move(body), done);
}

// An engine call: `body` runs as an operation of `pool` on `queue` as `user`, and the thread that
// completes it calls back. The client stays alive until then.
void StartReported(VorClient& client, const GatewayUser& user, const char* pool, CpuQid queue,
                   GatewayCallBack done, OperationBody body);

}  // namespace vorn::fs
