/*
 * Makes the handles behind hdfsFS and admits each call that uses one. A connection first gets a
 * client for the cluster, then chooses the user to act as, and joins the two in a new handle.
 * Later calls pass through Enter, which returns the client and sets the handle's user on the
 * calling thread, or through ConnectedClientOf, which checks the connected flag instead and leaves
 * the thread alone. Both refuse to run in a forked child before they look at the handle.
 */
#include "api/hdfs/fs_handle.h"

#include <map>

#include "api/hdfs/c_results.h"
#include "client/client_registry.h"
#include "client/connect.h"
#include "client/vor_client.h"
#include "dispatch/fork_guard.h"

namespace vorn::fs {
namespace {

// With impersonation off, the name and the uid are both ignored. With it on, one of them picks the
// user, neither falls back to the same default, and both together give EINVAL.
Result<ResolvedUser> ChooseUser(Credentials& credentials, const char* user, int uid) {
  if (!credentials.impersonation_allowed() || (user == nullptr && uid == kNoId)) {
    return credentials.AddCredsForUsername(std::nullopt);
  }
  if (uid == kNoId) return credentials.AddCredsForUsername(user);
  if (user == nullptr) return credentials.AddCredsForUid(static_cast<uint32_t>(uid));
  return Status(EINVAL);
}

Result<hdfsFS> NewHandle(VorClient& client, const char* name, int uid) {
  VORN_TRY(CheckNotForkedChild());
  Result<ResolvedUser> user = ChooseUser(client.credentials(), name, uid);
  if (!user.ok()) {
    VORN_ERROR(LibHdfsApi, "Unable to add creds of user %s / uid %d, to the client",
               name != nullptr ? name : "[]", uid);
    return user.status();
  }
  ThreadUserRecord record;
  record.uid = user->uid;
  record.gids = std::move(user->gids);
  record.impersonation_msg = std::move(user->impersonation_msg);
  // The handle takes its own ClientHandle on the client. handleType and connected are left to
  // their defaults, so a new handle sets identity and counts as connected.
  return new hdfs_internal{ClientHandle(client), Identity(std::move(record))};
}

Result<hdfsFS> Connect(const char* name, uint16_t port, const char* user, int uid,
                       bool new_instance) {
  const std::string_view cluster = name != nullptr ? name : "";
  Result<ClientHandle> client = connectCluster(cluster, port, new_instance);
  VORN_DEBUG(LibHdfsApi, "Address of the connect client %p",
             static_cast<void*>(client.ok() ? client->get() : nullptr));
  if (!client.ok()) {
    VORN_ERROR(LibHdfsApi, "Could not connect to the cluster with host %s, port %d", cluster, port);
    return client.status();
  }

  const Result<hdfsFS> fs = NewHandle(**client, user, uid);
  // A new instance was made for this call alone and no handle will refer to it, so it is removed.
  // A shared client is left in place, as other handles may be using it.
  if (!fs.ok() && new_instance) ClientRegistry::Instance().RemoveAndPurgeClient(*std::move(client));
  return fs;
}

// The caller has no way to give the client back, so the cleaner must never find it idle.
Result<VorClient*> ConnectForGood(std::string_view path) {
  struct Kept {
    Mutex mutex;
    std::map<VorClient*, ClientHandle> clients;  // Guarded by mutex.
  };
  // Allocated once and never deleted, so the kept handles survive until the process ends.
  static auto* const kept = new Kept;

  // The string_view selects the connectPath that returns a ClientHandle, not the one below that
  // takes a C string and calls this function. It runs before the lock, so a slow connection holds
  // up no other thread.
  VORN_ASSIGN(const ClientHandle client, connectPath(path));
  const MutexLock lock(kept->mutex);
  // Connecting again to a client already in the map adds nothing; the first handle is enough to
  // keep it.
  kept->clients.try_emplace(client.get(), client);
  return client.get();
}

}  // namespace

Result<VorClient*> Enter(hdfsFS fs) {
  VORN_TRY(CheckNotForkedChild());
  if (fs == nullptr) return VORN_INVALID("NULL fs");
  if (!fs->client) return Status(EINVAL);
  if (fs->handleType != kOwnerSetsIdentity) Identity::SetCurrent(fs->user);
  return fs->client.get();
}

// Every failure of Enter becomes EBADF, the refusal in a forked child included.
Result<VorClient*> EnterOrBadHandle(hdfsFS fs) {
  const Result<VorClient*> client = Enter(fs);
  if (client.ok()) return client;
  VORN_ERROR(LibHdfsApi, "Invalid VorClient object");
  return Status(EBADF);
}

Result<VorClient*> ConnectedClientOf(hdfsFS fs) {
  VORN_TRY(CheckNotForkedChild());
  if (fs == nullptr) return VORN_INVALID("NULL fs");
  if (!fs->connected) {
    VORN_ERROR(LibHdfsApi, "File system has been disconnected");
    return Status(ESTALE);
  }
  if (!fs->client) return VORN_INVALID("Client reference not present in file system handle");
  return fs->client.get();
}

hdfsFS GetFileSystem(const char* name, uint16_t port, const char* user, int uid, bool newInstance) {
  return ToC(Connect(name, port, user, uid, newInstance));
}

hdfsFS GetFSFromClient(VorClient* client, const char* user, int uid) {
  return ToC(client != nullptr ? NewHandle(*client, user, uid) : Status(EINVAL));
}

void SetFSHandleType(hdfsFS fs, hdfsHandleType type) {
  if (fs != nullptr) fs->handleType = type;
}

VorClient* GetVorClntFromFS(hdfsFS fs) { return ToC(Enter(fs)); }

int GetVorClntFromFs(hdfsFS fs, VorClient** client) {
  if (client == nullptr) return ToC(Status(EINVAL));
  const Result<VorClient*> found = ConnectedClientOf(fs);
  // On failure the caller's pointer is left unwritten.
  if (found.ok()) *client = *found;
  return ToC(found.status());
}

VorClient* connectPath(const char* uriOrPath) {
  return ToC(ConnectForGood(uriOrPath != nullptr ? uriOrPath : ""));
}

}  // namespace vorn::fs
