/*
 * Finds a parent directory by path, or makes what is missing of it, and then makes the child in
 * it. Make takes the parent from the file-id cache if it can and from a path walk otherwise, and
 * goes back to the walk once if the child's creation finds the fid stale. Each directory travels
 * with its path from the root as long as that path may serve as a cache key; once the path is
 * dropped, nothing below it is cached either. Status kErrCrossCluster leaves with a trail path for
 * the caller to follow.
 */
#include "file/names/directory_chain.h"

#include <sys/stat.h>

#include "base/status_codes.h"
#include "base/strings.h"
#include "client/vor_client.h"
#include "file/names/cached_paths.h"
#include "file/names/path_text.h"

namespace vorn::fs {
namespace {

// Without these the chain could not go on below a directory that it has made.
constexpr uint32_t kOwnerWriteAndSearch = S_IWUSR | S_IXUSR;

// "/a/b/c" without 2 names gives the path of "a"; a count beyond the number of names removes them
// all instead of wrapping around.
std::string WithoutLastNames(std::string_view path, size_t count) {
  std::vector<std::string_view> names = Tokenize(path, "/");
  names.resize(names.size() - std::min(count, names.size()));
  return JoinPath("", Join(names, "/"));
}

// With the owner's check skipped, Mkdir names whatever it finds.
bool GivesDirectory(const MkdirResult& made) {
  if (made.status != EEXIST) return made.status.ok();
  return made.fid && (!made.attr.valid || made.attr.IsDirectory());
}

}  // namespace

DirectoryChain::DirectoryChain(VorClient& client, std::string_view parent_path,
                               std::optional<std::string_view> child, const ChainOptions& options)
    : client_(client),
      cache_(client.Attached<CachedPaths>()),
      parent_path_(parent_path),
      child_(child),
      options_(options) {}

Result<Fid> DirectoryChain::Make() {
  std::optional<Directory> parent = FindCachedParent();
  const bool was_cached = parent.has_value();
  if (!was_cached) {
    VORN_ASSIGN(parent, FindOrMakeParent());
  }

  // The walk may have been answered by a cache as well.
  const Result<Fid> child = MakeChild(*parent);
  // A remembered fid can outlive its directory. The second attempt's result is final, even if it
  // is ESTALE again, so this cannot loop.
  if (child.status() == ESTALE) {
    VORN_DEBUG(Client, ">TraverseAndCreateDirs:%s stale fid, doing lookup again", parent_path_);
    cache_.DeletePathFromCache(parent_path_, options_.start);
    VORN_ASSIGN(parent, FindOrMakeParent());
    return MakeChild(*parent);
  }

  // A failure means that there is a child to name here, since MakeChild without one just returns
  // the parent's fid.
  if (!child.ok() && was_cached) {
    VORN_ERROR(Client,
               "TraverseAndCreateDirs failed, could not create %s, error %s(%lld), "
               "parentFid %llu.%llu.%llu",
               *child_, child.status(), parent->fid);
  }
  return child;
}

std::optional<DirectoryChain::Directory> DirectoryChain::FindCachedParent() {
  // The cache is keyed by paths from the root, which a path from another start is not.
  if (options_.start) return std::nullopt;
  const std::optional<Fid> fid = cache_.GetFidFromCache(parent_path_);
  if (!fid) {
    VORN_DEBUG(Client, ">TraverseAndCreateDirs:%s path not found in fidcache", parent_path_);
    return std::nullopt;
  }
  VORN_DEBUG(Client, "TraverseAndCreateDirs: Path %s fid:%llu.%llu.%llu found in fidcache",
             parent_path_, *fid);
  return Directory{*fid, std::string(parent_path_)};
}

Result<DirectoryChain::Directory> DirectoryChain::FindOrMakeParent() {
  WalkResult walk = client_.Attached<PathWalker>().PathWalk(
      parent_path_, {.follow_last_link = true, .start = options_.start});
  const bool cacheable = !options_.start && !walk.met_symlink;
  // Missing names are handled before the status, so that a walk that fails for them can still be
  // completed.
  if (walk.missing && options_.create_parents) return MakeMissing(*walk.missing, cacheable);
  if (walk.status == kErrCrossCluster) SetTrailPath(std::move(walk.trail_path));
  VORN_TRY(walk);

  if (!cacheable) return Directory{walk.fid, std::nullopt};
  const Directory parent = {walk.fid, std::string(parent_path_)};
  Remember(parent);
  return parent;
}

Result<DirectoryChain::Directory> DirectoryChain::MakeMissing(const MissingNames& missing,
                                                              bool cacheable) {
  VORN_DEBUG(Client,
             "TraverseAndCreateDirs: Intermediate dirs don't exist for parentName %s, "
             "namesLeft %lld",
             parent_path_, missing.names.size());
  // A requested 0444 becomes 0744 for the intermediate directories; the child is made with the
  // untouched options.
  MkdirOptions options = options_.directory;
  options.mode |= kOwnerWriteAndSearch;
  options.bucket_dir = false;

  Directory current = {missing.directory, std::nullopt};
  // For "/a/b/c" with "b" and "c" missing this is the path of "a", and MakeIn extends it name by
  // name.
  if (cacheable) current.path = WithoutLastNames(parent_path_, missing.names.size());
  for (auto name = missing.names.begin(); name != missing.names.end(); ++name) {
    Result<Directory> made = MakeIn(current, *name, options);
    if (made.ok()) {
      current = *std::move(made);
      continue;
    }

    VORN_TRACE(Client, made.status() == EACCES ? TraceLevel::kDebug : TraceLevel::kError,
               "TraverseAndCreateDirs failed, could not create %s in Fid %llu.%llu.%llu", *name,
               current.fid);
    // The trail stands for the name that failed, so the names after it are appended: with "b" of
    // "b/c/d" leading to "/x", it becomes "/x/c/d". The child is not part of it.
    if (made.status() == kErrCrossCluster && options_.trail_path != nullptr) {
      while (++name != missing.names.end()) SetTrailPath(JoinPath(*options_.trail_path, *name));
    }
    return made.status();
  }
  return current;
}

Result<Fid> DirectoryChain::MakeChild(const Directory& parent) {
  if (!child_) return parent.fid;
  VORN_ASSIGN(const Directory child, MakeIn(parent, *child_, options_.directory));
  return child.fid;
}

Result<DirectoryChain::Directory> DirectoryChain::MakeIn(const Directory& parent,
                                                         std::string_view name,
                                                         const MkdirOptions& options) {
  VORN_DEBUG(Client, "TraverseAndCreateDirs: creating %s in Fid %llu.%llu.%llu", name, parent.fid);
  MkdirResult made = client_.Attached<DirectoryMaker>().Mkdir(parent.fid, name, options);
  if (made.status == kErrCrossCluster) SetTrailPath(std::move(made.trail_path));
  if (!GivesDirectory(made)) return made.status;

  Directory directory = {*made.fid, std::nullopt};
  // A symbolic link's own path is not kept, which also keeps everything made below it out of the
  // cache.
  if (parent.path && !made.attr.IsSymlink()) directory.path = JoinPath(*parent.path, name);
  Remember(directory);
  return directory;
}

void DirectoryChain::Remember(const Directory& directory) {
  if (!directory.path) return;
  VORN_DEBUG(Client, ">TraverseAndCreateDirs: adding entry %s-->%llu.%llu.%llu to fid cache",
             *directory.path, directory.fid);
  cache_.CreateFidCacheEntry(*directory.path, directory.fid);
}

void DirectoryChain::SetTrailPath(std::string trail_path) const {
  if (options_.trail_path != nullptr) *options_.trail_path = std::move(trail_path);
}

}  // namespace vorn::fs
