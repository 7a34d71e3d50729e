#include "api/jni/fs/kv_namespace.h"

#include <atomic>
#include <string>

#include "base/status_codes.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "dispatch/mutex.h"
#include "file/inode/attributes.h"
#include "file/inode/inode.h"
#include "file/inode/inode_tab.h"
#include "file/names/cached_paths.h"
#include "file/names/close.h"
#include "file/names/directory_maker.h"
#include "file/names/file_creator.h"
#include "file/names/file_opener.h"
#include "file/names/path_text.h"
#include "file/names/path_walker.h"
#include "file/names/removal.h"
#include "file/names/renames.h"
#include "file/paths/door_path.h"
#include "proto/common.pb.h"
#include "vorn/file_attr.h"

namespace vorn::fs::jni {
namespace {

Mutex g_rootMutex;
std::atomic<uint32_t> g_kvRootCid = 0;  // Written once, under g_rootMutex.

}  // namespace

std::optional<Fid> KvRoot() {
  const uint32_t cid = g_kvRootCid.load(std::memory_order_acquire);
  if (cid == 0) return std::nullopt;
  return Fid::VolumeRoot(cid);
}

bool SetKvRootOnce(uint32_t cid, bool root_was_unset) {
  if (!root_was_unset) return true;
  const MutexLock lock(g_rootMutex);
  const uint32_t current = g_kvRootCid.load(std::memory_order_relaxed);
  if (current == 0) {
    g_kvRootCid.store(cid, std::memory_order_release);
    return true;
  }
  return current == cid;
}

Result<Fid> KvNamespace::LookupFid(std::string_view path, bool want_attr, VorClntFileAttr* attr) {
  const WalkResult found =
      client_.Attached<PathWalker>().LookupFid(path, {.start = root_, .want_attr = want_attr});
  if (!found.ok()) return found.status;
  if (attr != nullptr) *attr = found.attr;
  return found.fid;
}

void KvNamespace::Forget(std::string_view path) {
  client_.Attached<CachedPaths>().DeletePathFromCache(path, root_);
}

Status KvNamespace::Create(std::string_view path, uint32_t mode, uint32_t key_type) {
  const ParentAndName split = SplitLastName(path);
  VORN_DEBUG(JniCommon, "parent = %s child string = %s", std::string(split.parent).c_str(),
             std::string(split.name).c_str());
  if (split.name.empty()) return Status(EINVAL);
  const Result<Fid> parent = client_.Attached<DirectoryMaker>().TraverseAndCreateDirs(
      split.parent, std::nullopt,
      {.directory = {.mode = mode}, .create_parents = true, .start = root_});
  if (!parent.ok()) {
    VORN_ERROR(JniCommon, "create failed for file %s, parent mkdir error %lld",
               std::string(path).c_str(), parent.code());
    return parent.status();
  }
  Fid store;
  return client_.Attached<FileCreator>().CreateKvStore(*parent, split.name,
                                                       {.mode = mode, .keytype = key_type}, &store);
}

Status KvNamespace::CreateDirs(std::string_view path, uint32_t mode) {
  VORN_DEBUG(JniCommon, "dir = %s ", std::string(path).c_str());
  const Result<Fid> made = client_.Attached<DirectoryMaker>().TraverseAndCreateDirs(
      path, std::nullopt, {.directory = {.mode = mode}, .create_parents = true, .start = root_});
  if (!made.ok()) {
    VORN_ERROR(JniCommon, "create failed for file %s, mkdir error %lld", std::string(path).c_str(),
               made.code());
  }
  return made.status();
}

Result<Fid> KvNamespace::Lookup(std::string_view path) {
  VORN_ASSIGN(InodeRef store, client_.Attached<FileOpener>().Open(path, {.start = root_}));
  const Fid fid = store->fid();
  Close(std::move(store), /*flush=*/true).IgnoreError();
  return fid;
}

Status KvNamespace::Remove(std::string_view path) {
  const std::string shown(path);
  const ParentAndName split = SplitLastName(path);
  if (split.name.empty()) return Status(EINVAL);
  StaleRetry parentRetry;
  StaleRetry attrRetry;
  while (true) {
    const Result<Fid> parent = LookupFid(split.parent);
    if (!parent.ok()) {
      VORN_DEBUG(JniCommon, "remove: File %s, LookupFid rpc error = %lld", shown.c_str(),
                 parent.code());
      return parent.status();
    }

    const WalkResult entry =
        client_.Attached<PathWalker>().LookupFid(split.name, {.start = *parent, .want_attr = true});
    if (!entry.ok()) {
      if (parentRetry.Allows(entry.status)) {
        Forget(path);
        Forget(split.parent);
        continue;
      }
      VORN_DEBUG(JniCommon, "remove: File %s, LookupFid rpc error = %s(%lld)", shown.c_str(),
                 entry.status);
      return entry.status;
    }
    VorClntFileAttr attr = entry.attr;
    if (attr.type == FileType{}) {
      const Status fetched = client_.Attached<Attributes>().GetAttr(entry.fid, &attr);
      if (attrRetry.Allows(fetched)) {
        Forget(path);
        continue;
      }
      if (!fetched.ok()) {
        VORN_ERROR(JniCommon, "remove failed for file %s, Getattr rpc error, %s(%lld)",
                   shown.c_str(), fetched);
        return fetched;
      }
    }
    if (attr.type != FTKvstore) {
      VORN_ERROR(JniCommon, "remove failed for file %s, it is not a kvstore.", shown.c_str());
      return Status(EINVAL);
    }

    VORN_DEBUG(JniCommon, "remove: File %s", shown.c_str());
    const Status status = Removal(client_).Unlink(*parent, split.name);
    if (status.ok()) {
      CachedPaths& caches = client_.Attached<CachedPaths>();
      caches.RemovePathFromDirentCache(root_, path);
      caches.PurgePath(path);
    } else {
      VORN_ERROR(JniCommon, "remove: File %s, rpc error, %s(%lld)", shown.c_str(), status);
    }
    client_.Attached<InodeTab>().Invalidate(*parent, /*force=*/false);
    return status;
  }
}

Result<KvNamespace::Target> KvNamespace::DestinationOf(std::string_view destination,
                                                       std::string_view source_name) {
  VorClntFileAttr attr;
  const Result<Fid> itself = LookupFid(destination, /*want_attr=*/true, &attr);
  if (itself.ok() && attr.type == FTDirectory) return Target{*itself, source_name, true};

  const ParentAndName split = SplitLastName(destination);
  const Result<Fid> parent = LookupFid(split.parent);
  if (!parent.ok()) {
    VORN_TRACE(JniCommon, LookupFailureLevel(parent.status()),
               "rename: File %s, LookupFid rpc error = %lld", std::string(destination).c_str(),
               parent.code());
    return parent.status();
  }
  return Target{*parent, split.name, false};
}

Status KvNamespace::Rename(std::string_view source, std::string_view destination) {
  const ParentAndName from = SplitLastName(source);
  if (from.name.empty()) return Status(EINVAL);
  RenameTrail trail;
  StaleRetry retry;
  while (true) {
    const Status status = RenameOnce(source, destination, from, &trail);
    if (status.ok()) return status;
    if (!trail.sent) return Landed(source, trail) ? Status::Ok() : status;
    if (!retry.Allows(status)) {
      VORN_DEBUG(JniCommon, "rename: file %s, errno %lld", std::string(source).c_str(),
                 status.code());
      return Landed(source, trail) ? Status::Ok() : status;
    }
    Forget(source);
    trail.remembered = status;
  }
}

Status KvNamespace::RenameOnce(std::string_view source, std::string_view destination,
                               const ParentAndName& from, RenameTrail* trail) {
  trail->sent = false;
  const std::string shownSource(source);
  const Result<Fid> sourceParent = LookupFid(from.parent);
  if (!sourceParent.ok()) {
    VORN_DEBUG(JniCommon, "rename: File %s, LookupFid rpc error = %lld", shownSource.c_str(),
               sourceParent.code());
    return sourceParent.status();
  }
  const Result<Target> to = DestinationOf(destination, from.name);
  if (!to.ok()) return to.status();
  trail->new_path =
      to->into_directory ? JoinPath(destination, from.name) : std::string(destination);
  if (const Result<Fid> found = LookupFid(source); found.ok()) trail->source = *found;
  VORN_DEBUG(JniCommon,
             "rename: src %s, dst %s, srcParnetFid %llu.%llu.%llu, dstParentFid "
             "%llu.%llu.%llu, targetFid %llu.%llu.%llu",
             shownSource.c_str(), std::string(destination).c_str(), *sourceParent, to->parent,
             trail->source);

  trail->sent = true;
  const Status status = Renames(client_).Rename(*sourceParent, to->parent, from.name, to->name);
  if (status.ok()) {
    CachedPaths& caches = client_.Attached<CachedPaths>();
    for (const std::string_view path : {source, destination}) {
      caches.RemovePathFromDirentCache(root_, path);
      caches.PurgePath(path);
    }
  }
  return status;
}

bool KvNamespace::Landed(std::string_view source, const RenameTrail& trail) {
  if (!MayBeStale(trail.remembered) || trail.new_path.empty() || trail.source.cid == 0)
    return false;
  CachedPaths& caches = client_.Attached<CachedPaths>();
  for (const std::string_view path : {source, std::string_view(trail.new_path)}) {
    Forget(path);
    caches.PurgePath(path);
  }
  if (LookupFid(trail.new_path).value_or(Fid{}) != trail.source) return false;
  VORN_DEBUG(JniCommon,
             "rename: The rename RPC returned error code %i but the target  FID %llu.%llu.%llu "
             "resolves to the destination path,  rename was successful",
             trail.remembered.code(), trail.source);
  return true;
}

}  // namespace vorn::fs::jni
