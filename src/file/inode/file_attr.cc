#include "vorn/file_attr.h"

#include "base/trace.h"
#include "file/inode/file_time.h"
#include "proto/common.pb.h"

namespace vorn::fs {
namespace {

// Copies a field that the message has, and logs it by `format` if there is one.
template <typename Member, typename Field>
void Take(bool present, Field value, Member* member, const char* format = nullptr) {
  if (!present) return;
  *member = static_cast<Member>(value);
  if (format != nullptr) VORN_DEBUG(Client, format, static_cast<uint64_t>(value));
}

void TakeTime(bool present, const FileTimeMsg& time, uint64_t* millis, const char* name) {
  if (!present) return;
  *millis = FileTimeToMillis(time);
  VORN_DEBUG(Client, "%s from server = %llu %llu", name, time.sec(), time.husec());
  VORN_DEBUG(Client, "%s in millisec =  %llu", name, *millis);
}

}  // namespace

void VorClntFileAttr::setVolAttr(std::string_view volume, const Fid& link,
                                 VolLinkAttributeType link_type) {
  volAttr = VolLinkAttr{std::string(volume), link_type, link};
  type = FTVolLink;
}

bool VorClntFileAttr::IsRegular() const { return type == FTRegular; }
bool VorClntFileAttr::IsDirectory() const { return type == FTDirectory; }
bool VorClntFileAttr::IsSymlink() const { return type == FTSymlink; }
bool VorClntFileAttr::IsVolumeLink() const { return type == FTVolLink; }

bool VorClntFileAttr::IsTable() const {
  return type == FTKvstore && (subtype == FSTKvTable || subtype == FSTKvIndexTable);
}

void GetAttrFromMsg(const AttrMsg& msg, VorClntFileAttr* attr) {
  Take(msg.has_type(), msg.type(), &attr->type, "type = %llu");
  Take(msg.has_subtype(), msg.subtype(), &attr->subtype, "subtype = %llu");
  if (msg.has_parent()) attr->parent = Fid::From(msg.parent());
  Take(msg.has_mode(), msg.mode(), &attr->mode, "mode = %llu");
  Take(msg.has_uid(), msg.uid(), &attr->uid, "uid = %llu");
  Take(msg.has_gid(), msg.gid(), &attr->gid, "gid = %llu");
  Take(msg.has_size(), msg.size(), &attr->fileSize, "fileSize = %llu");
  Take(msg.has_keytype(), msg.keytype(), &attr->keytype);
  Take(msg.has_attrflag36(), msg.attrflag36(), &attr->attrFlag36);
  Take(msg.has_compression(), msg.compression(), &attr->compressed);
  Take(msg.has_compressiontype(), msg.compressiontype(), &attr->compressionType);
  Take(msg.has_wiresecurityenabled(), msg.wiresecurityenabled(), &attr->wireSecurityEnabled,
       "wiresecurityenabled = %lld");
  Take(msg.has_diskflushenabled(), msg.diskflushenabled(), &attr->diskFlushEnabled,
       "diskflushenabled = %lld");
  Take(msg.has_chunksize(), msg.chunksize(), &attr->chunkSize, "chunkSize = %llu");
  Take(msg.has_replication(), msg.replication(), &attr->replication, "replication = %lld");
  Take(msg.has_nblocks(), msg.nblocks(), &attr->nblocks, "nblocks = %llu");
  Take(msg.has_lblocks(), msg.lblocks(), &attr->lblocks, "lblocks = %llu");
  TakeTime(msg.has_ctime(), msg.ctime(), &attr->ctime, "ctime");
  TakeTime(msg.has_mtime(), msg.mtime(), &attr->mtime, "mtime");
  TakeTime(msg.has_atime(), msg.atime(), &attr->atime, "atime");
  Take(msg.has_userflag(), msg.userflag(), &attr->attrFlag33);
  Take(msg.has_major_(), msg.major_(), &attr->major, "major number - %d");
  Take(msg.has_minor_(), msg.minor_(), &attr->minor, "minor number - %d");
  Take(msg.has_nlink(), msg.nlink(), &attr->nlink, "nlink - %d");
  Take(msg.has_datainprimaryfid(), msg.datainprimaryfid(), &attr->dataInPrimaryFid,
       "has_field  data in primary fid - %d");
  Take(msg.has_atimeupdateneeded(), msg.atimeupdateneeded(), &attr->atimeUpdateNeeded);
  Take(msg.has_compositepolicyid(), msg.compositepolicyid(), &attr->compositePolicyId);

  VORN_DEBUG(Client, "data in primary fid - %d", attr->dataInPrimaryFid);
  VORN_DEBUG(Client, "compositepolicyid - %d", attr->compositePolicyId);
  attr->valid = true;
}

}  // namespace vorn::fs
