#include "file/names/removal.h"

#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "file/inode/name_caches.h"
#include "file/names/tree_removal.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {

Status Removal::Unlink(const Fid& parent, std::string_view name) {
  UnlinkRequest request;
  parent.CopyTo(request.mutable_parent());
  request.mutable_name()->assign(name);
  VORN_ADD_CREDENTIALS(client_, request, "Unlink: AddCreds err %s(%lld) for fid: %llu.%llu.%llu",
                       parent);
  UnlinkResponse reply;
  const Status status = client_.Call(UnlinkProc, parent, request, &reply,
                                     {.label = "UnlinkProc",
                                      .line = VORN_REQUEST_LINE("UnlinkProc File %s", name),
                                      .is_update = true});
  if (!status.ok()) {
    VORN_ERROR(Client, "Unlink failed for file %s, error %s(%lld)", name, status);
  } else if (InCallbackForm()) {
    VORN_DEBUG(Client, "Unlink: File %s, success", name);
  } else {
    VORN_DEBUG(Client, "Unlink: File %s, Success", name);
  }
  client_.Attached<NameCaches>().dirents.Remove(parent, name);
  return status;
}

Status Removal::Rmdir(const Fid& parent, std::string_view name) {
  if (InCallbackForm()) {
    VORN_DEBUG(Client, "removing dir async %s", name);
  } else {
    VORN_DEBUG(Client, "removing dir %s", name);
  }
  RmdirRequest request;
  parent.CopyTo(request.mutable_parent());
  request.mutable_name()->assign(name);
  VORN_ADD_CREDENTIALS(client_, request, "rmdir: AddCreds err %s(%lld) for fid: %llu.%llu.%llu",
                       parent);
  RmdirResponse reply;
  const Status status =
      client_.Call(RmdirProc, parent, request, &reply,
                   {.label = "RmdirProc",
                    .line = VORN_REQUEST_LINE("RmdirProc pfid %llu.%llu.%llu Dir %s", parent, name),
                    .is_update = true});
  if (!status.ok() && InCallbackForm()) {
    VORN_ERROR(Client, "Rmdir: failed for %s in fid %llu.%llu.%llu, err %d", name, parent,
               status.code());
  } else if (!status.ok()) {
    VORN_ERROR(Client, "Rmdir failed for dir %s, error %s(%lld)", name, status);
  }
  client_.Attached<NameCaches>().dirents.Remove(parent, name);
  VORN_DEBUG(Client, "Rmdir: Dir %s, err %lld", name, status.code());
  return status;
}

Status Removal::Rmdirs(const Fid& parent, std::optional<std::string_view> name) {
  return TreeRemoval(client_, TreeRemoval::Mode::kWhole).Run(parent, name);
}

Status Removal::RmdirsBatched(const Fid& parent, std::optional<std::string_view> name) {
  return TreeRemoval(client_, TreeRemoval::Mode::kBatched).Run(parent, name);
}

}  // namespace vorn::fs
