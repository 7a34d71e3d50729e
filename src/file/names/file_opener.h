#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "client/attachments.h"
#include "file/inode/inode_ref.h"

namespace vorn::fs {

struct ServerAddress;
struct WalkResult;

struct OpenOptions {
  bool file_only = false;             // EINVAL for anything but a regular file or a symbolic link.
  std::optional<Fid> start = {};      // Instead of the cluster's root.
  std::string* trail_path = nullptr;  // Is set with kErrCrossCluster.
};

// The ways to an open inode; close.h has the way back. Thread-safe; acts as the current identity.
class FileOpener : public ClientAttachment {
 public:
  using Servers = std::span<const ServerAddress>;

  explicit FileOpener(VorClient& client) : client_(client) {}

  // Follows a final symbolic link.
  Result<InodeRef> Open(std::string_view path, const OpenOptions& options = {});

  // Always fetches the attributes from a server.
  Result<InodeRef> Open(const Fid& fid, bool file_only);

  // Opens a regular file, and follows no final link. `servers`, if any, hold `parent`.
  Result<InodeRef> OpenFid(const Fid& parent, std::string_view name, Servers servers);

  // Takes the caller's word for a regular file and sends nothing. A file that is open already keeps
  // its attributes.
  Result<InodeRef> OpenFidWithParams(const Fid& fid, Servers servers, uint64_t chunk_size,
                                     uint64_t file_size);

  // Tells the location cache which servers hold a container. `who` is for the log.
  void AddIpsToCache(uint32_t cid, Servers servers, const char* who);

 private:
  WalkResult Find(std::string_view path, const std::optional<Fid>& start);
  std::optional<WalkResult> FindBelowCachedParent(std::string_view path);
  WalkResult FindWithAttributes(std::string_view path, const std::optional<Fid>& start);
  Status CompleteAttributes(WalkResult* found);
  Result<InodeRef> OpenInode(const Fid& fid, const VorClntFileAttr& attr, bool update_on_hit);

  VorClient& client_;
};

}  // namespace vorn::fs
