#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "client/attachments.h"
#include "vorn/file_attr.h"

namespace vorn::fs {

class CredentialsMsg;
class Inode;
class InodeTab;
class SetattrRequest;
class SetattrResponse;

struct GetAttrOptions {
  std::optional<std::string_view> user_name = {};  // Instead of the current identity.
  bool soft_retry = false;                         // Three tries, even under hard mount.
  bool force_server = false;                       // Passes the inode cache by.
  bool* created = nullptr;  // If the server was asked: whether the file had no inode.
};

struct SetAttrOptions {
  bool check_owner = false;  // For a new size the server checks even the owner's right to write.
  bool flush_first = false;  // Buffered writes go first, as they always do before a new size.
  VorClntFileAttr* out = nullptr;  // Gets the attributes after the change.
};

// The requests about the attributes, times and permissions of a file id. They keep the inode table
// up to date, act as the current identity, and wait.
class Attributes : public ClientAttachment {
 public:
  explicit Attributes(VorClient& client);

  // From the inode cache if that may answer. A file id without a uniquifier is completed in
  // `attr->fid`. A failure leaves `attr` alone.
  Status GetAttr(const Fid& fid, VorClntFileAttr* attr, const GetAttrOptions& options = {});

  // Always from the server, and into no cache.
  Status DoGetAttr(const Fid& fid, VorClntFileAttr* attr, const GetAttrOptions& options = {});
  Result<uint64_t> GetFileSize(const Fid& fid, std::optional<std::string_view> user_name = {});

  // Never from the server. The first is the half of GetAttr that does not wait.
  bool AnswerFromCache(const Fid& fid, VorClntFileAttr* attr);
  bool GetAttrFromCache(const Fid& fid, VorClntFileAttr* attr);
  std::optional<uint64_t> GetFileSizeFromCache(const Fid& fid);

  // Changes what `change.mask` names. EINVAL for a mode, owner or group of -1.
  Status SetAttr(const Fid& fid, const VorClntFileAttr& change, const SetAttrOptions& options = {});

  // Sends a prepared request and touches no cache. `mask` is only logged.
  Status DoSetAttr(SetattrRequest& request, SetattrResponse* reply, uint32_t mask);

  // These set a time to the server's clock. The first two log a failure.
  Status SetMtime(Inode& inode);
  Status SetAtime(const Fid& fid);
  Status DoUpdateAtime(const Fid& fid);

  // False also when the attributes cannot be had.
  bool isAtimeUpdateNeeded(const Fid& fid);

  // Frees the blocks of 64 KiB from `first_block` to `last_block`, both included. `attr` may be
  // null.
  Status PunchHole(const Fid& fid, uint32_t first_block, uint32_t last_block,
                   VorClntFileAttr* attr);

  // Which of the `access` bits the user of `creds`, or with null the current identity, holds.
  Result<uint32_t> GetUserPermission(const Fid& fid, uint32_t access,
                                     const CredentialsMsg* creds = nullptr);

  // EACCES unless exactly these bits are granted.
  Status hasAccess(const Fid& fid, uint32_t access, const CredentialsMsg* creds = nullptr);

  // The switch of a host that checks the owner's access itself, and whether it applies to a change.
  bool skipOwnerAccessCheck() const { return skip_owner_access_check_; }
  void set_skipOwnerAccessCheck(bool skip) { skip_owner_access_check_ = skip; }
  bool SkipOwnerAccessCheck(uint32_t mask) const;

 private:
  // Brings the caches up to date with a change that the server has accepted.
  Status NoteChange(const Fid& fid, const VorClntFileAttr& change, const SetattrResponse& reply);

  VorClient& client_;
  InodeTab& inodes_;
  std::atomic<bool> skip_owner_access_check_ = false;
};

}  // namespace vorn::fs
