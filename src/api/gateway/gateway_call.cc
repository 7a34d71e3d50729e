#include "api/gateway/gateway_call.h"

#include <utility>

#include "client/credentials.h"
#include "client/vor_client.h"
#include "dispatch/task_executor.h"
#include "proto/security.pb.h"

namespace vorn::fs {

GatewayUser GatewayUser::Of(VorClient& client, const Creds* creds, bool check_own) {
  GatewayUser user;
  if (creds != nullptr) {
    auto msg = std::make_shared<CredentialsMsg>();
    user.made = Status(CreateCredentials(creds, msg.get()));
    if (user.made.ok()) user.identity = client.credentials().IdentityFor(msg.get());
    user.msg = std::move(msg);
  } else if (check_own) {
    CredentialsMsg own;
    user.made = client.credentials().AddCredentials(&own);
  }
  return user;
}

int SubmitReported(const char* pool, const void* arg, OperationBody body,
                   UniqueFunction<void(Status)> done) {
  return AsyncTaskExecutor::SubmitTask(
      [pool, arg, body = std::move(body), done = std::move(done)]() mutable {
        done(RunOperation({.pool = pool, .callback_arg = arg}, std::move(body)));
      });
}

void StartReported(VorClient& client, const GatewayUser& user, const char* pool, CpuQid queue,
                   GatewayCallBack done, OperationBody body) {
  const ScopedIdentity caller(user.identity);
  StartOperation({.pool = pool, .queue = queue, .callback_arg = done.arg}, std::move(body),
                 [alive = ClientHandle(client), done](Status status) { done(status); });
}

}  // namespace vorn::fs
