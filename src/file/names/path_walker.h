#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "client/attachments.h"
#include "vorn/file_attr.h"

namespace vorn::fs {

class CredentialsMsg;
class PathWalkPlusResponse;

struct WalkOptions {
  bool follow_last_link = false;  // Otherwise a final symbolic link is itself the answer.
  std::optional<Fid> start = {};  // Instead of the cluster's root.
  bool want_attr = false;

  // Either of these takes the place of the current identity, in every step of the walk.
  std::optional<std::string_view> user_name = {};
  const CredentialsMsg* creds = nullptr;

  bool is_table = false;            // Only logged.
  bool skip_cache = false;          // Reads no cache, but still fills them.
  bool abort_at_s3_bucket = false;  // Ends with kErrS3Bucket at a bucket; reads no cache.

  PathWalkPlusResponse* last_reply = nullptr;  // Gets the last reply, if there is one.
};

// Where a server found a path to break off.
struct MissingNames {
  Fid directory;                   // The deepest that exists.
  std::vector<std::string> names;  // What would have to be made below it.
};

struct [[nodiscard]] WalkResult {
  bool ok() const { return status.ok(); }

  // Whether the failure may come of starting at a directory that is no longer there.
  bool SuggestsStaleStart() const;

  Status status = {};
  Fid fid = {};               // With success; with kErrS3Bucket, the bucket.
  VorClntFileAttr attr = {};  // With success, if wanted.
  bool from_cache = false;    // The attributes were fetched for a file id that a cache gave.

  // The walk met a symbolic link, so the path is no name to remember the file by.
  bool met_symlink = false;

  // With kErrCrossCluster the path to resolve on the other cluster; with kErrS3Bucket the path
  // below the bucket.
  std::string trail_path = {};

  std::optional<MissingNames> missing = {};  // With some ENOENT.
};

// For VORN_TRY.
inline Status StatusOf(const WalkResult& result) { return result.status; }

// Turns paths into file ids, by the caches as far as they know and by the file servers for the
// rest, across symbolic links, volume links and containers. Thread-safe; waits.
class PathWalker : public ClientAttachment {
 public:
  explicit PathWalker(VorClient& client) : client_(client) {}

  // "" and "/" name the start itself. ELOOP at the 32nd symbolic link or volume link; EINVAL for a
  // link that climbs more than one level above the root; ENAMETOOLONG for a target of 1024 bytes.
  WalkResult PathWalk(std::string_view path, const WalkOptions& options = {});

  // The same under its everyday name and log line.
  WalkResult LookupFid(std::string_view path, const WalkOptions& options = {});

  // Looks up what stands before the last slash. A trail path to another cluster has the last name
  // put back.
  WalkResult LookupParent(std::string_view path, const WalkOptions& options = {});

 private:
  WalkResult WalkAs(uint32_t uid, std::string_view path, const WalkOptions& options);

  // Nothing if what the caches said has proved out of date.
  std::optional<WalkResult> WalkByCaches(uint32_t uid, std::string_view path,
                                         const WalkOptions& options);
  std::optional<WalkResult> WithAttributes(WalkResult cached, const WalkOptions& options);
  Result<Fid> StartOf(const WalkOptions& options);

  VorClient& client_;
};

}  // namespace vorn::fs
