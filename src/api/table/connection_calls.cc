// Connections, client handles and column family descriptors.

#include <unistd.h>

#include <memory>
#include <string>

#include "api/table/argument_check.h"
#include "api/table/client_handle.h"
#include "api/table/coldesc_handle.h"
#include "api/table/connection_handle.h"
#include "api/table/mdb.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/connect.h"
#include "client/user_info.h"
#include "client/user_resolution.h"
#include "client/vor_client.h"
#include "dispatch/task_executor.h"
#include "dispatch/vorn_thread_pool.h"
#include "proto/dbserver.pb.h"
#include "table/rows/c_user_info.h"

using namespace vorn::db;
using vorn::fs::Status;

namespace {

constexpr int kConnectFailed = 1;
constexpr int kExecutorThreads = 2;

// The named user, resolved: the ids and any impersonation message.
vorn::fs::Result<std::unique_ptr<vorn::fs::VornCUserInfo>> ResolveUser(vorn::fs::VorClient& client,
                                                                       const char* user) {
  if (!client.credentials().impersonation_allowed()) {
    VORN_ERROR(LibTableApi,
               "Impersonation is disabled; all attempts at impersonation will use the process "
               "user");
  }
  const vorn::fs::Result<uint32_t> uid = vorn::fs::GetUid(user);
  if (!uid.ok()) {
    VORN_ERROR(LibTableApi, "Unable to get user id for the user %s", user);
    return uid.status();
  }
  auto info = std::make_unique<vorn::fs::VornCUserInfo>();
  info->userName = user;
  info->fullUserName = user;
  // Naming the process's own user is no impersonation: with getuid() 1000, a name that resolves to
  // 1000 leaves the flag alone, one that resolves to 1001 sets it.
  if (*uid != getuid()) {
    VORN_DEBUG(LibTableApi, "Process user %d is impersonating user %d(%s)", getuid(), *uid, user);
    info->impersonated = true;
  }
  if (const Status resolved = vorn::fs::apiCommonGetUserInfo(client, *info); !resolved.ok()) {
    VORN_ERROR(LibTableApi, "Unable to get user info for user %s", user);
    return resolved;
  }
  return info;
}

// Who the connection's operations run as; the thread's own identity is left as it was.
vorn::fs::Result<vorn::fs::Identity> IdentityOf(vorn::fs::VorClient& client,
                                                vorn::fs::VornCUserInfo* info) {
  // The return value is built before `keep` goes out of scope, so the caller receives the identity
  // that apiCommonSetThreadUser installed while the thread goes back to the one captured here.
  const vorn::fs::ScopedIdentity keep(vorn::fs::Identity::Current());
  if (const Status set = vorn::fs::apiCommonSetThreadUser(client, info); !set.ok()) {
    VORN_ERROR(LibTableApi, "Error setting the thread user: %s(%d)", vorn::fs::ErrorText(set),
               set.code());
    return set;
  }
  return vorn::fs::Identity::Current();
}

}  // namespace

// The handle is made last, so a failed connect, user lookup or pool start leaves none behind. Only
// a failed connect sets *connection to null; the failures after it leave the caller's pointer as
// it was.
int32_t mdb_connection_create(const char* cluster, const char* /*root*/,
                              hb_connection_t* connection, const char* user) {
  if (const int refused =
          CheckArguments({{connection == nullptr, "connection handle pointer is NULL"}})) {
    return refused;
  }
  vorn::fs::Result<vorn::fs::ClientHandle> client =
      vorn::fs::connectZedaZOCluster(cluster != nullptr ? cluster : "default");
  if (!client.ok()) {
    VORN_ERROR(LibTableApi, "Failed to connect to ZedaZO");
    *connection = nullptr;
    return kConnectFailed;
  }
  std::unique_ptr<vorn::fs::VornCUserInfo> info;
  if (user != nullptr) {
    auto resolved = ResolveUser(**client, user);
    if (!resolved.ok()) return resolved.status().code();
    info = *std::move(resolved);
  }
  vorn::fs::Result<vorn::fs::Identity> identity = IdentityOf(**client, info.get());
  if (!identity.ok()) return identity.status().code();
  // Without the pools nothing sent could run.
  if (const int started = vorn::fs::VornThreadPool::Init(); started != 0) {
    VORN_ERROR(LibTableApi, "Unable to initialize the Vorn Thread Pool: %s(%d)",
               vorn::fs::ErrorText(started), started);
    return started;
  }
  // A failure here does not stop the handle from being made: it is stored and the executor's code
  // returned, so this non-zero result comes with a handle the caller still has to destroy.
  const Status executor = vorn::fs::AsyncTaskExecutor::Init(kExecutorThreads);
  if (!executor.ok()) {
    VORN_ERROR(LibTableApi, "Unable to initialize the Async Task Executor: %s(%d)",
               vorn::fs::ErrorText(executor), executor.code());
  }
  *connection =
      new ZedaZOConnectionHandle(*std::move(client), std::move(info), *std::move(identity));
  return executor.code();
}

int32_t mdb_connection_destroy(hb_connection_t connection) {
  if (const int refused = CheckArguments({{connection == nullptr, "connection handle is NULL"}})) {
    return refused;
  }
  // Has to come before the delete: it waits for the flusher and the queued admin destroys, which
  // still use the connection, and closes the cached tables.
  Connection(connection)->shutdown();
  delete Connection(connection);
  vorn::fs::FlushTrace();
  return 0;
}

// Hands out the connection's cluster client, not a handle from mdb_client_create. A null
// connection gives null, with the reason only in the trace.
void* mdb_connection_get_client(hb_connection_t connection) {
  if (CheckArguments({{connection == nullptr, "connection handle is NULL"}}) != 0) return nullptr;
  return Connection(connection)->cluster();
}

// The connection counts the handle until its destroy request is answered. The handle deletes
// itself then, so nobody else may delete it.
int32_t mdb_client_create(hb_connection_t connection, hb_client_t* client) {
  if (const int refused = CheckArguments({{connection == nullptr, "connection handle is NULL"},
                                          {client == nullptr, "client handle pointer is NULL"}})) {
    return refused;
  }
  *client = Connection(connection)->getClientHandle();
  return 0;
}

namespace {

// Only a missing callback is reported by the return value, as there is nothing to call; a null
// client is reported through the callback, with EINVAL, before this returns.
int32_t FlushOrDestroy(hb_client_t client, ZedaZOClientHandle::Callback callback, void* extra,
                       bool isDestroy) {
  if (const int refused = CheckArguments({{callback == nullptr, "callback is NULL"}})) {
    return refused;
  }
  if (client == nullptr) {
    callback(MDB_REFUSE("client handle is NULL"), nullptr, extra);
    return 0;
  }
  // With nothing to wait for, the callback can run inside this call. After a destroy the handle
  // may already be deleted, so `client` must not be touched again.
  Client(client)->enqueueFlushCall(callback, extra, isDestroy);
  return 0;
}

}  // namespace

int32_t mdb_client_flush(hb_client_t client, hb_client_flush_cb callback, void* extra) {
  return FlushOrDestroy(client, callback, extra, /*isDestroy=*/false);
}

int32_t mdb_client_destroy(hb_client_t client, hb_client_disconnection_cb callback, void* extra) {
  return FlushOrDestroy(client, callback, extra, /*isDestroy=*/true);
}

// The message starts empty and is filled by the mdb_coldesc_set_* calls; the family name is kept
// beside it, not written into it.
ZedaZOColDescHandle::ZedaZOColDescHandle(std::string_view family)
    : ZedaZOHandle(kColDescHandle),
      name(family),
      attributes(std::make_unique<vorn::fs::ColumnFamilyAttr>()) {}

// Defined here because the header only forward-declares ColumnFamilyAttr, and unique_ptr needs the
// complete type to delete it.
ZedaZOColDescHandle::~ZedaZOColDescHandle() = default;

// The name is taken by length, so it needs no terminating zero, and it is copied: the caller's
// buffer may go once this returns.
int32_t mdb_coldesc_create(const byte_t* family, size_t family_len, hb_columndesc* descriptor) {
  if (const int refused =
          CheckArguments({{family == nullptr, "family name is NULL"},
                          {family_len == 0, "family name len is 0"},
                          {descriptor == nullptr, "column descriptor handle pointer is NULL"}})) {
    return refused;
  }
  *descriptor = new ZedaZOColDescHandle({reinterpret_cast<const char*>(family), family_len});
  return 0;
}

int32_t mdb_coldesc_destroy(hb_columndesc descriptor) {
  if (const int refused =
          CheckArguments({{descriptor == nullptr, "column descriptor handle is NULL"}})) {
    return refused;
  }
  delete ColDesc(descriptor);
  return 0;
}

namespace {

constexpr int64_t kMillisPerSecond = 1000;

// Runs `set` on the nested schema message, which the mutable_ accessor creates on first use. The
// setters can therefore come in any order, and each leaves the fields of the others alone.
template <typename Set>
int32_t SetFamily(hb_columndesc descriptor, Set set) {
  if (const int refused =
          CheckArguments({{descriptor == nullptr, "column descriptor handle is NULL"}})) {
    return refused;
  }
  set(*ColDesc(descriptor)->attributes->mutable_schfamily());
  return 0;
}

}  // namespace

int32_t mdb_coldesc_set_maxversions(hb_columndesc descriptor, int32_t max_versions) {
  return SetFamily(descriptor, [&](auto& family) { family.set_maxversions(max_versions); });
}

int32_t mdb_coldesc_set_minversions(hb_columndesc descriptor, int32_t min_versions) {
  return SetFamily(descriptor, [&](auto& family) { family.set_minversions(min_versions); });
}

int32_t mdb_coldesc_set_ttl(hb_columndesc descriptor, int32_t ttl) {
  return SetFamily(descriptor, [&](auto& family) {
    // Widened before multiplying: 30 days are 2,592,000 s, and the 2,592,000,000 ms they make no
    // longer fit in an int32_t.
    family.set_ttl(static_cast<int64_t>(ttl) * kMillisPerSecond);
  });
}

int32_t mdb_coldesc_set_inmemory(hb_columndesc descriptor, int32_t in_memory) {
  // Any non-zero value, 2 or -1 included, counts as true.
  return SetFamily(descriptor, [&](auto& family) { family.set_inmemory(in_memory != 0); });
}
