#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "client/client_handle.h"
#include "dispatch/mutex.h"
#include "file/inode/inode_attachment.h"
#include "vorn/file_attr.h"

namespace vorn::fs {

class InodeTab;
class VorClient;

// How much of a file lies under its own id when `dataInPrimaryFid` is set.
inline constexpr uint64_t kPrimaryFidBytes = 64 * 1024;

// The attributes that reads and writes go by; cheap to copy.
struct FileLayout {
  // Whether `offset` is stored under the file's own id and not under a chunk's.
  bool InPrimaryFid(uint64_t offset) const {
    return isFilelet || (dataInPrimaryFid && (offset < kPrimaryFidBytes || chunkSize == 0));
  }

  uint64_t ChunkIndex(uint64_t offset) const { return chunkSize == 0 ? 0 : offset / chunkSize; }

  uint64_t fileSize = 0;
  uint64_t chunkSize = 0;
  uint32_t mode = 0;
  uint8_t compressionType = 0;
  bool compressed = true;
  bool wireSecurityEnabled = false;
  bool diskFlushEnabled = false;
  bool dataInPrimaryFid = true;
  bool isFilelet = false;  // The inode is itself a chunk.
};

// Tells a reader whether the pages it has cached are still good.
struct DataVersion {
  static constexpr uint64_t kNoChange = UINT64_MAX;

  uint64_t version = 0;
  uint64_t lowest_changed_offset = kNoChange;
};

// A client's handle of one file, directory or table: its id, its cached attributes, its data
// version, and what upper layers attach. It is valid, and so is its client, while an InodeRef or an
// InodePin holds it. Thread-safe; nothing here sends a request, though an attachment may.
class Inode {
 public:
  Inode(InodeTab& table, const Fid& fid);
  ~Inode();

  const Fid& fid() const { return fid_; }
  VorClient& client() const;

  // How many opens hold the inode.
  uint32_t ref() const { return ref_; }

  // False once the table has disowned it, as it does when the file is removed.
  bool isValid() const { return findable_; }

  // True from the last close until the next open.
  bool closing() const { return closing_; }

  // The path, entry name or printed id by which the file was opened.
  std::string name() const;
  void set_name(std::string_view name);

  VorClntFileAttr attributes() const;
  FileLayout layout() const;
  uint64_t fileSize() const;

  // Raises the cached size to `size`, and returns the size.
  uint64_t set_filesize(uint64_t size);

  // Sets the cached size, also to a lower one.
  void SetTruncatedSize(uint64_t size);

  // Changes cached attributes under the inode's lock.
  void EditAttributes(const std::function<void(VorClntFileAttr&)>& edit);

  // These take one thing from a reply. Times only ever advance.
  void UpdateFattrMTime(const AttrMsg& msg);
  void UpdateFattrATime(const AttrMsg& msg);
  void UpdateFattrATimeUpdateNeeded(const AttrMsg& msg);

  // True at most once in an hour, and only while the server wants access times.
  bool ClaimAtimeCheck();

  // Counts the cached attributes as old, and the access time as never checked, until a server's
  // attributes are installed again.
  void ForgetAttributeTimes();

  // How many file ids the part of a range that lies within the file spans.
  int64_t NumChunks(uint64_t start, uint64_t len, bool extra_for_first_chunk) const;

  DataVersion data_version() const;

  // Records that the data from `offset` on has changed.
  void IncrementVersion(uint64_t offset);

  // Tells the attachments that a server has accepted a write to these bytes, or a truncation.
  void NotifyStoredDataChanged(uint64_t offset, uint64_t length) {
    ForEachAttachment([=](InodeAttachment& part) { part.OnStoredDataChanged(offset, length); });
  }

  // This inode's T, an InodeAttachment. After the first call this is one load.
  template <typename T>
  T& Attached() {
    if (T* found = FindAttached<T>()) return *found;
    return static_cast<T&>(Attach(SlotOf<T>(), std::make_unique<T>(*this)));
  }

  // Null if there is none yet.
  template <typename T>
  T* FindAttached() const {
    return static_cast<T*>(attachments_[SlotOf<T>()].load(std::memory_order_acquire));
  }

  // These go to every attachment; see InodeAttachment.
  Status FlushBuffers(uint64_t upto = 0, bool wait = true);
  bool HasPendingBuffers() const;
  void FlushAtimeUpdates();

  // A table handle that its owner has switched off refuses work.
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

  // A tier's access token has been obtained for the file.
  bool knownTiered() const { return known_tiered_; }
  void set_knownTiered(bool tiered) { known_tiered_ = tiered; }

  // On a secure cluster the data travels encrypted, whatever the attributes say: because the opener
  // asks for that, or because the attributes of the table do.
  bool encryptData() const { return encrypt_data_; }
  void set_encryptData(bool encrypt) { encrypt_data_ = encrypt; }
  bool tableWireSecurity() const { return table_wire_security_; }
  void set_tableWireSecurity(bool secure) { table_wire_security_ = secure; }

  // Whether either of these, or the file's own attribute, asks for encryption.
  bool WantsWireSecurity() const {
    return encryptData() || tableWireSecurity() || layout().wireSecurityEnabled;
  }

  // Opened with sizes and server addresses that the caller gave.
  bool directOpen() const { return direct_open_; }
  void set_directOpen() { direct_open_ = true; }

 private:
  friend class InodePin;
  friend class InodeRef;
  friend class InodeTab;

  static constexpr size_t kMaxAttachments = 8;

  static size_t NextSlot();

  template <typename T>
  static size_t SlotOf() {
    static const size_t slot = NextSlot();
    return slot;
  }

  // Returns the attachment that won the slot.
  InodeAttachment& Attach(size_t slot, std::unique_ptr<InodeAttachment> made);

  template <typename Visit>
  void ForEachAttachment(Visit visit) const {
    for (const auto& slot : attachments_) {
      if (InodeAttachment* attachment = slot.load(std::memory_order_acquire)) visit(*attachment);
    }
  }

  // Applies a server's view of the attributes. Only a truncation lowers the size under buffers.
  void Install(const std::function<void(VorClntFileAttr&)>& apply, bool stamp, bool truncated);
  bool IsFresh() const;
  bool StaysCached() const;
  bool IsTableLocked() const;

  InodeTab& table_;
  const Fid fid_;

  // References and pins together. It leaves and reaches 0 only under the table's lock.
  std::atomic<uint64_t> holds_ = 0;

  // These change only under the table's lock.
  std::atomic<uint32_t> ref_ = 0;
  std::atomic<bool> closing_ = false;
  ClientHandle client_use_;  // Set while the inode is held.
  std::list<Inode>::iterator place_;
  std::atomic<bool> findable_ = true;
  Fid unlink_parent_;
  std::function<Status(const Fid& parent, const std::string& name)> unlink_;  // Set once removed.

  mutable Mutex attr_mutex_;  // Taken inside the table's lock, never around it.
  VorClntFileAttr fattr_;     // Guarded by attr_mutex_, as are the next three.
  std::optional<int64_t> attr_time_sec_;
  std::optional<int64_t> atime_check_sec_;
  DataVersion data_version_;

  std::array<std::atomic<InodeAttachment*>, kMaxAttachments> attachments_ = {};  // Owned.

  std::atomic<bool> enabled_ = true;
  std::atomic<bool> known_tiered_ = false;
  std::atomic<bool> direct_open_ = false;
  std::atomic<bool> encrypt_data_ = false;
  std::atomic<bool> table_wire_security_ = false;
};

}  // namespace vorn::fs
