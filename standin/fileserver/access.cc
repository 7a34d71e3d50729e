/*
 * Answers permission questions from the mode bits. RightsOf reduces the mode to the three bits
 * that apply to one user, CheckAccess compares them with the rights asked for, and the other
 * checks add exceptions for owners, sticky directories and file types.
 */
#include "standin/fileserver/access.h"

#include <sys/stat.h>

namespace vorn::standin::fileserver {
namespace {

using fs::Status;

// Only the first class that fits counts. With mode 0077 the owner gets 0, although group and
// others get 7.
uint32_t RightsOf(const fs::AttrMsg& attr, const Credentials& who) {
  constexpr int kOwnerShift = 6;
  constexpr int kGroupShift = 3;
  if (IsSuperuser(who)) {
    // For user 0 a file of mode 0644 gives 6 and one of mode 0100 gives 7.
    const bool runs =
        attr.type() == fs::FTDirectory || (attr.mode() & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    return kMayRead | kMayWrite | (runs ? kMayExecute : 0);
  }
  if (who.uid == attr.uid()) return (attr.mode() & S_IRWXU) >> kOwnerShift;
  if (who.InGroup(attr.gid())) return (attr.mode() & S_IRWXG) >> kGroupShift;
  return attr.mode() & S_IRWXO;
}

}  // namespace

bool IsSuperuser(const Credentials& who) { return who.uid == 0; }

bool ActsAsOwner(const fs::AttrMsg& attr, const Credentials& who) {
  return IsSuperuser(who) || who.uid == attr.uid();
}

Status CheckAccess(const fs::AttrMsg& attr, const Credentials& who, uint32_t rights) {
  return (RightsOf(attr, who) & rights) == rights ? Status::Ok() : Status(EACCES);
}

Status CheckWritable(const fs::AttrMsg& attr, const Credentials& who, bool check_owner) {
  // Lets an owner go on writing to a file of mode 0444 when the caller asked for no owner check.
  if (!check_owner && ActsAsOwner(attr, who)) return Status::Ok();
  return CheckAccess(attr, who, kMayWrite);
}

Status CheckOwner(const fs::AttrMsg& attr, const Credentials& who) {
  return ActsAsOwner(attr, who) ? Status::Ok() : Status(EPERM);
}

Status CheckDirectory(File& directory, const Credentials& who, uint32_t rights) {
  if (!directory.is_directory()) return Status(ENOTDIR);
  return CheckAccess(directory.Lock()->attr, who, rights);
}

Status CheckRemovable(File& directory, File& child, const Credentials& who) {
  VORN_TRY(CheckDirectory(directory, who, kMayWrite | kMayExecute));
  const bool sticky = (directory.Lock()->attr.mode() & S_ISVTX) != 0;
  // In a sticky directory, user 0 and the directory's owner pass. Others must own the child, and
  // get EPERM rather than EACCES if they do not. The directory's lock is released before the
  // child's is taken, so the two are not held together.
  if (!sticky || ActsAsOwner(directory.Lock()->attr, who)) return Status::Ok();
  return CheckOwner(child.Lock()->attr, who);
}

Status CheckRegular(const fs::AttrMsg& attr) {
  if (attr.type() == fs::FTRegular) return Status::Ok();
  return Status(attr.type() == fs::FTDirectory ? EISDIR : EINVAL);
}

}  // namespace vorn::standin::fileserver
