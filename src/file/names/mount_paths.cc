/*
 * Builds a file's path from its end to its beginning, one volume at a time. GetMountPath tries the
 * path cache, and on a miss ClimbToRoot asks a file server for the path inside the current volume,
 * then MountOf for the directory where that volume is mounted, and repeats from there until it
 * reaches the root volume. MountOf has a cache of its own, keyed by volume, so files in the same
 * volume can share the answer. NewFidPath fills the same path cache with paths that the caller
 * already knows.
 */
#include "file/names/mount_paths.h"

#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "cldb/volume_queries.h"
#include "client/vor_client.h"
#include "file/names/path_text.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

// Bounds the climb, which would otherwise never end if mounts led back to each other.
constexpr int kMaxVolumesOnPath = 31;

}  // namespace

MountPaths::MountPaths(VorClient& client)
    : client_(client), caches_(client.Attached<NameCaches>()) {}

Result<std::optional<std::string>> MountPaths::GetMountPath(const Fid& fid,
                                                            const MountPathOptions& options) {
  CredentialsMsg creds;
  // Comes before the cache, so an identity without credentials fails even where the path is
  // cached. The same credentials then serve every request of the climb.
  VORN_TRY(client_.credentials().AddCredentials(&creds, {.user_name = options.user_name}));
  if (options.use_cache) {
    if (std::optional<std::string> cached = caches_.paths.GetPathFromCache(fid)) {
      VORN_DEBUG(Client, "GetMountPathCached hit: Fid: %llu.%llu.%llureturns Mount Path: %s ", fid,
                 *cached);
      return cached;
    }
    VORN_DEBUG(Client, "GetMountPathCached miss: Fid: %llu.%llu.%llu", fid);
  }
  // Setting `cache_only` without `use_cache` finds nothing, because the cache is read only in the
  // branch above.
  if (options.cache_only) {
    VORN_DEBUG(Client, "GetMountPath: Skipping FS call for Fid: %llu.%llu.%llu", fid);
    return std::nullopt;
  }

  VORN_ASSIGN(std::string path, ClimbToRoot(fid, creds, options.use_cache));
  // Only the path of the requested file is stored here. MountOf has already stored the mounts met
  // on the way, and the directories between them get no entry.
  if (options.use_cache) {
    VORN_DEBUG(Client, "GetMountPathCached Insert: Fid: %llu.%llu.%llureturns Mount Path: %s ", fid,
               path);
    caches_.paths.CreatePathCacheEntry(fid, path);
  }
  return path;
}

// A file server knows a path only within its volume, and the CLDB where that volume is mounted.
Result<std::string> MountPaths::ClimbToRoot(const Fid& fid, const CredentialsMsg& creds,
                                            bool use_cache) {
  GetPathForFidRequest request;
  *request.mutable_creds() = creds;
  GetPathForFidResponse reply;
  std::string path;
  Fid current = fid;
  for (int volumes = 0; volumes < kMaxVolumesOnPath; ++volumes) {
    VORN_DEBUG(Client, "GetMountPath cid %llu cnum %lld uniq %lld fid = %llu.%llu.%llu",
               current.cid, current.cinum, current.uniq, fid);
    // The request is reused from one volume to the next, and the node is the only field that
    // changes.
    current.CopyTo(request.mutable_node());
    const Status status =
        client_.Call(GetPathForFidProc, current, request, &reply,
                     {.label = "GetPathForFidProc",
                      .line = VORN_REQUEST_LINE("GetPathForFidProc fid %llu.%llu.%llu", current)});
    VORN_DEBUG(Client, "MakeRpcCall returns: %lld", status.code());
    VORN_TRY(status);

    // Each part goes in front of what is known so far. If the file is "/b/f" in its volume and the
    // mount directory is "/a" in the next, the path grows from "/b/f" to "/a/b/f". The length is
    // tested each round, so an overlong path stops the climb early.
    path.insert(0, reply.path());
    if (path.size() >= kMaxPathBytes) {
      VORN_ERROR(Client, "mount path longer than %lld characters", kMaxPathBytes);
      return Status(ENAMETOOLONG);
    }
    VORN_ASSIGN(const VolumeCache::Mount mount, MountOf(reply.volid(), fid, path, use_cache));
    // In the root volume a path within the volume is already the path from the cluster's root.
    // Otherwise the mount directory, which lies in another volume, is the next file to ask about.
    if (mount.is_cluster_root) return path;
    current = mount.directory;
  }
  return Status(ELOOP);
}

// `inside` and `path_so_far` are only logged; the answer depends on the volume alone, which is why
// it can be cached by volume id.
Result<VolumeCache::Mount> MountPaths::MountOf(uint32_t volume_id, const Fid& inside,
                                               const std::string& path_so_far, bool use_cache) {
  if (use_cache) {
    if (const auto cached = caches_.volumes.GetMountPathFromCache(volume_id)) {
      VORN_DEBUG(Client,
                 "GetvolumeMountPathCache Hit: VolId: %lld fid = %llu.%llu.%llu IsClusterRoot%lld",
                 volume_id, cached->directory, cached->is_cluster_root);
      return *cached;
    }
    VORN_DEBUG(Client, "GetVolumeMountPathCache Miss: volId: %lld", volume_id);
  }

  VORN_DEBUG(Client, "Calling GetVolumeMountPoint: mntPath=%s, volid=%llu", path_so_far, volume_id);
  const Result<VolumeMountPoint> point = GetVolumeProp(client_.cid_cache().cldb(), volume_id);
  VORN_DEBUG(Client, "GetVolumeMountPoint returns: %lld", point.code());
  if (!point.ok()) {
    VORN_ERROR(Client, "could not get mount-point of volid %llu, status %lld fid %llu.%llu.%llu",
               volume_id, point.code(), inside);
    return point.status();
  }
  // A failed query has returned by now, so errors are not cached and the next call asks again.
  if (use_cache) {
    VORN_DEBUG(Client,
               "GetvolumeMountPathCache Insert: VolId: %lld fid = %llu.%llu.%llu IsClusterRoot%lld",
               volume_id, point->mount_dir, point->is_root_volume);
    caches_.volumes.CreateVolumeCacheEntry(volume_id, point->mount_dir, point->volume_name,
                                           point->is_root_volume);
  }
  return VolumeCache::Mount{point->mount_dir, point->is_root_volume};
}

void MountPaths::NewFidPath(const Fid& fid, std::string_view path, bool force_update) {
  VORN_DEBUG(Client, "NewFidPath: Fid: %llu.%llu.%llu, forceUpdate: %d, input path: %s", fid,
             force_update, path);
  // With `force_update` the cache is not even read. Otherwise a cached path wins, even if it
  // differs from `path`, and the two branches that do not return share the insert below.
  if (force_update) {
    VORN_DEBUG(Client, "NewFidPath: Fid: %llu.%llu.%llu, adding-to/updating cache", fid);
  } else if (const std::optional<std::string> cached = caches_.paths.GetPathFromCache(fid)) {
    VORN_DEBUG(Client,
               "NewFidPath: Fid: %llu.%llu.%llu, fid present in path cache, not updating cache. "
               "cache path: %s",
               fid, *cached);
    return;
  } else {
    VORN_DEBUG(Client,
               "NewFidPath: Fid: %llu.%llu.%llu, fid not present in path cache, adding to cache",
               fid);
  }
  caches_.paths.CreatePathCacheEntry(fid, path);
  VORN_DEBUG(Client, "NewFidPath: Fid: %llu.%llu.%llu, cache updated", fid);
}

}  // namespace vorn::fs
