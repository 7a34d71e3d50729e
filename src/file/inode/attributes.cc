// Reading attributes and permissions. Changing them is in set_attributes.cc.

#include "file/inode/attributes.h"

#include "base/trace.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "file/inode/inode_tab.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

// The common step of DoGetAttr and GetFileSize, which pass a request that already has its
// credentials. `attr` is written only after the call has succeeded.
Status FetchAttr(VorClient& client, const Fid& fid, GetattrRequest& request, VorClntFileAttr* attr,
                 const RequestOptions& options) {
  fid.CopyTo(request.mutable_node());
  GetattrResponse reply;
  VORN_TRY(client.Call(GetattrProc, fid, request, &reply, options));

  VORN_DEBUG(Client, "mtime = %llu", reply.attr().mtime().sec());
  GetAttrFromMsg(reply.attr(), attr);
  attr->fid = fid;
  // An id without a uniquifier takes the server's. Asked for 2049.16.0 with 77 in the reply,
  // `attr->fid` becomes 2049.16.77. A uniquifier that the caller did give is kept as it is.
  if (fid.uniq == 0) attr->fid.uniq = reply.attr().uniq();
  return Status::Ok();
}

}  // namespace

Attributes::Attributes(VorClient& client) : client_(client), inodes_(client.Attached<InodeTab>()) {}

// Tries the inode cache first, unless the caller forces the server, and otherwise asks with
// DoGetAttr and stores the answer in the inode table for later calls.
Status Attributes::GetAttr(const Fid& fid, VorClntFileAttr* attr, const GetAttrOptions& options) {
  if (!options.force_server && AnswerFromCache(fid, attr)) return Status::Ok();

  VORN_TRY(DoGetAttr(fid, attr, options));
  // The table is updated under `attr->fid` and not `fid`, since only the former is sure to have
  // had its uniquifier filled in.
  const bool had_inode = inodes_.Update(attr->fid, *attr);
  // An answer from the cache returns earlier and leaves `*options.created` untouched, so the
  // caller should initialize it.
  if (options.created != nullptr) *options.created = !had_inode;
  return Status::Ok();
}

bool Attributes::AnswerFromCache(const Fid& fid, VorClntFileAttr* attr) {
  VORN_DEBUG(Client, ">Getattr: fid %llu.%llu.%llu", fid);

  // The owner switch is passed on here, whereas GetAttrFromCache passes false whatever the switch
  // says.
  if (!inodes_.FillFattrFromInodeCache(fid, attr, skip_owner_access_check_)) return false;
  VORN_DEBUG(Client, ">Getattr: attributes filled from cache");
  return true;
}

Status Attributes::DoGetAttr(const Fid& fid, VorClntFileAttr* attr, const GetAttrOptions& options) {
  VORN_DEBUG(Client, "<DoGetAttr: fid %llu.%llu.%llu", fid);
  GetattrRequest request;
  const Status added = client_.credentials().AddCredentials(request.mutable_creds(),
                                                            {.user_name = options.user_name});
  if (!added.ok()) {
    // Only the call-back form logs this failure; otherwise the caller just gets the status.
    if (InCallbackForm()) {
      VORN_ERROR(Client, "DoGetAttr: AddCreds error %s(%lld) fid %ld.%ld.%ld", added, fid);
    }
    return added;
  }
  // Set only when true, so that for other clients the field stays absent from the request.
  if (g_isNfs4Client) request.set_nfs4client(true);

  // A soft retry sets two options: it turns off the hard mount's behaviour and makes the call a
  // probe. In the call-back form it is not a probe.
  const Status status = FetchAttr(client_, fid, request, attr,
                                  {.label = "GetattrProc",
                                   .line = VORN_REQUEST_LINE("GetattrProc fid %llu.%llu.%llu", fid),
                                   .no_hard_mount = options.soft_retry,
                                   .probe = options.soft_retry && !InCallbackForm()});
  VORN_DEBUG(Client, "<Exit DoGetAttr: fid %llu.%llu.%llu err %d", fid, status.code());
  return status;
}

// Fetches all the attributes into a local and keeps only the size. The inode table is neither
// asked nor updated, so a size cached there may differ from this one.
Result<uint64_t> Attributes::GetFileSize(const Fid& fid,
                                         std::optional<std::string_view> user_name) {
  GetattrRequest request;
  VORN_TRY(client_.credentials().AddCredentials(request.mutable_creds(), {.user_name = user_name}));
  VORN_DEBUG(Client, ">GetFileSize: fid %llu.%llu.%llu", fid);

  VorClntFileAttr attr;
  VORN_TRY(
      FetchAttr(client_, fid, request, &attr,
                {.label = "GetattrProc",
                 .line = VORN_REQUEST_LINE("GetattrProc fid %llu.%llu.%llu GetFileSize", fid)}));
  return attr.fileSize;
}

bool Attributes::GetAttrFromCache(const Fid& fid, VorClntFileAttr* attr) {
  VORN_DEBUG(Client, ">GetattrFromCache: fid %llu.%llu.%llu", fid);
  const bool found = inodes_.FillFattrFromInodeCache(fid, attr, false);
  VORN_DEBUG(Client, "<GetattrFromCache: fid %llu.%llu.%llu", fid);
  return found;
}

std::optional<uint64_t> Attributes::GetFileSizeFromCache(const Fid& fid) {
  return inodes_.FileSizeFromCache(fid);
}

// Goes through GetAttr, so the cache may answer, but if it does not, this waits for the server.
bool Attributes::isAtimeUpdateNeeded(const Fid& fid) {
  VorClntFileAttr attr;
  const Status status = GetAttr(fid, &attr);
  // ESTALE stays out of the log, yet it gives false like any other failure.
  if (!status.ok() && status != ESTALE) {
    VORN_ERROR(Client, "getattr failed: rpc error %s(%lld) for file %llu.%llu.%llu", status, fid);
  }
  // The status comes first because after a failure `attr` was never filled.
  return status.ok() && attr.atimeUpdateNeeded;
}

Result<uint32_t> Attributes::GetUserPermission(const Fid& fid, uint32_t access,
                                               const CredentialsMsg* creds) {
  VORN_DEBUG(Client,
             InCallbackForm()
                 ? "GetUserPermission_async: enter %llu.%llu.%llu with access bits %lld"
                 : "GetUserPermission: enter %llu.%llu.%llu with access bits %lld",
             fid, access);
  PermissionRequest request;
  fid.CopyTo(request.mutable_fid());
  request.set_accessbitsin(access);
  // Given credentials are copied in as they are. Only a null pointer brings in the current
  // identity, and only that branch can return before the request is sent.
  if (creds != nullptr) {
    *request.mutable_creds() = *creds;
  } else {
    VORN_ADD_CREDENTIALS(client_, request,
                         "GetUserPerm: AddCreds err %s(%lld) for fid: %llu.%llu.%llu", fid);
  }

  PermissionResponse reply;
  const Status status =
      client_.Call(PermissionProc, fid, request, &reply,
                   {.label = "GetUserPermission",
                    .line = VORN_REQUEST_LINE("GetUserPermission fid %llu.%llu.%llu accesbitsin %d",
                                              fid, access)});
  if (!status.ok()) {
    VORN_ERROR(Client, "PermissionProc failed, error %s(%lld), Fid %llu.%llu.%llu", status, fid);
  }
  VORN_DEBUG(Client, "PermissionProc: exit accessBitsOut %d%lld", status.code(),
             reply.accessbitsout());
  // Comes after the exit message, so that failures are traced too.
  VORN_TRY(status);
  return reply.accessbitsout();
}

Status Attributes::hasAccess(const Fid& fid, uint32_t access, const CredentialsMsg* creds) {
  // A failed request returns its own status here, so EACCES from the comparison below means that
  // the server did answer.
  VORN_ASSIGN(const uint32_t granted, GetUserPermission(fid, access, creds));
  // A partial grant is a refusal: asked for bits 6 and granted 4, the result is EACCES.
  return granted == access ? Status::Ok() : Status(EACCES);
}

}  // namespace vorn::fs
