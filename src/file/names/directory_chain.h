/*
 * Holds the state of one attempt to create a chain of directories: parent, child and options are
 * borrowed, and Make passes Directory values from the lookup to the creating steps.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "file/names/directory_maker.h"
#include "file/names/path_walker.h"

namespace vorn::fs {

class CachedPaths;

// One call of DirectoryMaker::TraverseAndCreateDirs. The arguments must outlive it.
class DirectoryChain {
 public:
  DirectoryChain(VorClient& client, std::string_view parent_path,
                 std::optional<std::string_view> child, const ChainOptions& options);

  Result<Fid> Make();

 private:
  struct Directory {
    Fid fid;
    std::optional<std::string> path;  // From the root, if it may be cached by that.
  };

  std::optional<Directory> FindCachedParent();
  Result<Directory> FindOrMakeParent();
  // Goes from the last directory that exists down through the missing names and returns the lowest
  // one made.
  Result<Directory> MakeMissing(const MissingNames& missing, bool cacheable);
  // Without a child, the parent's own fid is the result.
  Result<Fid> MakeChild(const Directory& parent);
  Result<Directory> MakeIn(const Directory& parent, std::string_view name,
                           const MkdirOptions& options);
  void Remember(const Directory& directory);
  void SetTrailPath(std::string trail_path) const;

  VorClient& client_;
  CachedPaths& cache_;
  const std::string_view parent_path_;
  const std::optional<std::string_view> child_;
  const ChainOptions& options_;
};

}  // namespace vorn::fs
