#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "file/names/path_walker.h"
#include "file/names/walk_cursor.h"

namespace vorn::fs {

class CachedPaths;
class PathWalkComponentResult;
class PathWalkPlusRequest;
class PathWalkPlusResponse;

// Whether a reply with this status has results to remember: all but an error and a bucket.
bool PathWalkStatusValid(int pstatus);

// Whether the reply has a result, none that was not asked for, and all if it claims to be done.
bool ResultsFitRequest(const PathWalkPlusRequest& request, const PathWalkPlusResponse& reply);

// One attempt at a path, name by name: by the directory-entry cache at the start and after each
// symbolic link, and otherwise by one request up to each link or container boundary.
class Walk {
 public:
  static constexpr int kMaxSymlinks = 31;
  static constexpr int kMaxVolumeLinks = 31;

  // `path` and `options` must outlive the walk.
  Walk(VorClient& client, uint32_t uid, const Fid& start, std::string_view path,
       const WalkOptions& options);
  ~Walk();

  // Call it once.
  WalkResult DoPathWalk();

  // Whether the result rests on a cached entry, which may be out of date.
  bool used_cache() const { return used_cache_; }

  // The cache gave the last name, so the result has no attributes.
  bool ended_in_cache() const { return ended_in_cache_; }

 private:
  enum class Next { kAskCache, kAskServer, kDone };

  // A volume that has just been entered by a remembered root.
  struct DoubtfulRoot {
    std::string volume;
    WalkCursor before;
    Fid link_directory;
    std::string link_name;
  };

  Status Run();
  Next AskCache();
  Result<Next> AskServer();
  Status AddCredentials();
  Status Send();
  Result<Next> ProcessReply();
  void TraceReply() const;
  void InsertDirentCache();

  Next OnDone();
  Result<Next> OnSymlink();
  Result<Next> OnVolumeLink();
  Result<Next> OnContainer();
  Status OnBucket();

  void TakeLastResultAsAnswer();
  bool RetryStaleVolume(const DoubtfulRoot& root);
  void NoteMissingNames();

  const PathWalkComponentResult& last_result() const;
  const std::string& last_name() const;

  struct Messages;

  VorClient& client_;
  CachedPaths& cache_;
  const uint32_t uid_;
  const std::string_view path_;
  const WalkOptions& options_;

  WalkCursor cursor_;
  const std::unique_ptr<Messages> messages_;
  PathWalkPlusRequest& request_;  // Both in messages_.
  PathWalkPlusResponse& reply_;
  WalkResult result_;

  int symlinks_ = 0;
  int volume_links_ = 0;  // Between the cursor's base and its position.
  bool used_cache_ = false;
  bool ended_in_cache_ = false;
  std::optional<VolLinkAttr> final_volume_link_;
  std::optional<DoubtfulRoot> doubtful_root_;
  std::set<std::string> retried_volumes_;
};

}  // namespace vorn::fs
