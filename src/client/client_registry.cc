/*
 * Keeps a list of clients so that connections to one cluster reuse one client, until a purge or
 * the cleaner takes it off the list. Lookups and additions hold mutex_ briefly, while the slow
 * making of a client runs under a separate lock that is taken first. Removal gathers its clients
 * under mutex_ and hands them to VorClient::PutClient after letting go of it.
 */
#include "client/client_registry.h"

#include <mutex>

#include "cldb/cid_cache.h"
#include "client/vor_client.h"

namespace vorn::fs {
namespace {

// Half an hour after its last handle the client's cache is watched; if that stays quiet too, the
// client goes after another half.
bool IsStale(VorClient& client) {
  // The cache is asked only beyond 30 idle minutes. At 45 minutes a quiet cache still gives false,
  // at 61 it gives true, and a busy one gives false at either.
  const Millis idle = client.usage().IdleTime();
  if (idle <= std::chrono::minutes(30) || client.cid_cache().context().TakeActivity()) return false;
  return idle > std::chrono::minutes(60);
}

}  // namespace

ClientRegistry& ClientRegistry::Instance() {
  static auto* const registry = new ClientRegistry;
  return *registry;
}

Result<ClientHandle> ClientRegistry::GetClient(
    const Sharing& sharing, const std::function<Result<ClientOptions>()>& describe) {
  if (ClientHandle shared = FindShared(sharing)) return shared;

  const std::lock_guard one_at_a_time(vorClientCreateMutex_);
  // Another thread may have made the client during the wait for this lock, so the list is searched
  // again; otherwise one cluster could get two shared clients.
  if (ClientHandle shared = FindShared(sharing)) return shared;

  VORN_ASSIGN(ClientOptions options, describe());
  VORN_ASSIGN(const std::shared_ptr<VorClient> client, VorClient::GetClient(std::move(options)));
  return AddClient(client, sharing);
}

ClientHandle ClientRegistry::FindShared(const Sharing& sharing) {
  // A caller's own client is listed with a null cluster too, so without this check one caller
  // could be given another's.
  if (sharing.cluster == nullptr) return {};

  const MutexLock lock(mutex_);
  for (const Registered& known : clients_) {
    if (known.sharing == sharing && !IsMarkedForDisconnect(*known.client)) {
      // The handle is counted while mutex_ is held, so the cleaner, which judges under the same
      // lock, cannot find this client idle in between.
      return ClientHandle(*known.client);
    }
  }
  return {};
}

ClientHandle ClientRegistry::AddClient(const std::shared_ptr<VorClient>& client,
                                       const Sharing& sharing) {
  VORN_DEBUG(LibHdfsApiSupport, "AddClient: new client %p is created",
             static_cast<const void*>(client.get()));
  const MutexLock lock(mutex_);
  clients_.push_back({client, sharing});
  return ClientHandle(*client);
}

void ClientRegistry::RemoveAndPurgeClient(ClientHandle handle) {
  if (!handle) {
    VORN_DEBUG(LibHdfsApiSupport, "null client");
    return;
  }

  std::shared_ptr<VorClient> client = handle->shared_from_this();
  handle = {};
  if (RemoveIf([&](VorClient& known) { return &known == client.get(); }) == 0) {
    VORN_DEBUG(LibHdfsApiSupport, "client not found");
  }
  VorClient::PutClient(std::move(client));
}

size_t ClientRegistry::RemoveIf(const std::function<bool(VorClient&)>& unwanted) {
  std::vector<std::shared_ptr<VorClient>> removed;
  {
    const MutexLock lock(mutex_);
    std::erase_if(clients_, [&](const Registered& known) {
      if (!unwanted(*known.client)) return false;
      removed.push_back(known.client);
      return true;
    });
  }
  // Done outside mutex_, so that ending a client does not hold up lookups. The moved-from pointers
  // stay in the vector, so its size is still the number removed.
  for (std::shared_ptr<VorClient>& client : removed) VorClient::PutClient(std::move(client));
  return removed.size();
}

Status ClientRegistry::StartCleaner(Seconds interval) {
  VORN_TRY(cleaner_.Start("vorn-cleaner", interval, [this] { CleanupStaleClients(); }));
  // Set only once the thread runs: if the start fails, marks for disconnect go on being ignored.
  honorDisconnect_ = true;
  VORN_DEBUG(LibHdfsApiSupport, "Started stale clients cleaner with clean up interval %d seconds",
             interval.count());
  return Status::Ok();
}

void ClientRegistry::CleanupStaleClients() { RemoveIf(IsStale); }

bool ClientRegistry::IsMarkedForDisconnect(VorClient& client) const {
  return honorDisconnect_ && client.usage().marked_for_disconnect();
}

}  // namespace vorn::fs
