/*
 * Keeps a connection's open tables in a cache, lends them out by reference and closes surplus ones
 * in the background. A lookup that finds a table not yet open opens it with the mutex released,
 * while others wanting the same table wait on its entry. Surplus tables are closed by a single
 * flusher handle queued on the thread pool. One mutex guards the cache and the counts of flushers,
 * clients and admins; opening, pushing puts and closing run outside it. shutdown has to run before
 * the connection is deleted, since the flusher and queued admin destroys still use it.
 */
#include "api/table/connection_handle.h"

#include <algorithm>
#include <utility>

#include "api/table/client_handle.h"
#include "base/clock.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/process_settings.h"
#include "dispatch/vorn_thread_pool.h"
#include "file/inode/inode.h"
#include "table/core/table.h"
#include "table/rows/c_user_info.h"
#include "table/rows/table_admin.h"

namespace vorn::db {
namespace {

constexpr int kMaxOpenWaitSec = 30;

// A negative setting counts as 0; cast to uint64_t in the constructor, -1 would become an enormous
// threshold.
int OpenThresholdSec() {
  return std::max(vorn::fs::Settings().params.getTableOpenThresholdSec(), 0);
}

// Closing flushes the table's buffered puts first.
void Close(vorn::fs::InodeRef inode, std::string_view path) {
  if (!inode) return;
  if (const vorn::fs::Status flushed = vorn::fs::apiCommonFlushPuts(*inode); !flushed.ok()) {
    VORN_ERROR(LibTableApi, "Error while closing inode for table %s: %s(%d)", path,
               vorn::fs::ErrorText(flushed), flushed.code());
  }
  // Dropped even when the flush failed; that error goes no further than the trace.
  inode.Reset();
}

}  // namespace

void ZedaZOInodeFlusherHandle::doWork() { connection->runFlusher(); }

ZedaZOConnectionHandle::ZedaZOConnectionHandle(vorn::fs::ClientHandle cluster,
                                               std::unique_ptr<vorn::fs::VornCUserInfo> user,
                                               vorn::fs::Identity identity)
    : ZedaZOHandle(kConnectionHandle),
      thresholdMs_(static_cast<uint64_t>(OpenThresholdSec()) * 1000),
      cluster_(std::move(cluster)),
      user_(std::move(user)),
      identity_(std::move(identity)) {}

ZedaZOConnectionHandle::~ZedaZOConnectionHandle() {
  VORN_DEBUG(LibTableApi, "Destroying ZedaZOConnectionHandle");
}

// On 0 the caller holds a reference on *entry and must release it; on an error *entry is null and
// there is nothing to release.
int ZedaZOConnectionHandle::getVornTableInode(std::string_view path, ZedaZOTableInode** entry) {
  // Every send takes this mutex: the clock is read before.
  const uint64_t nowMs = CacheNowMs();
  vorn::fs::MutexLock lock(mutex_);
  int err = 0;
  ZedaZOTableInode* found = cache_.getVornTableInode(path, thresholdMs_, nowMs);
  *entry = found;
  // True makes this thread the opener: the entry is kOpening and carries its reference, which
  // keeps the entry alive while the lock is released.
  if (resolveNodeStateLocked(found, lock, entry, err)) {
    lock.unlock();
    VORN_DEBUG(LibTableApi, "getVornTableInode: Opening table %s", path);
    vorn::fs::Result<vorn::fs::InodeRef> opened =
        vorn::fs::apiCommonOpenTable(*cluster_, found->path, nullptr);
    lock.lock();
    if (opened.ok() && *opened) {
      cache_.populateVornTableInode(found, *std::move(opened), thresholdMs_);
    } else {
      // An open that succeeds without giving an inode counts as a failure too, as EIO.
      err = opened.ok() ? EIO : opened.status().code();
      VORN_ERROR(LibTableApi, "Could not open table %s. err = %s(%lld)", path,
                 vorn::fs::ErrorText(err), static_cast<long long>(err));
      // The opener's own reference goes first, so that handleOpenTableFailureLocked sees only
      // those of the others.
      --found->refs;
      found->state = ZedaZOTableInode::kFailed;
      handleOpenTableFailureLocked(found);
      *entry = nullptr;
    }
  }
  if (cache_.shouldCleanupExcessInodes()) enqueueFlushLocked(true);
  return err;
}

bool ZedaZOConnectionHandle::resolveNodeStateLocked(ZedaZOTableInode* entry,
                                                    vorn::fs::MutexLock& lock,
                                                    ZedaZOTableInode** out, int& err) {
  // Remembers that the wait already counted this caller, so that the kFailed case does not count
  // it twice.
  bool referenced = false;
  if (entry->state == ZedaZOTableInode::kOpening) {
    // Counted before the wait, which releases the mutex: a failed opener deletes an entry that has
    // no references.
    ++entry->refs;
    referenced = true;
    if (!waitForTableOpenLocked(entry, lock)) {
      --entry->refs;
      *out = nullptr;
      err = ETIMEDOUT;
      VORN_ERROR(LibTableApi,
                 "resolveNodeStateLocked: timed out waiting for OpenTable RPC for table %s",
                 entry->path);
      return false;
    }
  }
  switch (entry->state) {
    case ZedaZOTableInode::kFailed:
      if (!referenced) ++entry->refs;
      entry->state = ZedaZOTableInode::kOpening;
      return true;
    case ZedaZOTableInode::kPlaceholder:
      entry->state = ZedaZOTableInode::kOpening;
      ++entry->refs;
      return true;
    default:
      return false;
  }
}

bool ZedaZOConnectionHandle::waitForTableOpenLocked(ZedaZOTableInode* entry,
                                                    vorn::fs::MutexLock& lock) {
  // A setting of 45 waits 30 s, one of 5 waits 5 s. The deadline is fixed once, so waking up while
  // yet another caller is opening does not extend it.
  const int limit = std::min(OpenThresholdSec(), kMaxOpenWaitSec);
  const vorn::fs::MonoTime deadline = vorn::fs::Clock::After(std::chrono::seconds(limit));
  const bool done = entry->opened.WaitUntil(
      lock, deadline, [entry] { return entry->state != ZedaZOTableInode::kOpening; });
  if (!done) VORN_ERROR(LibTableApi, "waitForTableOpenLocked: timed out waiting for OpenTable");
  return done;
}

// Waking one waiter is enough: it finds kFailed and becomes the next opener. With an opener and
// two waiters refs goes from 3 to 2 and one is woken; with no waiter it goes from 1 to 0 and the
// entry is deleted.
void ZedaZOConnectionHandle::handleOpenTableFailureLocked(ZedaZOTableInode* entry) {
  if (entry->refs != 0) {
    entry->opened.NotifyOne();
    return;
  }
  cache_.removePlaceholder(entry);
  delete entry;
}

void ZedaZOConnectionHandle::enqueueFlushLocked(bool wanted) {
  if (!wanted || flushers_ != 0) return;
  flushers_ = 1;
  // Does not wait for room, as the mutex is held. When the pool refuses, the count returns to 0 so
  // that a later lookup can try again.
  if (!vorn::fs::VornThreadPool::EnqueueHandle(&flusher_, /*noWait=*/true)) flushers_ = 0;
}

void ZedaZOConnectionHandle::runFlusher() {
  std::vector<ClosingTable> closing;
  // During shutdown there is nothing to collect, as shutdown closes the tables itself, but the
  // count below must still drop or shutdown would wait forever.
  if (!isShuttingDown()) {
    const vorn::fs::MutexLock lock(mutex_);
    closing = cache_.getOverflowInodes();
  }
  for (auto it = closing.rbegin(); it != closing.rend(); ++it) {
    VORN_DEBUG(LibTableApi, "InodeFlusher: Closing Inode %s", it->path);
    Close(std::move(it->inode), it->path);
  }
  // Woken under the mutex: once shutdown has seen the count 0 the connection may be gone.
  const vorn::fs::MutexLock lock(mutex_);
  --flushers_;
  condition_.NotifyAll();
}

void ZedaZOConnectionHandle::releaseVornTableInode(ZedaZOTableInode* entry) {
  releaseVornTableInodes({&entry, 1});
}

void ZedaZOConnectionHandle::releaseVornTableInodes(std::span<ZedaZOTableInode* const> entries) {
  // One clock reading, taken before the lock, serves the whole batch.
  const uint64_t nowMs = CacheNowMs();
  const vorn::fs::MutexLock lock(mutex_);
  for (ZedaZOTableInode* entry : entries) cache_.releaseVornTableInode(entry, nowMs);
}

void ZedaZOConnectionHandle::incRef(ZedaZOTableInode* entry) {
  const vorn::fs::MutexLock lock(mutex_);
  cache_.incRef(entry);
}

void ZedaZOConnectionHandle::expireInode(ZedaZOTableInode* entry) {
  const vorn::fs::MutexLock lock(mutex_);
  cache_.expireInode(entry);
}

void ZedaZOConnectionHandle::expireTable(std::string_view path) {
  const vorn::fs::MutexLock lock(mutex_);
  cache_.expireTable(path);
}

// The list is taken under the mutex and worked through without it, since releaseVornTableInode
// locks it again. Each entry is released only after its push, and a failed push does not stop the
// rest.
void ZedaZOConnectionHandle::flushInodes(vorn::fs::VorClient* /*client*/) {
  std::vector<ZedaZOTableInode*> referenced;
  {
    const vorn::fs::MutexLock lock(mutex_);
    referenced = cache_.takeReferenced();
  }
  for (ZedaZOTableInode* entry : referenced) {
    vorn::fs::apiCommonFlushPuts(*entry->get()).IgnoreError();
    releaseVornTableInode(entry);
  }
}

// `read` runs without the mutex, on a table kept by its reference. When the open fails it does not
// run, so the callers' *out stays unset.
template <typename Read>
int ZedaZOConnectionHandle::WithTable(std::string_view path, Read read) {
  ZedaZOTableInode* entry = nullptr;
  if (const int err = getVornTableInode(path, &entry); err != 0) {
    VORN_ERROR(LibTableApi, "Unable to open table %s: %s(%lld)", path, vorn::fs::ErrorText(err),
               static_cast<long long>(err));
    return err;
  }
  read(*entry->get());
  releaseVornTableInode(entry);
  return 0;
}

int ZedaZOConnectionHandle::isOLT(std::string_view path, bool* out) {
  return WithTable(path, [&](vorn::fs::Inode& table) {
    const vorn::fs::Table& state = table.Attached<vorn::fs::Table>();
    // A table without basic attributes is reported as false, with 0 returned.
    const std::optional<vorn::fs::BasicAttrs> attrs = state.getTableBasicAttrs();
    *out = attrs && attrs->object_location;
    VORN_DEBUG(LibTableApi, "At open table %s: schemaLoaded %d isOLT  %d ", path,
               state.schema() != nullptr, *out);
  });
}

int ZedaZOConnectionHandle::isTableEnabled(std::string_view path, bool* out) {
  return WithTable(path, [&](vorn::fs::Inode& table) { *out = table.isEnabled(); });
}

int ZedaZOConnectionHandle::setTableEnabled(std::string_view path, bool enabled) {
  return WithTable(path, [&](vorn::fs::Inode& table) { table.setEnabled(enabled); });
}

ZedaZOClientHandle* ZedaZOConnectionHandle::getClientHandle() {
  auto* client = new ZedaZOClientHandle(this);
  const vorn::fs::MutexLock lock(mutex_);
  ++clients_;
  return client;
}

void ZedaZOConnectionHandle::removeClientHandle() {
  const vorn::fs::MutexLock lock(mutex_);
  --clients_;
}

ZedaZOAdminHandle* ZedaZOConnectionHandle::getAdminHandle() {
  auto* admin = new ZedaZOAdminHandle(this);
  const vorn::fs::MutexLock lock(mutex_);
  ++admins_;
  return admin;
}

// Each count added here is taken off by removeAdminHandle; shutdown waits until none is left.
void ZedaZOConnectionHandle::adminDestroyQueued() {
  const vorn::fs::MutexLock lock(mutex_);
  ++adminDestroys_;
}

void ZedaZOConnectionHandle::removeAdminHandle() {
  // Woken under the mutex: once shutdown has seen no queued destroy the connection may be gone.
  const vorn::fs::MutexLock lock(mutex_);
  --admins_;
  --adminDestroys_;
  condition_.NotifyAll();
}

bool ZedaZOConnectionHandle::isShuttingDown() {
  const vorn::fs::MutexLock lock(mutex_);
  return shuttingDown_;
}

bool ZedaZOConnectionHandle::flusherPending() {
  const vorn::fs::MutexLock lock(mutex_);
  return flushers_ != 0;
}

void ZedaZOConnectionHandle::shutdown() {
  std::vector<ClosingTable> closing;
  {
    vorn::fs::MutexLock lock(mutex_);
    shuttingDown_ = true;
    if (clients_ != 0) {
      VORN_WARN(LibTableApi, "There are still %d outstanding clients for this connection",
                clients_);
      clients_ = 0;
    }
    // With 3 admins, 1 of them with its destroy queued, the warning says 2. Those are only
    // reported, like left-over clients; the queued one is waited for.
    if (admins_ > adminDestroys_) {
      VORN_WARN(LibTableApi, "There are still %d outstanding admins for this connection",
                admins_ - adminDestroys_);
    }
    closing = cache_.shutdown();
    // Waiting gives up the mutex, which runFlusher and removeAdminHandle need to lower these
    // counts.
    condition_.Wait(lock, [this] { return flushers_ == 0 && adminDestroys_ == 0; });
  }
  for (ClosingTable& table : closing) Close(std::move(table.inode), table.path);
}

ZedaZOAdminHandle::ZedaZOAdminHandle(ZedaZOConnectionHandle* owner)
    : ZedaZOHandle(kAdminHandle), cluster(owner->cluster()), connection(owner) {}

bool ZedaZOAdminHandle::enqueueRepl(ZedaZOOpHandle* op) {
  // Counted under the mutex, before the request can run and call back.
  const vorn::fs::MutexLock lock(mutex);
  if (!vorn::fs::VornThreadPool::EnqueueHandle(op, /*noWait=*/true)) return false;
  ++requests_;
  return true;
}

// The last request to finish carries out a destroy that doWork had to put off: with 2 in flight,
// the first call goes from 2 to 1 and returns, the second reaches 0 and destroys.
void ZedaZOAdminHandle::replDone() {
  {
    const vorn::fs::MutexLock lock(mutex);
    if (--requests_ != 0 || !destroyWaits_) return;
  }
  Destroy();
}

void ZedaZOAdminHandle::doWork() {
  {
    const vorn::fs::MutexLock lock(mutex);
    if (requests_ != 0) {
      destroyWaits_ = true;
      return;
    }
  }
  // Called with the lock released, because Destroy deletes the object that holds the mutex.
  Destroy();
}

void ZedaZOAdminHandle::Destroy() {
  // Once this has run, shutdown may finish and the connection be deleted, so nothing below may use
  // it.
  connection->removeAdminHandle();
  vorn::fs::FlushTrace();
  if (const Callback callback = std::exchange(destroyCallback, nullptr)) {
    callback(0, this, destroyUserData);
  }
  delete this;
}

}  // namespace vorn::db
