/*
 * Keeps inodes in two lists, held and released, with an index by fid over those that can still be
 * found. An open counts in both ref_ and holds_, a pin in holds_ alone, and an inode changes lists
 * when holds_ leaves or reaches zero. Release does the work of a last close and then gives up the
 * open's hold through DropHold, as a pin does. Operations that may wait run on a pin or a hold,
 * without mutex_. Inodes that must go are spliced into a Graveyard declared before the lock, so
 * they are destroyed after it is let go.
 */
#include "file/inode/inode_tab.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/trace.h"

namespace vorn::fs {
namespace {

// An open file is named by its whole path.
std::string EntryName(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept. "/a/b/"
  // gives "b", and "/" gives an empty name.
  return std::string(path.substr(path.rfind('/') + 1));
}

// The functor keeps only a reference to `attr`, so it must not outlive the call it is passed to.
auto Applying(const VorClntFileAttr& attr) {
  return [&attr](VorClntFileAttr& cached) { cached = attr; };
}

auto Applying(const AttrMsg& msg) {
  return [&msg](VorClntFileAttr& cached) { GetAttrFromMsg(msg, &cached); };
}

}  // namespace

Result<InodeRef> InodeTab::CreateOrUpdate(const Fid& fid, const VorClntFileAttr& attr,
                                          const InstallOptions& options) {
  return Open(fid, Applying(attr), options);
}

Result<InodeRef> InodeTab::CreateOrUpdate(const Fid& fid, const AttrMsg& attr,
                                          const InstallOptions& options) {
  return Open(fid, Applying(attr), options);
}

bool InodeTab::Update(const Fid& fid, const VorClntFileAttr& attr, const InstallOptions& options) {
  return Refresh(fid, Applying(attr), options);
}

bool InodeTab::Update(const Fid& fid, const AttrMsg& attr, const InstallOptions& options) {
  return Refresh(fid, Applying(attr), options);
}

// Finding or making the inode and counting the open happen under one lock, so a new inode is never
// seen unheld by another thread. On a hit with ENFILE the attributes have been installed all the
// same.
Result<InodeRef> InodeTab::Open(const Fid& fid, const Apply& apply, const InstallOptions& options) {
  VORN_DEBUG(Inode, "itab::upd >%llu.%llu.%llu getRef %lld", fid, 1);
  Graveyard dead;
  MutexLock lock(mutex_);
  Inode* const found = FindLocked(fid);
  if (found != nullptr) VORN_DEBUG(Inode, "itab::upd %llu.%llu.%llu cache hit, %p", fid, found);

  Inode& inode = found != nullptr ? *found : Create(fid, &dead);
  // A new inode has no attributes of its own yet, so it takes these even if `update_on_hit` is
  // off.
  if (found == nullptr || options.update_on_hit) {
    inode.Install(apply, options.stamp_time, options.truncated);
  }
  return AddRef(inode);
}

bool InodeTab::Refresh(const Fid& fid, const Apply& apply, const InstallOptions& options) {
  VORN_DEBUG(Inode, "itab::upd >%llu.%llu.%llu getRef %lld", fid, 0);
  Graveyard dead;
  MutexLock lock(mutex_);
  Inode* const inode = FindLocked(fid);
  if (inode == nullptr) return false;

  // Under mutex_ a zero cannot rise behind our back: copying a pin needs an existing hold, and
  // Find and AddRef take the lock.
  if (inode->holds_ == 0) {
    VORN_DEBUG(Inode, "itab::upd  %llu.%llu.%llu return %p to lru", fid, inode);
    ForgetCached(*inode, &dead);
  } else if (options.update_on_hit) {
    inode->Install(apply, options.stamp_time, options.truncated);
  }
  return true;
}

InodePin InodeTab::Find(const Fid& fid) {
  MutexLock lock(mutex_);
  Inode* const inode = FindLocked(fid);
  if (inode == nullptr) return {};
  PrepareHold(*inode);
  // The pin is built before `lock` is destroyed, so the hold is counted while nobody can recycle
  // the inode.
  return InodePin(*inode);
}

// The two steps lock separately, so an open may slip in between, and the count is only a snapshot.
// An inode that is pinned but not open gives 0.
uint32_t InodeTab::Lookup(const Fid& fid) {
  Invalidate(fid, false);
  MutexLock lock(mutex_);
  const Inode* const inode = FindLocked(fid);
  return inode != nullptr ? inode->ref() : 0;
}

void InodeTab::Invalidate(const Fid& fid, bool force) {
  Graveyard dead;
  MutexLock lock(mutex_);
  Inode* const inode = FindLocked(fid);
  if (inode == nullptr) return;

  if (inode->holds_ == 0) {
    VORN_DEBUG(Inode, "itab:inval >%llu.%llu.%llu back to lru %p", fid, inode);
    ForgetCached(*inode, &dead);
  } else if (force) {
    // The inode stays in held_ until its last hold goes, but has left the index. The next open
    // therefore makes a second inode for the same fid.
    Hide(*inode);
  }
}

InodeRef InodeTab::MarkDelete(const Fid& fid, const Fid& parent, Unlinker unlink) {
  MutexLock lock(mutex_);
  Inode* const inode = FindLocked(fid);
  if (inode == nullptr || inode->ref() == 0) return {};
  Result<InodeRef> ref = AddRef(*inode);
  // At the limit of opens nothing has been recorded yet, so the file is not marked.
  if (!ref.ok()) return {};

  // An earlier unlinker ends up in the parameter, which outlives `lock`, so it is destroyed
  // outside mutex_.
  std::swap(inode->unlink_, unlink);
  inode->unlink_parent_ = parent;
  inode->EditAttributes([&](VorClntFileAttr& attr) { attr.parent = parent; });
  // Moving the open out leaves the local one empty. Otherwise its destructor would call Release
  // while mutex_ is still held.
  return *std::move(ref);
}

bool InodeTab::IsMarkedForDelete(const Fid& fid) {
  MutexLock lock(mutex_);
  const Inode* const inode = FindLocked(fid);
  return inode != nullptr && inode->unlink_ != nullptr;
}

void InodeTab::RenameInInode(const Fid& fid, const Fid& new_parent, std::string_view new_name,
                             bool only_if_referenced) {
  MutexLock lock(mutex_);
  Inode* const inode = FindLocked(fid);
  if (inode == nullptr || (only_if_referenced && inode->ref() == 0)) return;

  // Release passes unlink_parent_ to the unlinker, so a file renamed after MarkDelete is removed
  // from its new directory.
  inode->unlink_parent_ = new_parent;
  inode->EditAttributes([&](VorClntFileAttr& attr) {
    attr.parent = new_parent;
    attr.name = new_name;
  });
}

std::optional<uint64_t> InodeTab::FileSizeFromCache(const Fid& fid) {
  MutexLock lock(mutex_);
  const Inode* const inode = FindLocked(fid);
  if (inode == nullptr || inode->ref() == 0) return std::nullopt;
  return inode->fileSize();
}

bool InodeTab::FillFattrFromInodeCache(const Fid& fid, VorClntFileAttr* attr, bool force) {
  VORN_DEBUG(Inode, "itab:fill >%llu.%llu.%llu", fid);
  Graveyard dead;
  MutexLock lock(mutex_);
  Inode* const inode = FindLocked(fid);
  if (inode == nullptr) return false;

  const bool fresh = inode->IsFresh();
  // A stale inode that nobody holds can no longer answer, so it is dropped here rather than left
  // to take up room.
  if (!fresh && inode->holds_ == 0) {
    VORN_DEBUG(Inode, "itab:fill  %llu.%llu.%llu cache hit, but stale, recyc %p", fid, inode);
    ForgetCached(*inode, &dead);
    return false;
  }

  VorClntFileAttr cached = inode->attributes();
  // A fresh inode answers even with `force`. A stale one gets this far only if it is held, and
  // answers only without `force` and while its attributes are valid.
  if (!fresh && (force || !cached.valid)) return false;
  VORN_DEBUG(Inode, "itab:fill  %llu.%llu.%llu cache hit, copied fattrs from %p ", fid, inode);
  if (attr != nullptr) *attr = std::move(cached);
  return true;
}

void InodeTab::UpdateFattrMTime(const Fid& fid, const AttrMsg& attr) {
  // Find has let go of mutex_ by now; the pin alone keeps the inode alive during the update. The
  // other operations built on Find work the same way.
  if (const InodePin inode = Find(fid)) inode->UpdateFattrMTime(attr);
}

void InodeTab::UpdateFattrATime(const Fid& fid, const AttrMsg& attr) {
  if (const InodePin inode = Find(fid)) inode->UpdateFattrATime(attr);
}

void InodeTab::UpdateFattrATimeUpdateNeeded(const Fid& fid, const AttrMsg& attr) {
  if (const InodePin inode = Find(fid)) inode->UpdateFattrATimeUpdateNeeded(attr);
}

bool InodeTab::HasPendingBuffers(const Fid& fid) {
  const InodePin inode = Find(fid);
  return inode && inode->HasPendingBuffers();
}

Status InodeTab::FlushBuffers(const Fid& fid) {
  const InodePin inode = Find(fid);
  return inode ? inode->FlushBuffers() : Status::Ok();
}

Status InodeTab::FlushBuffers(const Fid& fid, uint64_t offset) {
  const InodePin inode = Find(fid);
  if (!inode) return Status::Ok();
  const Status status = inode->FlushBuffers(offset);
  // The pages are outdated even if the flush failed; the caller still gets the flush's status.
  inode->IncrementVersion(offset);
  return status;
}

void InodeTab::IncrementVersion(const Fid& fid, uint64_t offset) {
  if (const InodePin inode = Find(fid)) {
    // With a size of 1000, an offset of 4096 becomes 1000, while an offset of 500 stays.
    inode->IncrementVersion(std::min(inode->fileSize(), offset));
  }
}

bool InodeTab::FlushBuffersOnTruncate(const Fid& fid, uint64_t size) {
  const InodePin inode = Find(fid);
  if (!inode) return false;
  inode->FlushBuffers().IgnoreError();
  inode->SetTruncatedSize(size);
  return true;
}

bool InodeTab::EvictOldestCache() {
  MutexLock lock(mutex_);
  for (Inode& inode : cached_) {
    bool evicted = false;
    // Evict() stands on the left of ||, so each attachment is asked even after one has dropped
    // something. All of this runs with mutex_ held.
    inode.ForEachAttachment([&](InodeAttachment& part) { evicted = part.Evict() || evicted; });
    if (evicted) return true;
  }
  return false;
}

void InodeTab::SetTruncationListener(TruncationListener listener) {
  MutexLock lock(mutex_);
  truncation_listener_ = std::move(listener);
}

void InodeTab::NotifyTruncated(const Fid& fid) {
  MutexLock lock(mutex_);
  // The listener is copied under the lock and called without it, so it may use the table. One that
  // is replaced meanwhile may still get this call.
  const TruncationListener listener = truncation_listener_;
  lock.unlock();
  if (listener) listener(fid);
}

InodeTab::Counts InodeTab::counts() const {
  MutexLock lock(mutex_);
  return {held_.size(), cached_.size()};
}

// With two opens and one pin, ref_ is 2 and holds_ is 3. The first release leaves 1 and 2; the
// second leaves 0 and 1 and does the last-close work; the pin then takes holds_ to 0.
void InodeTab::Release(Inode& inode) {
  MutexLock lock(mutex_);
  VORN_CHECK(inode.ref_ > 0);
  const bool last = --inode.ref_ == 0;
  Unlinker unlink;
  if (last) {
    inode.closing_ = true;
    // Only an inode still in the index gives up its unlinker, and swapping it out means that it is
    // called at most once.
    if (inode.findable_) std::swap(unlink, inode.unlink_);

    // The next open must meet writes that are still on their way. It must not meet anything else,
    // such as a write error, only because some pin has yet to go.
    if (unlink || !(inode.StaysCached() || inode.HasPendingBuffers())) Hide(inode);
  }
  const Fid parent = inode.unlink_parent_;
  // What follows may wait, so it runs without mutex_. The hold that belongs to this open keeps the
  // inode alive meanwhile.
  lock.unlock();

  if (last) inode.ForEachAttachment([](InodeAttachment& part) { part.OnLastClose(); });
  if (unlink) {
    const std::string name = EntryName(inode.name());
    // A failed unlink is only logged, as a release has no way to report it.
    if (const Status status = unlink(parent, name); !status.ok()) {
      VORN_ERROR(Inode, "Unlink failed on file %s with error %d \n", name, status.code());
    }
  }
  // This may destroy the inode, so nothing may touch it afterwards.
  DropHold(inode);
}

void InodeTab::DropHold(Inode& inode) {
  // While others hold the inode, the count falls without the lock. A failed exchange reloads
  // `holds`, and the loop ends once it sees 1, so zero is reached only under mutex_.
  for (uint64_t holds = inode.holds_; holds > 1;) {
    if (inode.holds_.compare_exchange_weak(holds, holds - 1)) return;
  }

  ClientHandle client_use;  // Goes last: the table may go with it.
  Graveyard dead;
  MutexLock lock(mutex_);
  // The count may have risen since the loop saw 1. If Find made it 2 before we got the lock, it
  // falls to 1 here and the inode stays.
  if (--inode.holds_ > 0) return;

  client_use = std::move(inode.client_use_);
  if (inode.findable_ && inode.StaysCached()) {
    VORN_DEBUG(Inode, "itab:rel >%llu.%llu.%llu back to lru tail %p", inode.fid(), &inode);
    // Splicing leaves place_ valid, and adding at the end keeps cached_ in order of release.
    cached_.splice(cached_.end(), held_, inode.place_);
  } else {
    VORN_DEBUG(Inode, "itab:rel >%llu.%llu.%llu back to lru head %p", inode.fid(), &inode);
    Hide(inode);
    dead.splice(dead.end(), held_, inode.place_);
  }
}

Inode* InodeTab::FindLocked(const Fid& fid) const {
  const auto found = by_fid_.find(fid);
  return found != by_fid_.end() ? found->second : nullptr;
}

// Nobody holds the new inode yet, so it starts among the cached ones.
Inode& InodeTab::Create(const Fid& fid, Graveyard* dead) {
  // Only released inodes make room. With 12000 held and 288 cached the oldest cached one goes;
  // with 12288 held and none cached the table grows to 12289.
  if (!cached_.empty() && held_.size() + cached_.size() >= kMaxInodes) {
    Inode& oldest = cached_.front();
    VORN_DEBUG(Inode, "itab:lrupophead > recycling valid inode %p", &oldest);
    VORN_DEBUG(Inode, "itab::upd  %llu.%llu.%llu recycle %p, prev %llu.%llu.%llu", fid, &oldest,
               oldest.fid());
    ForgetCached(oldest, dead);
  }

  Inode& inode = cached_.emplace_back(*this, fid);
  inode.place_ = std::prev(cached_.end());
  // emplace would leave an existing entry alone, so the caller must have found no inode for `fid`
  // under this same lock.
  by_fid_.emplace(fid, &inode);
  VORN_DEBUG(Inode, "itab:lrupophead > created new inode %p", &inode);
  if (TraceEnabled(Module::Inode, TraceLevel::kDebug)) TraceCounts();
  return inode;
}

// Only for the log: it looks at every inode.
void InodeTab::TraceCounts() const {
  const auto tables = [](const std::list<Inode>& inodes) {
    return std::ranges::count_if(inodes, [](const Inode& inode) { return inode.IsTableLocked(); });
  };
  const int64_t cached_tables = tables(cached_);
  VORN_DEBUG(Inode,
             "itab:lrupophead > num inodes - %lld, num table inodes - %lld, num inodes in lru - "
             "%lld, num table inodes in lru - %lld",
             held_.size() + cached_.size(), tables(held_) + cached_tables, cached_.size(),
             cached_tables);
}

void InodeTab::PrepareHold(Inode& inode) {
  // The last hold goes only under mutex_, so a count above zero stays so here, and the inode is in
  // held_ already.
  if (inode.holds_ > 0) return;
  held_.splice(held_.end(), cached_, inode.place_);
  // The first hold takes a use of the client, and DropHold gives it back with the last one.
  inode.client_use_ = ClientHandle(client_);
}

Result<InodeRef> InodeTab::AddRef(Inode& inode) {
  // Checked before any count changes, so a refused open leaves nothing to undo.
  if (inode.ref_ == UINT32_MAX) {
    VORN_ERROR(Inode,
               "itab::upd File already opened maximum number of times, failing CreateOrUpdate of "
               "fid %llu.%llu.%llu",
               inode.fid());
    return Status(ENFILE);
  }
  PrepareHold(inode);
  ++inode.holds_;
  ++inode.ref_;
  // An inode kept by a pin or by pending buffers can be opened again after its last close, which
  // ends the closing state.
  inode.closing_ = false;
  return InodeRef::Adopt(&inode);
}

void InodeTab::Hide(Inode& inode) {
  // The exchange lets only the first call erase. By a second call the index may hold a newer inode
  // under the same fid, which must stay.
  if (inode.findable_.exchange(false)) by_fid_.erase(inode.fid());
}

void InodeTab::ForgetCached(Inode& inode, Graveyard* dead) {
  Hide(inode);
  // Works only for an inode without holds, since place_ must point into cached_.
  dead->splice(dead->end(), cached_, inode.place_);
}

}  // namespace vorn::fs
