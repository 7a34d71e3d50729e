#include "file/names/file_opener.h"

#include "base/status_codes.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/inode/inode_tab.h"
#include "file/names/cached_paths.h"
#include "file/names/path_text.h"
#include "file/names/path_walker.h"
#include "proto/common.pb.h"

namespace vorn::fs {
namespace {

const char* TypeName(FileType type) {
  switch (type) {
    case FTRegular:
      return "regular file";
    case FTDirectory:
      return "directory";
    case FTSymlink:
      return "symbolic link";
    case FTVolLink:
      return "volume link";
    case FTKvstore:
      return "kvstore file";
    default:
      return "unknown";
  }
}

bool CountsAsFile(const VorClntFileAttr& attr) { return attr.IsRegular() || attr.IsSymlink(); }

}  // namespace

Result<InodeRef> FileOpener::Open(std::string_view path, const OpenOptions& options) {
  VORN_DEBUG(Client, ">Open: file %s", path);
  WalkResult found = FindWithAttributes(path, options.start);
  if (found.status == kErrCrossCluster && options.trail_path != nullptr) {
    *options.trail_path = std::move(found.trail_path);
  }
  VORN_TRY(found);

  if (options.file_only && !CountsAsFile(found.attr)) {
    VORN_ERROR(Client, "Open failed for file %s, attempt to open a %s", path,
               TypeName(found.attr.type));
    return Status(EINVAL);
  }
  VORN_ASSIGN(InodeRef inode, OpenInode(found.fid, found.attr, /*update_on_hit=*/true));
  inode->set_name(path);
  VORN_DEBUG(Client, "<Open: File %s, chunksize %llu, allocated inode %p", path,
             found.attr.chunkSize, inode.get());
  return inode;
}

Result<InodeRef> FileOpener::Open(const Fid& fid, bool file_only) {
  VORN_DEBUG(Client, ">Open: file %llu.%llu.%llu", fid);
  VorClntFileAttr attr;
  const Status status = client_.Attached<Attributes>().GetAttr(fid, &attr, {.force_server = true});
  if (!status.ok()) {
    VORN_DEBUG(Client, "GetAttr failed error %s(%lld) when trying to open file %llu.%llu.%llu",
               status, fid);
    return status;
  }

  if (file_only && !CountsAsFile(attr)) {
    VORN_ERROR(Client, "Open failed for file %llu.%llu.%llu, attempt to open a %s", fid,
               TypeName(attr.type));
    return Status(EINVAL);
  }

  // The attributes' id has the uniquifier that the caller may have left out.
  VORN_ASSIGN(InodeRef inode, OpenInode(attr.fid, attr, /*update_on_hit=*/true));
  inode->set_name(attr.fid.ToString());
  VORN_DEBUG(Client, "<Open: File %llu.%llu.%llu, chunksize %llu, allocated inode %p", attr.fid,
             attr.chunkSize, inode.get());
  return inode;
}

Result<InodeRef> FileOpener::OpenFid(const Fid& parent, std::string_view name, Servers servers) {
  VORN_DEBUG(Client, ">OpenFid: file %s, pfid %llu.%llu.%llu, numIps %lld", name, parent,
             servers.size());
  AddIpsToCache(parent.cid, servers, "OpenFid");

  WalkResult found =
      client_.Attached<PathWalker>().LookupFid(name, {.start = parent, .want_attr = true});
  if (!found.ok()) {
    VORN_TRACE(Client, LookupFailureLevel(found.status),
               "OpenFid failed for file %s, LookupFid error %s(%lld)", name, found.status);
    return found.status;
  }
  if (const Status status = CompleteAttributes(&found); !status.ok()) {
    VORN_ERROR(Client, "OpenFid failed for file %s, Gettatr failed error %s(%lld)", name, status);
    return status;
  }
  if (!found.attr.IsRegular()) {
    VORN_ERROR(Client, "OpenFid failed for file %s, attempt to open a %s", name,
               TypeName(found.attr.type));
    return Status(EINVAL);
  }

  VORN_ASSIGN(InodeRef inode, OpenInode(found.fid, found.attr, /*update_on_hit=*/true));
  VORN_DEBUG(Client, "<OpenFid: file %s, pfid %llu.%llu.%llu, allocated inode %p", name, parent,
             inode.get());
  return inode;
}

Result<InodeRef> FileOpener::OpenFidWithParams(const Fid& fid, Servers servers, uint64_t chunk_size,
                                               uint64_t file_size) {
  VORN_DEBUG(Client, ">OpenFid: Fid %llu.%llu.%llu, chunksize %llu, filesize %llu", fid, chunk_size,
             file_size);
  AddIpsToCache(fid.cid, servers, "OpenFidWithParams");

  const VorClntFileAttr attr = {
      .chunkSize = chunk_size, .fileSize = file_size, .type = FTRegular, .fid = fid};
  VORN_ASSIGN(InodeRef inode, OpenInode(fid, attr, /*update_on_hit=*/false));
  inode->set_directOpen();
  VORN_DEBUG(Client,
             "<OpenFid: Fid %llu.%llu.%llu, chunksize %llu,filesize %llu, allocated inode %p", fid,
             chunk_size, file_size, inode.get());
  return inode;
}

void FileOpener::AddIpsToCache(uint32_t cid, Servers servers, const char* who) {
  if (servers.empty()) return;
  client_.cid_cache().containers().AddEntriesForCid(cid, servers, /*use_master=*/false, who);
}

WalkResult FileOpener::FindWithAttributes(std::string_view path, const std::optional<Fid>& start) {
  for (bool first_pass = true;; first_pass = false) {
    WalkResult found = Find(path, start);
    if (!found.ok()) {
      VORN_TRACE(Client, LookupFailureLevel(found.status),
                 "Open failed for file %s, LookupFid error %s(%lld)", path, found.status);
      return found;
    }

    if (!found.attr.valid) VORN_DEBUG(Client, ">Open: getattr for file %s", path);
    found.status = CompleteAttributes(&found);
    if (found.ok()) return found;

    client_.Attached<CachedPaths>().DeletePathFromCache(path, start);
    if (first_pass && (found.status == ENOENT || found.status == ESTALE)) continue;
    VORN_ERROR(Client, "Open failed for file %s, GetAttr failed error %s(%lld)", path,
               found.status);
    return found;
  }
}

WalkResult FileOpener::Find(std::string_view path, const std::optional<Fid>& start) {
  if (!start && !client_.Attached<CachedPaths>().GetFidFromCache(path)) {
    VORN_DEBUG(Client, ">Open: file %s not found in cache", path);
    if (std::optional<WalkResult> found = FindBelowCachedParent(path)) return *std::move(found);
  }
  return client_.Attached<PathWalker>().LookupFid(
      path, {.follow_last_link = true, .start = start, .want_attr = true});
}

std::optional<WalkResult> FileOpener::FindBelowCachedParent(std::string_view path) {
  if (path.find('/') == path.npos) return std::nullopt;
  CachedPaths& cache = client_.Attached<CachedPaths>();
  const auto [parent_path, name] = SplitLastName(path);
  const std::optional<Fid> parent = cache.GetFidFromCache(parent_path);
  if (!parent) {
    VORN_DEBUG(Client, ">Open: parent dir %s not found in cache", parent_path);
    return std::nullopt;
  }

  WalkResult found = client_.Attached<PathWalker>().LookupFid(
      name, {.follow_last_link = true, .start = parent, .want_attr = true});
  if (found.SuggestsStaleStart()) {
    // Each use renews the parent's entry, so it would never expire by itself.
    VORN_DEBUG(Client, "Open failed for file %s, parent LookupFid error %s(%lld)", path,
               found.status);
    cache.DeletePathFromCache(parent_path);
    return std::nullopt;
  }
  if (found.ok() && !found.met_symlink) cache.CreateFidCacheEntry(path, found.fid);
  return found;
}

// The inode of a file that was opened on its caller's word has no attributes of a server's.
Status FileOpener::CompleteAttributes(WalkResult* found) {
  if (found->attr.valid) return Status::Ok();
  return client_.Attached<Attributes>().GetAttr(found->fid, &found->attr, {.force_server = true});
}

Result<InodeRef> FileOpener::OpenInode(const Fid& fid, const VorClntFileAttr& attr,
                                       bool update_on_hit) {
  return client_.Attached<InodeTab>().CreateOrUpdate(
      fid, attr, {.stamp_time = false, .update_on_hit = update_on_hit});
}

}  // namespace vorn::fs
