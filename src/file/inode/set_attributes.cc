// The operations of Attributes that change a file.

#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "file/inode/attributes.h"
#include "file/inode/file_time.h"
#include "file/inode/inode_tab.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

// Block numbers are 32 bits wide and this factor is 64, so the products in PunchHole are worked
// out in 64 bits and do not wrap.
constexpr uint64_t kPunchBlockBytes = 64 * 1024;

// After these, who may read the file may have changed, so readers' pages are outdated.
constexpr uint32_t kAccessChanges = kSetMode | kSetUid | kSetGid;

// The changes for which a server checks the owner's access.
constexpr uint32_t kOwnerCheckedChanges =
    kAccessChanges | kSetMtime | kSetAtime | kSetSize | kSetCtimeNow;

// UINT32_MAX is refused only in a field that the mask names; a field without its bit may hold it.
// SetAttr asks this before it builds a request, so nothing is sent for such a change.
bool NamesUnsetValue(const VorClntFileAttr& change) {
  const auto unset = [&](uint32_t bit, uint32_t value) {
    return (change.mask & bit) != 0 && value == UINT32_MAX;
  };
  return unset(kSetMode, change.mode) || unset(kSetUid, change.uid) || unset(kSetGid, change.gid);
}

// Copies just the fields whose bits are set, so a field missing from the message is one that the
// caller did not name. `has` is true as soon as one of the given bits is set, not only when all
// are.
void EncodeChange(const VorClntFileAttr& change, SetattrMsg* sattr) {
  const auto has = [&](uint32_t bits) { return (change.mask & bits) != 0; };
  if (has(kSetMode)) sattr->set_mode(change.mode);
  if (has(kSetUid)) sattr->set_uid(change.uid);
  if (has(kSetGid)) sattr->set_gid(change.gid);
  if (has(kSetSize)) sattr->set_size(change.fileSize);
  if (has(kSetMtime)) MillisToFileTime(change.mtime, sattr->mutable_mtime());
  // A resize asks for mtimenow even beside an explicit time: kSetSize | kSetMtime sends both mtime
  // and mtimenow, while kSetMtime | kSetMtimeNow sends the explicit mtime alone.
  if (has(kSetSize) || (has(kSetMtimeNow) && !has(kSetMtime))) sattr->set_mtimenow(true);
  if (has(kSetAtime)) MillisToFileTime(change.atime, sattr->mutable_atime());
  if (has(kSetSize | kSetCtimeNow)) sattr->set_ctimenow(true);
  if (has(kSetWireSecurity)) sattr->set_wiresecurityenabled(change.wireSecurityEnabled);
  if (has(kSetDiskFlush)) sattr->set_diskflushenabled(change.diskFlushEnabled);
  if (has(kSetCompressed)) sattr->set_compression(change.compressed);
  if (has(kSetChunkSize)) sattr->set_chunksize(change.chunkSize);
  if (has(kSetCompressionType)) sattr->set_compressiontype(change.compressionType);
  if (has(kSetAttrFlag33)) sattr->set_userflag(change.attrFlag33);
  if (has(kSetCompositePolicyId)) sattr->set_compositepolicyid(change.compositePolicyId);
}

SetattrRequest RequestFor(const Fid& fid, const VorClntFileAttr& change) {
  SetattrRequest request;
  fid.CopyTo(request.mutable_node());
  EncodeChange(change, request.mutable_sattr());
  // The attributes in the reply are what NoteChange, SetMtime and DoUpdateAtime enter in the inode
  // table.
  request.set_needattrs(true);
  return request;
}

}  // namespace

// One owner-checked bit in the mask is enough. kSetMtimeNow alone is not such a bit, but
// kSetCtimeNow is.
bool Attributes::SkipOwnerAccessCheck(uint32_t mask) const {
  return skip_owner_access_check_ && (mask & kOwnerCheckedChanges) != 0;
}

// Buffered writes are flushed before the request goes out, so that they do not follow the new
// size. The inode table is changed only after the server has agreed, and `options.out` is filled
// only if NoteChange succeeds too.
Status Attributes::SetAttr(const Fid& fid, const VorClntFileAttr& change,
                           const SetAttrOptions& options) {
  // An empty change sends no Setattr, but a caller that wants the attributes still gets them.
  if (change.mask == 0) return options.out != nullptr ? GetAttr(fid, options.out) : Status::Ok();
  if (NamesUnsetValue(change)) return Status(EINVAL);

  const bool resizes = (change.mask & kSetSize) != 0;
  SetattrRequest request = RequestFor(fid, change);
  if (resizes) request.set_owneraccesscheck(options.check_owner);
  // This comes after the line for resizes, so that skipping wins over `options.check_owner`. If
  // neither line applies, the field stays unset.
  if (SkipOwnerAccessCheck(change.mask)) request.set_owneraccesscheck(false);
  VORN_ADD_CREDENTIALS(client_, request, "SetAttr: AddCreds err %s(%lld) for fid: %llu.%llu.%llu",
                       fid);

  // A write error stays on the inode, where the writer finds it.
  if (resizes || options.flush_first) inodes_.FlushBuffers(fid).IgnoreError();

  SetattrResponse reply;
  Status status = DoSetAttr(request, &reply, change.mask);
  if (status.ok()) status = NoteChange(fid, change, reply);
  if (!status.ok()) {
    VORN_ERROR(Client, "Setattr failed, error %s(%lld), Fid %llu.%llu.%llu", status, fid);
  } else if (options.out != nullptr) {
    GetAttrFromMsg(reply.attr(), options.out);
    // GetAttrFromMsg is handed the attributes alone, so the id is filled in here.
    options.out->fid = fid;
  }
  VORN_DEBUG(Client, "Setattr: exit %lld", status.code());
  return status;
}

// A resize takes precedence over a change of access: kSetSize | kSetMode raises the version once,
// with the new size, and kSetMode alone raises it with 0. A change such as kSetMtime leaves the
// version as it is and only updates the attributes.
Status Attributes::NoteChange(const Fid& fid, const VorClntFileAttr& change,
                              const SetattrResponse& reply) {
  const bool resized = (change.mask & kSetSize) != 0;
  if (resized) {
    inodes_.NotifyTruncated(fid);
    inodes_.IncrementVersion(fid, change.fileSize);
    if (const InodePin inode = inodes_.Find(fid)) inode->SetTruncatedSize(change.fileSize);
  } else if ((change.mask & kAccessChanges) != 0) {
    inodes_.IncrementVersion(fid, 0);
  }

  // The server has already accepted the change at this point. The version is therefore raised
  // above even if the reply lacks attributes and the caller gets EINVAL.
  if (!reply.has_attr()) return Status(EINVAL);
  inodes_.Update(fid, reply.attr(), {.truncated = resized});
  return Status::Ok();
}

// Shared by SetAttr and SetMtime. `mask` only feeds the log lines; what changes is decided by the
// request, which also supplies the fid.
Status Attributes::DoSetAttr(SetattrRequest& request, SetattrResponse* reply, uint32_t mask) {
  const Fid fid = Fid::From(request.node());
  const Status status = client_.Call(
      SetattrSUProc, fid, request, reply,
      {.label = "SetattrSUProc",
       .line = VORN_REQUEST_LINE("Setattr(SU)Proc fid %llu.%llu.%llu fattr mask %d", fid, mask),
       .is_update = true,
       .older_procedure = SetattrProc,
       .older_label = "SetattrProc"});
  VORN_DEBUG(Client, "<SetAttr: mask %d err %d ", mask, status.code());
  return status;
}

// Bypasses NoteChange: the version stays as it is, and the table is handed the reply for the mtime
// only.
Status Attributes::SetMtime(Inode& inode) {
  const Fid& fid = inode.fid();
  const VorClntFileAttr change = {.mask = kSetMtimeNow | kSetCtimeNow};
  SetattrRequest request = RequestFor(fid, change);
  request.set_owneraccesscheck(true);
  VORN_ADD_CREDENTIALS(client_, request, "SetMtime: AddCreds error %s(%lld) fid %ld.%ld.%ld", fid);

  SetattrResponse reply;
  const Status status = DoSetAttr(request, &reply, change.mask);
  if (status.ok()) {
    inodes_.UpdateFattrMTime(fid, reply.attr());
  } else {
    VORN_ERROR(Client, "Setting mtime for fid %llu.%llu.%llu failed with err %d", fid,
               status.code());
  }
  return status;
}

Status Attributes::SetAtime(const Fid& fid) {
  const Status status = DoUpdateAtime(fid);
  if (!status.ok()) {
    VORN_ERROR(Client, "Update Atime for fid %llu.%llu.%llu Failed with err %d", fid,
               status.code());
  }
  return status;
}

Status Attributes::DoUpdateAtime(const Fid& fid) {
  // The change is empty, so this sets little more than the node and needattrs. EncodeChange has no
  // bit that leads to atimenow, hence the next line.
  SetattrRequest request = RequestFor(fid, {});
  request.mutable_sattr()->set_atimenow(true);
  request.set_owneraccesscheck(true);
  VORN_ADD_CREDENTIALS(client_, request,
                       "DoUpdateAtime: AddCreds err %s(%lld) for fid: %llu.%llu.%llu", fid);

  SetattrResponse reply;
  const Status status =
      client_.Call(UpdateAtimeProc, fid, request, &reply,
                   {.label = "UpdateAtimeProc",
                    .line = VORN_REQUEST_LINE("UpdateAtimeProc fid %llu.%llu.%llu", fid),
                    .is_update = true});
  VORN_DEBUG(Client, "<UpdateAtime: err %d ", status.code());
  // After a failure the cached access time and the need for an update stay untouched.
  VORN_TRY(status);

  inodes_.UpdateFattrATime(fid, reply.attr());
  inodes_.UpdateFattrATimeUpdateNeeded(fid, reply.attr());
  return Status::Ok();
}

Status Attributes::PunchHole(const Fid& fid, uint32_t first_block, uint32_t last_block,
                             VorClntFileAttr* attr) {
  // Both ends are inclusive, so equal numbers mean one block.
  if (last_block < first_block) return Status(EINVAL);

  PunchHoleRequest request;
  fid.CopyTo(request.mutable_fid());
  request.set_start(first_block * kPunchBlockBytes);
  // Widened before the 1 is added, because blocks 0 to UINT32_MAX are 2^32 blocks, which 32 bits
  // would wrap to 0. Blocks 2 to 4 give a start of 131072 and a length of 3 * 65536 = 196608.
  request.set_length((uint64_t{last_block} - first_block + 1) * kPunchBlockBytes);
  request.set_flag4(false);
  request.set_flag6(false);
  request.set_value7(0);

  PunchHoleResponse reply;
  const Status status = client_.Call(
      PunchHoleProc, fid, request, &reply,
      {.label = "PunchHoleProc",
       .line = VORN_REQUEST_LINE("PunchHoleProc fid %llu.%llu.%llu start %llu length %llu", fid,
                                 request.start(), request.length()),
       .is_update = true});
  if (!status.ok()) {
    VORN_ERROR(Client, "In punchhole %u.%u.%u err %d", fid, status.code());
    return status;
  }

  if (attr != nullptr) GetAttrFromMsg(reply.attr(), attr);
  VORN_DEBUG(Client, "<Exit PunchHole: fid %llu.%llu.%llu err %d", fid, 0);
  return Status::Ok();
}

}  // namespace vorn::fs
