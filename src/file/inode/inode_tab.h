#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/fid.h"
#include "base/status.h"
#include "client/attachments.h"
#include "dispatch/mutex.h"
#include "file/inode/inode_ref.h"

namespace vorn::fs {

// How a server's attributes enter an inode.
struct InstallOptions {
  bool stamp_time = true;     // They count as fresh from now on.
  bool update_on_hit = true;  // They replace those of an inode that exists.
  bool truncated = false;     // They answer a truncation, so their size holds even under buffers.
};

// The inodes of one client. It knows a file only while somebody holds its inode, except for tables
// and stripelet files: these stay after their last release, with their attachments, until the table
// needs the room. Thread-safe. Only the flushes and the release of an InodeRef wait.
class InodeTab : public ClientAttachment {
 public:
  // From this many inodes on, a new one takes the place of the one released longest ago.
  static constexpr size_t kMaxInodes = 12288;

  explicit InodeTab(VorClient& client) : client_(client) {}

  VorClient& client() const { return client_; }

  // Opens the file's inode, which is made if there is none. ENFILE if it has too many opens.
  Result<InodeRef> CreateOrUpdate(const Fid& fid, const VorClntFileAttr& attr,
                                  const InstallOptions& options = {});
  Result<InodeRef> CreateOrUpdate(const Fid& fid, const AttrMsg& attr,
                                  const InstallOptions& options = {});

  // The same without opening: a held inode gets the attributes, and a released one is forgotten.
  // Returns whether there was an inode.
  bool Update(const Fid& fid, const VorClntFileAttr& attr, const InstallOptions& options = {});
  bool Update(const Fid& fid, const AttrMsg& attr, const InstallOptions& options = {});

  // After a change: takes the attributes that the reply carried, or with null distrusts the old
  // ones.
  void UpdateOrInvalidate(const Fid& fid, const AttrMsg* attr) {
    if (attr != nullptr) {
      Update(fid, *attr);
    } else {
      Invalidate(fid, /*force=*/true);
    }
  }

  // Empty if the file has no inode.
  InodePin Find(const Fid& fid);

  // How many opens of the file this client has. A released inode is forgotten.
  uint32_t Lookup(const Fid& fid);

  // Makes the next open start afresh. An inode that is held is spared unless `force` is set; then
  // its holders keep it to themselves.
  void Invalidate(const Fid& fid, bool force);

  // Has the last release of an open file call `unlink` with `parent` and the entry's name. Returns
  // one more open, or none if the file is not open.
  using Unlinker = std::function<Status(const Fid& parent, const std::string& name)>;
  InodeRef MarkDelete(const Fid& fid, const Fid& parent, Unlinker unlink);
  bool IsMarkedForDelete(const Fid& fid);

  void RenameInInode(const Fid& fid, const Fid& new_parent, std::string_view new_name,
                     bool only_if_referenced);

  // The size of an open file.
  std::optional<uint64_t> FileSizeFromCache(const Fid& fid);

  // Fills `attr` if the cache may answer: for a table, for three seconds after a stamp, and unless
  // `force` is set for as long as the file is held.
  bool FillFattrFromInodeCache(const Fid& fid, VorClntFileAttr* attr, bool force);

  // These do what the Inode's operations of the same name do, if the file has an inode.
  void UpdateFattrMTime(const Fid& fid, const AttrMsg& attr);
  void UpdateFattrATime(const Fid& fid, const AttrMsg& attr);
  void UpdateFattrATimeUpdateNeeded(const Fid& fid, const AttrMsg& attr);
  bool HasPendingBuffers(const Fid& fid);
  Status FlushBuffers(const Fid& fid);

  // Flushes the writes below `offset` and outdates the pages that readers hold from there on.
  Status FlushBuffers(const Fid& fid, uint64_t offset);

  // Outdates readers' pages from `offset` on, or from the end of the file if that is lower.
  void IncrementVersion(const Fid& fid, uint64_t offset);

  // Flushes, whatever comes of it, and sets the cached size at once. Returns whether the file has
  // an inode. For a truncation that no server is asked about.
  bool FlushBuffersOnTruncate(const Fid& fid, uint64_t size);

  // Has the inode released longest ago that caches anything drop it. False if none does.
  bool EvictOldestCache();

  // What the client remembers of a file's chunks is void after a truncation. The chunk map lives in
  // a higher layer, and installs its listener when it is made.
  using TruncationListener = std::function<void(const Fid& fid)>;
  void SetTruncationListener(TruncationListener listener);
  void NotifyTruncated(const Fid& fid);

  struct Counts {
    size_t held = 0;
    size_t cached = 0;
  };
  Counts counts() const;

 private:
  friend class InodePin;
  friend class InodeRef;

  using Apply = std::function<void(VorClntFileAttr&)>;

  // Inodes that are destroyed with this list, which must outlive the hold on the table's lock.
  using Graveyard = std::list<Inode>;

  Result<InodeRef> Open(const Fid& fid, const Apply& apply, const InstallOptions& options);
  bool Refresh(const Fid& fid, const Apply& apply, const InstallOptions& options);
  void Release(Inode& inode);
  void DropHold(Inode& inode);

  // These need mutex_.
  Inode* FindLocked(const Fid& fid) const;
  Inode& Create(const Fid& fid, Graveyard* dead);
  void TraceCounts() const;
  void PrepareHold(Inode& inode);  // Comes before each rise of the count of holds.
  Result<InodeRef> AddRef(Inode& inode);
  void Hide(Inode& inode);
  void ForgetCached(Inode& inode, Graveyard* dead);

  VorClient& client_;

  mutable Mutex mutex_;
  std::unordered_map<Fid, Inode*> by_fid_;  // Guarded by mutex_, as is the rest.
  std::list<Inode> held_;
  std::list<Inode> cached_;  // Released longest ago first.
  TruncationListener truncation_listener_;
};

}  // namespace vorn::fs
