#include "file/names/renames.h"

#include <string>

#include "base/format.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "file/inode/attributes.h"
#include "file/inode/inode_tab.h"
#include "file/inode/name_caches.h"
#include "file/names/directory_maker.h"
#include "file/names/path_walker.h"
#include "proto/fileserver.pb.h"
#include "vorn/hidden_files.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxHiddenNameLength = 1023;
constexpr uint32_t kPhantomFilesDirMode = 01777;

}  // namespace

Status Renames::Rename(const Fid& src_parent, const Fid& dst_parent, std::string_view src_name,
                       std::string_view dst_name) {
  RenameRequest request;
  src_parent.CopyTo(request.mutable_srcparent());
  dst_parent.CopyTo(request.mutable_dstparent());
  request.mutable_srcname()->assign(src_name);
  request.mutable_dstname()->assign(dst_name);
  request.set_needattrs(true);
  VORN_ADD_CREDENTIALS(client_, request, "Rename: AddCreds err %s(%lld) for fid: %llu.%llu.%llu",
                       src_parent);
  RenameResponse reply;
  const Status status =
      client_.Call(RenameProc, InCallbackForm() ? src_parent : dst_parent, request, &reply,
                   {.label = "RenameProc",
                    .line = VORN_REQUEST_LINE(
                        "RenameProc srcFid %llu.%llu.%llu dstFid %llu.%llu.%llu src %s dst %s",
                        src_parent, dst_parent, src_name, dst_name),
                    .is_update = true});
  VORN_DEBUG(Client,
             "Rename: src %s, dst %s, srcFid %llu.%llu.%llu, dstFid %llu.%llu.%llu, err %llu",
             src_name, dst_name, src_parent, dst_parent, status.code());

  LookupCache& dirents = client_.Attached<NameCaches>().dirents;
  dirents.Remove(src_parent, src_name);
  dirents.Remove(dst_parent, dst_name);
  VORN_TRY(status);

  InodeTab& inodes = client_.Attached<InodeTab>();
  inodes.UpdateOrInvalidate(src_parent,
                            reply.has_postsrcparentattr() ? &reply.postsrcparentattr() : nullptr);
  inodes.UpdateOrInvalidate(dst_parent,
                            reply.has_postdstparentattr() ? &reply.postdstparentattr() : nullptr);
  if (client_.Attached<Attributes>().skipOwnerAccessCheck()) RenameOpenInode(dst_parent, dst_name);
  return Status::Ok();
}

void Renames::RenameOpenInode(const Fid& parent, std::string_view name) {
  const WalkResult moved = client_.Attached<PathWalker>().LookupFid(name, {.start = parent});
  if (moved.ok()) {
    client_.Attached<InodeTab>().RenameInInode(moved.fid, parent, name,
                                               /*only_if_referenced=*/true);
  } else {
    VORN_ERROR(Client, "Rename successful but lookup failed. Unable to set new name.");
  }
}

Status Renames::MakeHidden(const Fid& parent, std::string_view name) {
  if (name.empty()) return Status(EINVAL);
  return Rename(parent, parent, name, StrFormat(".fuse%s", name).substr(0, kMaxHiddenNameLength));
}

Status Renames::MakeHidden(const Fid& parent, const Fid& file, std::string_view name,
                           Fid* new_parent) {
  if (name.empty()) return Status(EINVAL);
  if (!GetPhantomFilesDirFid(file, new_parent).ok()) *new_parent = parent;

  const std::string hidden = StrFormat(".fuse%s.%d.%d", name, static_cast<int32_t>(file.cinum),
                                       static_cast<int32_t>(file.uniq));
  const Status status = Rename(parent, *new_parent, name, hidden.substr(0, kMaxHiddenNameLength));
  if (!status.ok() && InCallbackForm()) {
    VORN_ERROR(Client, "MakeHidden: Rename failed for %s in fid %llu.%llu.%llu, err %d", name,
               parent, status.code());
  }
  return status;
}

Status Renames::GetPhantomFilesDirFid(const Fid& in_volume, Fid* dir) {
  if (!usePhantomFilesDir) return Status(ENOTSUP);
  const Fid root = Fid::VolumeRoot(in_volume.cid);
  const WalkResult found =
      client_.Attached<PathWalker>().LookupFid(g_phantomFilesDirName, {.start = root});
  if (found.ok()) {
    *dir = found.fid;
    return Status::Ok();
  }
  const MkdirResult made = client_.Attached<DirectoryMaker>().Mkdir(root, g_phantomFilesDirName,
                                                                    {.mode = kPhantomFilesDirMode});
  if (made.fid) *dir = *made.fid;
  return made.status;
}

}  // namespace vorn::fs
