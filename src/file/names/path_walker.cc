#include "file/names/path_walker.h"

#include "base/status_codes.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/names/cached_paths.h"
#include "file/names/path_text.h"
#include "file/names/roots.h"
#include "file/names/walk.h"

namespace vorn::fs {

// An ENOENT that names nothing missing is about a container, as when a volume has been made anew.
bool WalkResult::SuggestsStaleStart() const {
  return status == ESTALE || status == ENOTDIR || (status == ENOENT && !missing);
}

WalkResult PathWalker::LookupFid(std::string_view path, const WalkOptions& options) {
  VORN_DEBUG(Client, "Lookupfid : start = %s, end = %s", path, nullptr);
  return PathWalk(path, options);
}

WalkResult PathWalker::LookupParent(std::string_view path, const WalkOptions& options) {
  const auto [parent, name] = SplitLastName(path);
  VORN_DEBUG(Client, "Lookupfid : start = %s, end = %s", path, path.substr(parent.size()));
  WalkResult result = PathWalk(parent, options);
  if (result.status == kErrCrossCluster) result.trail_path = JoinPath(result.trail_path, name);
  return result;
}

WalkResult PathWalker::PathWalk(std::string_view path, const WalkOptions& options) {
  const Fid logged_start = options.start.value_or(Fid());
  VORN_DEBUG(Client, "PathWalk: startFid %llu.%llu.%llu path %s", logged_start, path);

  Credentials& credentials = client_.credentials();
  if (options.creds != nullptr) {
    const ScopedIdentity identity(credentials.IdentityFor(options.creds));
    WalkOptions without_name = options;
    without_name.user_name.reset();
    return WalkAs(credentials.CallerUid(), path, without_name);
  }

  const Result<uint32_t> uid = credentials.GetCallerUid(options.user_name);
  if (!uid.ok()) {
    VORN_ERROR(Client,
               "PathWalk failed for path %s startfid %llu.%llu.%llu GetCallerUid error %lld", path,
               logged_start, uid.code());
    return {.status = uid.status()};
  }
  return WalkAs(*uid, path, options);
}

WalkResult PathWalker::WalkAs(uint32_t uid, std::string_view path, const WalkOptions& options) {
  // The caches cannot tell a bucket from a directory, and would lead through it.
  if (!options.skip_cache && !options.abort_at_s3_bucket) {
    if (auto result = WalkByCaches(uid, path, options)) return *std::move(result);
    client_.Attached<CachedPaths>().DeletePathFromCache(path, options.start);
  }

  const Result<Fid> start = StartOf(options);
  if (!start.ok()) return {.status = start.status()};
  WalkOptions by_servers = options;
  by_servers.skip_cache = true;
  return Walk(client_, uid, *start, path, by_servers).DoPathWalk();
}

std::optional<WalkResult> PathWalker::WalkByCaches(uint32_t uid, std::string_view path,
                                                   const WalkOptions& options) {
  if (!options.start) {
    if (const auto fid = client_.Attached<CachedPaths>().GetFidFromCache(path, uid)) {
      return WithAttributes({.fid = *fid}, options);
    }
  }

  const Result<Fid> start = StartOf(options);
  if (!start.ok()) return WalkResult{.status = start.status()};
  Walk walk(client_, uid, *start, path, options);
  WalkResult result = walk.DoPathWalk();
  if (walk.ended_in_cache()) return WithAttributes(std::move(result), options);
  if (walk.used_cache() && result.SuggestsStaleStart()) return std::nullopt;
  return result;
}

std::optional<WalkResult> PathWalker::WithAttributes(WalkResult cached,
                                                     const WalkOptions& options) {
  if (!options.want_attr) return cached;
  const GetAttrOptions fetch = {.user_name = options.user_name,
                                .soft_retry = options.creds != nullptr};
  if (!client_.Attached<Attributes>().GetAttr(cached.fid, &cached.attr, fetch).ok()) {
    return std::nullopt;
  }
  cached.attr.fid = cached.fid;
  cached.from_cache = true;
  return cached;
}

Result<Fid> PathWalker::StartOf(const WalkOptions& options) {
  if (options.start) return *options.start;
  return client_.Attached<Roots>().GetRootFid();
}

}  // namespace vorn::fs
