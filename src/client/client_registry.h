#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/status.h"
#include "client/client_handle.h"
#include "client/client_options.h"
#include "dispatch/mutex.h"
#include "dispatch/periodic_thread.h"
#include "dispatch/waiting_lock.h"

namespace vorn::fs {

struct ClusterConfEntry;

// Owns the clients of the process, and knows which one each cluster's connections share. Any thread
// or fiber but an RPC thread.
class ClientRegistry {
 public:
  // Whose shared client is meant. Without a cluster the client is the caller's own.
  struct Sharing {
    const ClusterConfEntry* cluster = nullptr;
    bool key_value = false;  // A cluster's key-value store client is another than its file client.

    bool operator==(const Sharing&) const = default;
  };

  static ClientRegistry& Instance();

  // The shared client, unless there is none or it is marked for disconnect; then a new one, made
  // from `describe`. Clients are made one at a time.
  Result<ClientHandle> GetClient(const Sharing& sharing,
                                 const std::function<Result<ClientOptions>()>& describe);

  // The shared client, if there is one to use. Never waits.
  ClientHandle FindShared(const Sharing& sharing);

  // Forgets the client, which is destroyed now if this was its last handle, else when that goes.
  void RemoveAndPurgeClient(ClientHandle handle);

  // From now on disconnects are honoured, and clients that have been idle for an hour destroyed.
  Status StartCleaner(Seconds interval);

  bool IsMarkedForDisconnect(VorClient& client) const;

 private:
  struct Registered {
    std::shared_ptr<VorClient> client;
    Sharing sharing;
  };

  ClientHandle AddClient(const std::shared_ptr<VorClient>& client, const Sharing& sharing);
  size_t RemoveIf(const std::function<bool(VorClient&)>& unwanted);
  void CleanupStaleClients();

  WaitingLock vorClientCreateMutex_;
  std::atomic<bool> honorDisconnect_ = false;
  PeriodicThread cleaner_;

  Mutex mutex_;
  std::vector<Registered> clients_;  // Guarded by mutex_; oldest first.
};

}  // namespace vorn::fs
