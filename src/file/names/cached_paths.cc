/*
 * Answers path lookups from two caches attached to the client, and drops entries when names
 * change. caches_.fids maps whole paths to file ids, while caches_.dirents maps a parent id and a
 * name to a child, so a walk can start at any directory and get part of the way. Both keep entries
 * per user, and the caller's uid fills in when none is given. Removing a path clears it from both
 * caches unless it comes with a start of its own.
 */
#include "file/names/cached_paths.h"

#include <algorithm>

#include "base/trace.h"
#include "client/vor_client.h"
#include "file/names/path_text.h"
#include "file/names/roots.h"
#include "proto/common.pb.h"

namespace vorn::fs {
namespace {

// What these lead to changes with a rename that names neither.
bool IsDot(std::string_view name) { return name == "." || name == ".."; }

std::string_view WithoutLeadingSlashes(std::string_view path) {
  // For a path of slashes alone the search gives npos, which min turns into the size, so the
  // result is empty and substr stays in range.
  return path.substr(std::min(path.find_first_not_of('/'), path.size()));
}

// What stands before the last run of slashes, if that is worth an entry.
std::optional<std::string_view> DirectoryPart(std::string_view path) {
  const std::string_view parent = SplitLastName(path).parent;
  const size_t last = parent.find_last_not_of('/');
  // "/usr//f" gives "/usr". "/f" has no directory name, and "a/f" has just one byte, at index 0,
  // so neither gets an entry.
  if (last == parent.npos || last == 0) return std::nullopt;
  return parent.substr(0, last + 1);
}

}  // namespace

LinkType LinkTypeOf(int file_type) {
  if (file_type == FTSymlink) return LinkType::kSymlink;
  return file_type == FTVolLink ? LinkType::kVolumeLink : LinkType::kOrdinary;
}

CachedPaths::CachedPaths(VorClient& client)
    : client_(client), caches_(client.Attached<NameCaches>()) {}

std::optional<Fid> CachedPaths::GetFidFromCache(std::string_view path, Uid uid) {
  // Lookup, insertion and removal trim the path alike, or they would miss each other's entries.
  return caches_.fids.GetFidFromCache(WithoutFinalSlash(path), UidOrCaller(uid));
}

std::optional<Fid> CachedPaths::GetFidFromCache(std::string_view path, std::string_view user_name) {
  const Result<uint32_t> uid = client_.credentials().GetCallerUid(user_name);
  // A user name that yields no uid ends as a plain miss, after a log line.
  if (uid.ok()) return GetFidFromCache(path, *uid);
  VORN_ERROR(Client, "GetFidFromCache failed for path %s startfid %llu.%llu.%llu error %lld", path,
             Fid(), uid.code());
  return std::nullopt;
}

void CachedPaths::CreateFidCacheEntry(std::string_view path, const Fid& fid, Uid uid) {
  caches_.fids.CreateFidCacheEntry(WithoutFinalSlash(path), fid, UidOrCaller(uid));
}

void CachedPaths::InsertParentFidCache(std::string_view path, const Fid& parent, Uid uid) {
  const std::optional<std::string_view> directory = DirectoryPart(path);
  // Switching off the directory-entry cache also stops these parent entries, although they live in
  // the file-id cache.
  if (!directory || client_.dirent_cache_disabled()) return;
  VORN_DEBUG(Client, "InsertParentFidCache: path %s pfid %llu.%llu.%llu", *directory, parent);
  CreateFidCacheEntry(*directory, parent, uid);
}

void CachedPaths::RemoveParentFidCache(std::string_view path) {
  const std::optional<std::string_view> directory = DirectoryPart(path);
  if (!directory || client_.dirent_cache_disabled()) return;
  VORN_DEBUG(Client, "DeleteParentFidCache: path %s", *directory);
  DeletePathFromCache(*directory);
}

std::optional<LookupCache::Progress> CachedPaths::LookupDirentCache(const Fid& start,
                                                                    std::string_view path,
                                                                    Uid uid) {
  path = WithoutLeadingSlashes(path);
  if (path.empty()) return std::nullopt;
  const auto progress = caches_.dirents.LookupPath(start, path, UidOrCaller(uid));
  VORN_DEBUG(Client,
             "LookupDirentCache: pfid %llu.%llu.%llu returnfid %llu.%llu.%llu found %u leftover %s",
             start, progress ? progress->fid : Fid(), progress.has_value(),
             progress ? progress->leftover : path);
  return progress;
}

void CachedPaths::UpdateDirentCache(const Fid& parent, std::string_view name, const Fid& target,
                                    LinkType link_type, Uid uid) {
  if (IsDot(name)) return;
  VORN_DEBUG(Client, "UpdateDirentCache: pfid %llu.%llu.%llu tfid %llu.%llu.%llu cname %s", parent,
             target, name);
  // The child of a volume link is already the volume's root here, which follow_vol_link records;
  // InsertDirent stores the link's own id and does not set the flag.
  caches_.dirents.Insert(parent, name,
                         {.child = target,
                          .link_type = link_type,
                          .follow_vol_link = link_type == LinkType::kVolumeLink,
                          .uid = UidOrCaller(uid)});
}

void CachedPaths::InsertDirent(const Fid& parent, std::string_view name, const Fid& child,
                               int file_type, Uid uid) {
  if (IsDot(name)) return;
  caches_.dirents.Insert(
      parent, name, {.child = child, .link_type = LinkTypeOf(file_type), .uid = UidOrCaller(uid)});
}

void CachedPaths::DeletePathFromCache(std::string_view path, std::optional<Fid> start) {
  // With a start the path is relative to it, and the file-id cache holds only whole paths from the
  // root.
  if (!start) caches_.fids.DeleteFidCacheEntry(WithoutFinalSlash(path));
  RemovePathFromDirentCache(start, path);
}

void CachedPaths::RemovePathFromDirentCache(std::optional<Fid> start, std::string_view path) {
  path = WithoutLeadingSlashes(path);
  // Checked before the root is asked for, since that may wait.
  if (path.empty() || client_.dirent_cache_disabled()) return;
  const Result<Fid> from = start ? *start : client_.Attached<Roots>().GetRootFid();
  if (from.ok()) caches_.dirents.RemovePath(*from, path);
}

void CachedPaths::PurgePath(std::string_view path) {
  RemovePathFromDirentCache(std::nullopt, path);
  // Purging "/a/b" drops "/a/b/c" but also "/a/bc", which then has to be looked up again.
  caches_.fids.PurgeFidCacheEntries({WithoutFinalSlash(path)});
}

uint32_t CachedPaths::UidOrCaller(Uid uid) const {
  // A given uid of 0 is used as it stands; only an absent one falls back to the caller.
  return uid ? *uid : client_.credentials().CallerUid();
}

}  // namespace vorn::fs
