#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "api/table/handles.h"
#include "api/table/table_cache.h"
#include "client/client_handle.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "security/identity.h"

namespace vorn::fs {
class VornCUserInfo;
}

namespace vorn::db {

class ZedaZOAdminHandle;
class ZedaZOClientHandle;
class ZedaZOConnectionHandle;

// Closes what the cache no longer needs, queued on the normal pool when a lookup finds cleanup
// due; one at a time per connection.
class ZedaZOInodeFlusherHandle : public ZedaZOHandle {
 public:
  explicit ZedaZOInodeFlusherHandle(ZedaZOConnectionHandle* owner)
      : ZedaZOHandle(kInodeFlusherHandle), connection(owner) {}
  ~ZedaZOInodeFlusherHandle() override { connection = nullptr; }
  void doWork() override;

  ZedaZOConnectionHandle* connection;
};

// One cluster seen through the table C interface: its client, the user its operations run as,
// the counts of the client and admin handles made on it, and the cache of open tables that they
// share. The first user of a table opens it and later users wait for that open.
//
// The mutex guards the counts, the shutting-down mark and the whole cache. It may be held while a
// pool's queue mutex is taken, never together with a client handle's or a mutation's. Opens,
// closes and flushes of put buffers run without it.
class ZedaZOConnectionHandle : public ZedaZOHandle, public hb_connection_type {
 public:
  ZedaZOConnectionHandle(vorn::fs::ClientHandle cluster,
                         std::unique_ptr<vorn::fs::VornCUserInfo> user,
                         vorn::fs::Identity identity);
  ~ZedaZOConnectionHandle() override;

  vorn::fs::VorClient* cluster() const { return cluster_.get(); }
  vorn::fs::VornCUserInfo* userInfo() const { return user_.get(); }
  // Who the connection's operations run as: install it wherever one runs.
  const vorn::fs::Identity& identity() const { return identity_; }

  // A counted reference to the open table at `path`: 0, or the open's error with *entry null.
  int getVornTableInode(std::string_view path, ZedaZOTableInode** entry);
  void releaseVornTableInode(ZedaZOTableInode* entry);
  // The same for each of `entries`, under one hold of the mutex.
  void releaseVornTableInodes(std::span<ZedaZOTableInode* const> entries);
  void incRef(ZedaZOTableInode* entry);
  // The next use of the table opens it again.
  void expireInode(ZedaZOTableInode* entry);
  void expireTable(std::string_view path);
  // Pushes out the buffered puts of every referenced table.
  void flushInodes(vorn::fs::VorClient* client);

  // The table's object-listing mark, or its enabled mark, through a cache reference.
  int isOLT(std::string_view path, bool* out);
  int isTableEnabled(std::string_view path, bool* out);
  int setTableEnabled(std::string_view path, bool enabled);

  ZedaZOClientHandle* getClientHandle();
  void removeClientHandle();
  ZedaZOAdminHandle* getAdminHandle();
  // An admin handle's destroy is queued; the connection's shutdown waits until it has run, since
  // the caller need not wait for it.
  void adminDestroyQueued();
  // The last thing a destroyed admin handle does with its connection.
  void removeAdminHandle();

  bool isShuttingDown();
  // For tests: whether a flusher run is queued or running. While one is, a lookup that finds
  // cleanup due queues none, and the cleanup waits for a later lookup.
  bool flusherPending();
  // Closes every cached table, after the flusher has ended; handles still alive must not be used
  // afterwards.
  void shutdown();

 private:
  friend class ZedaZOInodeFlusherHandle;

  // True when the caller must open the table.
  bool resolveNodeStateLocked(ZedaZOTableInode* entry, vorn::fs::MutexLock& lock,
                              ZedaZOTableInode** out, int& err);
  bool waitForTableOpenLocked(ZedaZOTableInode* entry, vorn::fs::MutexLock& lock);
  void handleOpenTableFailureLocked(ZedaZOTableInode* entry);
  void enqueueFlushLocked(bool wanted);
  void runFlusher();
  template <typename Read>
  int WithTable(std::string_view path, Read read);

  vorn::fs::Mutex mutex_;
  vorn::fs::Condition condition_;  // The flusher's end, and queued admin destroys run.
  uint32_t clients_ = 0;           // Guarded by mutex_, as are the next five.
  uint32_t admins_ = 0;
  uint32_t adminDestroys_ = 0;  // Queued admin destroys not yet run.
  uint32_t flushers_ = 0;       // 1 while the flusher is queued or running.
  ZedaZOTableCache cache_;
  bool shuttingDown_ = false;
  ZedaZOInodeFlusherHandle flusher_{this};
  const uint64_t thresholdMs_;
  vorn::fs::ClientHandle cluster_;
  std::unique_ptr<vorn::fs::VornCUserInfo> user_;
  const vorn::fs::Identity identity_;
};

// A thin holder of the connection for the administration calls and the replication requests. Its
// destroy is queued and answered by its own doWork, once every replication request queued on it
// has called back: those run on other workers and read the handle until then.
class ZedaZOAdminHandle : public ZedaZOHandle, public hb_admin_type {
 public:
  using Callback = void (*)(int32_t status, hb_admin_t admin, void* extra);

  explicit ZedaZOAdminHandle(ZedaZOConnectionHandle* owner);
  // Hands a replication request to the normal pool without waiting; false when it is full.
  bool enqueueRepl(ZedaZOOpHandle* op);
  // A replication request queued here has called back and no longer reads the handle; the last
  // one runs a destroy that came before it.
  void replDone();
  // The deferred destroy: uncounts, calls back and deletes the handle; put off while replication
  // requests are outstanding.
  void doWork() override;

  vorn::fs::Mutex mutex;
  vorn::fs::VorClient* const cluster;
  ZedaZOConnectionHandle* const connection;
  Callback destroyCallback = nullptr;
  void* destroyUserData = nullptr;

 private:
  void Destroy();

  uint32_t requests_ = 0;      // Queued and not yet called back; guarded by mutex.
  bool destroyWaits_ = false;  // The destroy has run and waits for them; guarded by mutex.
};

inline ZedaZOConnectionHandle* Connection(hb_connection_t connection) {
  return static_cast<ZedaZOConnectionHandle*>(connection);
}
inline ZedaZOAdminHandle* Admin(hb_admin_t admin) { return static_cast<ZedaZOAdminHandle*>(admin); }

}  // namespace vorn::db
