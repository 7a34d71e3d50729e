/*
 * Makes a link with one request to a file server, then passes the attributes in the reply to the
 * client's InodeTab and to the caller. Both calls keep the same order: fill in the request, add
 * the credentials, send, log, stop on an error, and only then touch the table and the outputs. A
 * failed call therefore leaves both as they were. Running in callback form changes what is logged
 * and, for a hard link, which file id the call is addressed to.
 */
#include "file/names/link_maker.h"

#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "file/inode/inode_tab.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

constexpr uint32_t kSymlinkMode = 0777;

// The id is set after the conversion, so the caller's id stands whatever the message put in that
// field. A null `attr` means that nobody wants the attributes.
void GiveAttributes(const AttrMsg& message, const Fid& fid, VorClntFileAttr* attr) {
  if (attr == nullptr) return;
  GetAttrFromMsg(message, attr);
  attr->fid = fid;
}

// Runs before the status is tested, so that failures are logged too. Outside callback form success
// and failure share one debug line; in callback form a failure is logged as an error.
void LogHardLink(const Fid& source, const Fid& target_dir, std::string_view name, Status status) {
  if (!InCallbackForm()) {
    VORN_DEBUG(
        Client,
        "Hardlink: link name %s, srcFid %llu.%llu.%llu, targetDirFid %llu.%llu.%llu, err %llu",
        name, source, target_dir, status.code());
  } else if (status.ok()) {
    VORN_DEBUG(Client,
               "link client_async: link name %s, srcFid %llu.%llu.%llu, targetDirFid "
               "%llu.%llu.%llu, err %llu",
               name, source, target_dir, status.code());
  } else {
    VORN_ERROR(Client, "link async_client failed for file %s, error %s(%lld)", name, status);
  }
}

}  // namespace

Status LinkMaker::Link(const Fid& source, const Fid& target_dir, std::string_view link_name,
                       VorClntFileAttr* attr) {
  HardLinkRequest request;
  source.CopyTo(request.mutable_sourcefid());
  target_dir.CopyTo(request.mutable_targetdirfid());
  request.mutable_linkname()->assign(link_name);
  request.set_firstflag(true);
  VORN_ADD_CREDENTIALS(client_, request,
                       "CreateHardLink: AddCreds err %s(%lld) for fid: %llu.%llu.%llu", source);
  HardLinkResponse reply;
  // The request carries both ids in either form; only the id that addresses the call differs, the
  // source in callback form and the target directory otherwise.
  const Status status =
      client_.Call(HardLinkProc, InCallbackForm() ? source : target_dir, request, &reply,
                   {.label = "HardlinkProc",
                    .line = VORN_REQUEST_LINE(
                        "HardlinkProc srcFid %llu.%llu.%llu targetDirFid %llu.%llu.%llu name %s",
                        source, target_dir, link_name),
                    .is_update = true});
  LogHardLink(source, target_dir, link_name, status);
  VORN_TRY(status);

  // A hard link changes two inodes: the directory gains a name and the source gains a link. Each
  // is reported to the table even when the reply lacks its attributes; the null then stands for a
  // change whose result is unknown.
  InodeTab& inodes = client_.Attached<InodeTab>();
  inodes.UpdateOrInvalidate(target_dir,
                            reply.has_posttargetdirattr() ? &reply.posttargetdirattr() : nullptr);
  inodes.UpdateOrInvalidate(source, reply.has_postsourceattr() ? &reply.postsourceattr() : nullptr);
  if (reply.has_postsourceattr()) GiveAttributes(reply.postsourceattr(), source, attr);
  return Status::Ok();
}

Status LinkMaker::createSymlink(const Fid& parent, std::string_view target,
                                std::string_view link_name, Fid* fid, VorClntFileAttr* attr) {
  SymlinkRequest request;
  parent.CopyTo(request.mutable_parent());
  request.mutable_name()->assign(link_name);
  request.mutable_symname()->assign(target);
  // The server is asked for the child's attributes only if the caller has a place for them.
  if (attr != nullptr) request.set_needattrs(true);
  request.mutable_sattr()->set_mode(kSymlinkMode);
  // The mode is already in `sattr` at this point, and the same message is handed over as the owner
  // to go with the credentials.
  const Status added = client_.credentials().AddCredentials(request.mutable_creds(),
                                                            {.owner = request.mutable_sattr()});
  if (InCallbackForm() && added.ok()) {
    VORN_DEBUG(Client, "CreateSymlink: target %s linkname %s", target, link_name);
  } else if (InCallbackForm()) {
    VORN_ERROR(Client, "CreateSymlink: AddCreds err %s(%lld) for fid: %llu.%llu.%llu", added,
               parent);
  }
  VORN_TRY(added);

  SymlinkResponse reply;
  const Status status =
      client_.Call(SymlinkProc, parent, request, &reply,
                   {.label = "SymlinkProc",
                    .line = VORN_REQUEST_LINE("SymlinkProc %llu.%llu.%llu Target = %s, File = %s",
                                              parent, target, link_name),
                    .is_update = true});
  VORN_DEBUG(Client, "createSymlink: Target = %s, File = %s, Err = %lld", target, link_name,
             status.code());
  // A success without a child id also ends here: it returns Ok, with `fid` and `attr` untouched.
  if (!status.ok() || !reply.has_child()) return status;

  const Fid child = Fid::From(reply.child());
  if (fid != nullptr) *fid = child;
  if (reply.has_postchildattr()) GiveAttributes(reply.postchildattr(), child, attr);
  if (reply.has_postparentattr())
    client_.Attached<InodeTab>().Update(parent, reply.postparentattr());
  VORN_DEBUG(Client, "createSymlink: resp fid %llu cnum %lld fid %llu.%llu.%llu", child.cid,
             child.cinum, parent);
  return Status::Ok();
}

}  // namespace vorn::fs
