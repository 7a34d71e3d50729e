#include "file/names/readlink.h"

#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/inode/attributes.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

void UpdateAtime(VorClient& client, const Fid& link, const CredentialsMsg& reader) {
  const ScopedIdentity identity(client.credentials().IdentityFor(&reader));
  const Status status = client.Attached<Attributes>().DoUpdateAtime(link);
  if (!status.ok()) {
    VORN_ERROR(Client, "Update Atime for fid %llu.%llu.%llu Failed with err %d", link, status);
  }
}

}  // namespace

Result<std::string> Readlink(VorClient& client, const Fid& link,
                             std::optional<std::string_view> user_name) {
  ReadlinkRequest request;
  link.CopyTo(request.mutable_node());
  request.set_needattrs(true);
  Status status =
      client.credentials().AddCredentials(request.mutable_creds(), {.user_name = user_name});
  if (!status.ok()) {
    if (InCallbackForm()) {
      VORN_ERROR(Client, "Readlink: AddCreds err %s(%lld) for fid: %llu.%llu.%llu", status, link);
    }
    return status;
  }

  ReadlinkResponse reply;
  status = client.Call(ReadlinkProc, link, request, &reply,
                       {.label = "ReadlinkProc",
                        .line = VORN_REQUEST_LINE("ReadlinkProc path %llu.%llu.%llu", link)});
  if (!status.ok()) {
    VORN_ERROR(Client, "Readlink failed, error %s(%lld), Fid %llu.%llu.%llu", status, link);
    return status;
  }

  VORN_DEBUG(Client, "Readlink: resp status %lld for fid %llu.%llu.%llu", reply.status(), link);
  if (reply.has_target()) VORN_DEBUG(Client, "Readlink: resp target %s", reply.target());
  if (reply.attr().atimeupdateneeded()) UpdateAtime(client, link, request.creds());
  return std::move(*reply.mutable_target());
}

}  // namespace vorn::fs
