/*
 * Makes the attributes of new files and volume roots, and changes those of existing files. A new
 * file starts from blank attributes, takes storage settings from its parent and ids from its
 * maker, and then gets what the request asks for. A change to an existing file passes the checks
 * of its values, of the user's rights and of data already stored before anything is written, so a
 * refused change leaves the state as it was.
 */
#include "standin/fileserver/attributes.h"

#include <sys/stat.h>

#include "standin/fileserver/access.h"
#include "standin/fileserver/store.h"

namespace vorn::standin::fileserver {
namespace {

using fs::Status;

fs::AttrMsg BlankAttributes(fs::FileType type) {
  fs::AttrMsg attr;
  attr.set_type(type);
  // All permission bits, 0777, stand unless the request names a mode.
  attr.set_mode(ACCESSPERMS);
  attr.set_uid(0);
  attr.set_gid(0);
  attr.set_nlink(type == fs::FTDirectory ? 1 : 0);  // A directory's own ".".
  attr.set_size(0);
  attr.set_datainprimaryfid(true);
  attr.set_atimeupdateneeded(false);
  attr.set_compositepolicyid(0);
  *attr.mutable_atime() = *attr.mutable_mtime() = *attr.mutable_ctime() = Now();
  return attr;
}

// Passes on the storage settings only. Mode, owner and times do not come from the parent here.
void Inherit(const fs::AttrMsg& parent, fs::AttrMsg* attr) {
  attr->set_chunksize(parent.chunksize());
  attr->set_compression(parent.compression());
  attr->set_compressiontype(parent.compressiontype());
  attr->set_wiresecurityenabled(parent.wiresecurityenabled());
  attr->set_diskflushenabled(parent.diskflushenabled());
  attr->set_replication(parent.replication());
}

// Size and the flags that set a time to now are left out, since a user with write permission may
// change those too. Naming an explicit time is for the owner.
bool OnlyOwnerMay(const fs::SetattrMsg& change) {
  return change.has_mode() || change.has_uid() || change.has_gid() || change.has_atime() ||
         change.has_mtime() || change.has_ctime() || change.has_compression() ||
         change.has_compressiontype() || change.has_chunksize() ||
         change.has_wiresecurityenabled() || change.has_userflag() ||
         change.has_diskflushenabled() || change.has_compositepolicyid();
}

// Naming the present owner or group again gives nothing away. For a file of group 100 and a user
// in groups 100 and 27, changing to 27 is fine, but 50 counts as giving away. Callers exempt user
// 0 themselves.
bool GivesAway(const fs::AttrMsg& attr, const fs::SetattrMsg& change, const Credentials& who) {
  return (change.has_uid() && change.uid() != attr.uid()) ||
         (change.has_gid() && change.gid() != attr.gid() && !who.InGroup(change.gid()));
}

void ApplyTimes(const fs::SetattrMsg& change, fs::AttrMsg* attr) {
  // Read once, so that all times set to now by one change are equal. An explicit time wins over
  // the flag.
  const fs::FileTimeMsg now = Now();
  if (change.has_atime() || change.atimenow()) {
    *attr->mutable_atime() = change.has_atime() ? change.atime() : now;
  }
  if (change.has_mtime() || change.mtimenow()) {
    *attr->mutable_mtime() = change.has_mtime() ? change.mtime() : now;
  }
  if (change.has_ctime() || change.ctimenow()) {
    *attr->mutable_ctime() = change.has_ctime() ? change.ctime() : now;
  }
}

Status CheckValues(const fs::SetattrMsg& change) {
  // Unset fields read as their protobuf defaults, so no presence tests are needed. A chunk size of
  // 0 passes.
  const bool valid = change.chunksize() % kPrimaryBytes == 0 &&
                     change.chunksize() <= kMaxFileSize &&
                     fs::FileCompressionType_IsValid(static_cast<int>(change.compressiontype()));
  if (!valid) return Status(EINVAL);
  return change.size() <= kMaxFileSize ? Status::Ok() : Status(EFBIG);
}

// The final write check lets the owner through whatever the mode, unless the size changes and
// check_owner is set. On a file of mode 0444 the owner can therefore still change the mode, but
// with check_owner a resize gets EACCES.
Status CheckChange(const fs::AttrMsg& attr, const fs::SetattrMsg& change, const Credentials& who,
                   bool check_owner) {
  if (OnlyOwnerMay(change)) VORN_TRY(CheckOwner(attr, who));
  if (!IsSuperuser(who) && GivesAway(attr, change, who)) return Status(EPERM);
  if (change.has_size()) VORN_TRY(CheckRegular(attr));
  // Setting times to now is open to the owner and to whoever may write.
  return CheckWritable(attr, who, change.has_size() && check_owner);
}

void ApplyChange(const fs::SetattrMsg& change, fs::AttrMsg* attr) {
  // Drops the file type bits that a client may send along, so 0100644 becomes 0644. The type has a
  // field of its own.
  if (change.has_mode()) attr->set_mode(change.mode() & ALLPERMS);
  if (change.has_uid()) attr->set_uid(change.uid());
  if (change.has_gid()) attr->set_gid(change.gid());
  if (change.has_compression()) attr->set_compression(change.compression());
  if (change.has_compressiontype()) attr->set_compressiontype(change.compressiontype());
  if (change.has_chunksize()) attr->set_chunksize(change.chunksize());
  if (change.has_wiresecurityenabled()) attr->set_wiresecurityenabled(change.wiresecurityenabled());
  if (change.has_userflag()) attr->set_userflag(change.userflag());
  if (change.has_diskflushenabled()) attr->set_diskflushenabled(change.diskflushenabled());
  if (change.has_compositepolicyid()) attr->set_compositepolicyid(change.compositepolicyid());
  ApplyTimes(change, attr);
}

// A new chunk size would put what the file holds into other chunks.
bool MovesData(const FileState& state, const fs::SetattrMsg& change) {
  if (!change.has_chunksize() || change.chunksize() == state.attr.chunksize()) return false;
  // Pages within the first kPrimaryBytes are not counted, so a file that holds nothing beyond them
  // can still take a new chunk size.
  return !state.chunks.empty() || state.blocks.UsageOf({.begin = kPrimaryBytes}).pages != 0;
}

}  // namespace

fs::AttrMsg VolumeRootAttributes(const FileOptions& options) {
  fs::AttrMsg attr = BlankAttributes(fs::FTDirectory);
  attr.set_nlink(2);
  attr.set_chunksize(options.chunk_size);
  attr.set_compression(options.compression.has_value());
  // A type is set even when compression is off, so that turning it on later, here or in a child
  // that inherited it, finds one in place.
  attr.set_compressiontype(options.compression.value_or(fs::FCT_LZF));
  attr.set_wiresecurityenabled(options.wire_security);
  return attr;
}

fs::Result<fs::AttrMsg> NewAttributes(fs::FileType type, const fs::AttrMsg& parent,
                                      const fs::SetattrMsg& wanted, const Credentials& who) {
  VORN_TRY(CheckValues(wanted));
  fs::AttrMsg attr = BlankAttributes(type);
  Inherit(parent, &attr);
  attr.set_uid(who.uid);
  // The maker's primary group, or the parent's group for a maker without any.
  attr.set_gid(who.gids.empty() ? parent.gid() : who.gids.front());

  // An owner that the maker could not give the file later is ignored, not refused: the ticket may
  // have overruled the user that the client believes it acts for.
  fs::SetattrMsg change = wanted;
  // attr already carries the maker's ids, so the request is compared with those. One unacceptable
  // id drops both: if user 1000 asks for uid 0 and a group of its own, the file keeps uid 1000 and
  // the primary group.
  if (!IsSuperuser(who) && GivesAway(attr, change, who)) {
    change.clear_uid();
    change.clear_gid();
  }
  ApplyChange(change, &attr);
  // These two can be set only at creation, as ApplyChange does not handle them.
  if (wanted.has_keytype()) attr.set_keytype(wanted.keytype());
  if (wanted.has_vollinkattr()) *attr.mutable_vollinkattr() = wanted.vollinkattr();
  return attr;
}

Status ChangeAttributes(Store& store, FileState& state, const fs::SetattrMsg& change,
                        const Credentials& who, bool check_owner) {
  VORN_TRY(CheckValues(change));
  VORN_TRY(CheckChange(state.attr, change, who, check_owner));
  // Has to precede ApplyChange, which overwrites the old chunk size that this compares with.
  if (MovesData(state, change)) return Status(EINVAL);
  ApplyChange(change, &state.attr);
  // ApplyChange does not touch the size. The store resizes last, when any new chunk size is in
  // place.
  if (change.has_size()) store.Resize(state, change.size());
  return Status::Ok();
}

}  // namespace vorn::standin::fileserver
