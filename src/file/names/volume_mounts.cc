/*
 * Sends one update call to the file server for each mount, unmount, volume link creation or volume
 * link removal, and hands the status back to the caller. Each method fills a request with the
 * parent fid and an entry name, sends it through the shared client_ and logs a failed call. The
 * methods keep no state of their own; only a successful unmount touches a cache, that of the
 * volumes in the client's cid cache.
 */
#include "file/names/volume_mounts.h"

#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "file/names/path_text.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

// Octal: read and write for owner, group and others, with no execute bit. Callers of createVolLink
// cannot choose another mode.
constexpr uint32_t kVolLinkMode = 0666;

}  // namespace

Status VolumeMounts::MountVolume(const MountRequest& mount) {
  VolMountRequest request;
  mount.parent.CopyTo(request.mutable_parent());
  request.mutable_name()->assign(mount.name);
  request.mutable_volname()->assign(mount.volume);
  request.mutable_pathname()->assign(mount.path);
  request.set_needattrs(true);
  request.mutable_sattr()->set_mode(mount.mode);
  // The request's own sattr is passed as the owner, so whatever is set there travels with this
  // request. If the credentials cannot be added, the method returns here and nothing is sent.
  VORN_TRY(client_.credentials().AddCredentials(
      request.mutable_creds(), {.user_name = mount.user_name, .owner = request.mutable_sattr()}));
  VolMountResponse reply;
  const Status status = client_.Call(
      VolMountProc, mount.parent, request, &reply,
      {.label = "VolMountProc",
       .line = VORN_REQUEST_LINE("VolMountProc volume %s Path %s", mount.volume, mount.path),
       .is_update = true});
  // The trace level depends on the status, whereas the other methods here log a failed call as an
  // error.
  if (!status.ok()) {
    VORN_TRACE(
        Client, LookupFailureLevel(status),
        "Volume mount failed for volume %s, Path %s, error %lld, for parent fid %llu.%llu.%llu",
        mount.volume, mount.path, status.code(), mount.parent);
  }
  return status;
}

Status VolumeMounts::UnmountVolume(const Fid& parent, std::string_view name,
                                   std::string_view volume,
                                   std::optional<std::string_view> user_name) {
  VolUnmountRequest request;
  parent.CopyTo(request.mutable_parent());
  request.mutable_name()->assign(name);
  VORN_TRY(client_.credentials().AddCredentials(request.mutable_creds(), {.user_name = user_name}));
  VolUnmountResponse reply;
  const Status status =
      client_.Call(VolUnmountProc, parent, request, &reply,
                   {.label = "VolUnmountProc",
                    .line = VORN_REQUEST_LINE("VolUnmountProc volume DirEntry %s", name),
                    .is_update = true});
  // The cached volume is dropped only once the server has agreed, since after a failure it may
  // still be mounted. The request carries just the parent and the name, so `volume` must be the
  // one mounted there, or the wrong entry goes.
  if (status.ok()) {
    client_.cid_cache().volumes().RemoveVolume(volume);
  } else {
    VORN_ERROR(Client,
               "Unmount volume failed, could not unmount volume DirEntry %s, error %s(%lld), for "
               "parent fid %llu.%llu.%llu",
               name, status, parent);
  }
  return status;
}

Status VolumeMounts::createVolLink(std::string_view volume, const Fid& parent,
                                   std::string_view link_name, bool writable, bool link_flag) {
  VolLinkAddRequest request;
  parent.CopyTo(request.mutable_parent());
  request.mutable_name()->assign(link_name);
  request.mutable_volname()->assign(volume);
  request.set_needattrs(true);
  SetattrMsg* const attr = request.mutable_sattr();
  attr->set_mode(kVolLinkMode);
  attr->mutable_vollinkattr()->set_type(writable ? VolLinkAttrTypeWritable : VolLinkAttrTypeMirror);
  attr->mutable_vollinkattr()->set_linkflag4(link_flag);
  VORN_TRY(client_.credentials().AddCredentials(request.mutable_creds(), {.owner = attr}));
  VolLinkAddResponse reply;
  const Status status = client_.Call(
      VolLinkAddProc, parent, request, &reply,
      {.label = "VolLinkAddProc",
       .line = VORN_REQUEST_LINE("VolLinkAddProc vlink %s vname %s", link_name, volume),
       .is_update = true});
  if (!status.ok()) {
    // Three arguments fill six conversions: link_name the first, status both %s and %lld, and
    // parent the last three.
    VORN_ERROR(Client, "createVolLink failed for VolLink %s, error %s(%lld) for fid %llu.%llu.%llu",
               link_name, status, parent);
  }
  return status;
}

Status VolumeMounts::deleteVolLink(const Fid& parent, std::string_view link_name) {
  VolLinkRemoveRequest request;
  parent.CopyTo(request.mutable_parent());
  request.mutable_name()->assign(link_name);
  VolLinkRemoveResponse reply;
  const Status status =
      client_.Call(VolLinkRemoveProc, parent, request, &reply,
                   {.label = "VolLinkRemoveProc",
                    .line = VORN_REQUEST_LINE("VolLinkRemoveProc vLink %s", link_name),
                    .is_update = true});
  if (!status.ok()) {
    VORN_ERROR(Client, "deleteVolLink failed for VolLink %s, error %s(%lld) for fid %llu.%llu.%llu",
               link_name, status, parent);
  }
  return status;
}

}  // namespace vorn::fs
