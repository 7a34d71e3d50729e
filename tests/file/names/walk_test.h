#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "file/inode/inode_tab.h"
#include "file/names/cached_paths.h"
#include "file/names/path_walker.h"
#include "support/cluster_test.h"

namespace vorn::test {

class WalkTest : public ClusterTest {
 protected:
  using ClusterTest::ClusterTest;

  fs::PathWalker& walker() { return client().Attached<fs::PathWalker>(); }
  fs::CachedPaths& cache() { return client().Attached<fs::CachedPaths>(); }
  fs::InodeTab& inodes() { return client().Attached<fs::InodeTab>(); }

  fs::Fid FidOf(std::string_view path) { return files().Find(path).value(); }

  // Follows a final link.
  fs::Result<fs::Fid> Resolve(std::string_view path, std::optional<fs::Fid> start = {}) {
    const fs::WalkResult found =
        walker().LookupFid(path, {.follow_last_link = true, .start = start});
    VORN_TRY(found);
    return found.fid;
  }

  void ExpireNameCaches() { clock_.Advance(fs::Millis(fs::LookupCache::kLifetimeMs)); }

  // The components of each walk request since the last call, joined by slashes.
  std::vector<std::string> TakeWalks();

  static standin::Match Walks();

  static fs::Identity User(uint32_t uid) {
    return fs::Identity({.uid = uid, .egid = uid + 1, .gids = {uid + 1}});
  }
};

}  // namespace vorn::test
