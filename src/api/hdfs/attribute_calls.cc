// The calls that change a file's attributes, and those for its extended attributes.

#include <cstring>

#include "api/hdfs/path_argument.h"
#include "client/vor_client.h"
#include "file/names/path_text.h"
#include "file/names/xattrs.h"
#include "file/paths/path_attributes.h"
#include "proto/fileserver.pb.h"
#include "vorn/hdfs.h"

namespace vorn::fs {
namespace {

// EINVAL if there is nothing to change.
Status Change(DoorPath& at, const VorClntFileAttr& change) {
  if (change.mask == 0) return Status(EINVAL);
  // A change of mode goes to the target of a symbolic link; a change of owner or time alone goes
  // to the link itself.
  return setattr(at, change, {.follow_last_link = (change.mask & kSetMode) != 0});
}

// An id equal to kNoId stays as it is: uid 1000 with kNoId as gid sets just kSetUid. If both are
// kNoId the mask is 0 and Change gives EINVAL.
Status ChangeOwner(DoorPath& at, uint32_t uid, uint32_t gid) {
  constexpr auto kUnchanged = static_cast<uint32_t>(kNoId);
  return Change(at, {.mask = (uid != kUnchanged ? kSetUid : 0) | (gid != kUnchanged ? kSetGid : 0),
                     .uid = uid,
                     .gid = gid});
}

// Negative for a time that cannot be expressed.
int64_t ToMillis(tTime seconds) {
  int64_t millis = 0;
  // An overflow becomes -1, which hdfsUtimeMillis refuses, so a wrapped time is not stored.
  return __builtin_mul_overflow(seconds, 1000, &millis) ? -1 : millis;
}

Result<Fid> WalkTo(DoorPath& at) {
  const WalkResult file = at.WalkAtServers();
  if (file.ok()) return file.fid;
  VORN_ERROR(LibHdfsApi, "Failed to do path walk");
  return file.status;
}

Result<int> ReadXattr(DoorPath& at, const char* name, char* buffer, int length) {
  // A null buffer is allowed with length 0, as a way to ask for the value's size.
  if (name == nullptr || length < 0 || (buffer == nullptr && length != 0)) return Status(EINVAL);
  VORN_ASSIGN(const Fid fid, WalkTo(at));
  GetXAttrResponse reply;
  VORN_TRY(XAttrs(at.client()).GetXAttr(fid, name, &reply));

  const std::string& value = reply.value();
  if (buffer != nullptr) {
    // A value of 20 bytes for a buffer of 16 gives ERANGE and copies nothing. No terminating zero
    // is added, so the caller must go by the returned size.
    if (value.size() > static_cast<size_t>(length)) return Status(ERANGE);
    std::memcpy(buffer, value.data(), value.size());
  }
  // The C call returns an int, so a larger size is reported as the largest int.
  return Saturated(value.size());
}

}  // namespace
}  // namespace vorn::fs

using namespace vorn::fs;

int hdfsChown(hdfsFS fs, const char* path, const char* owner, const char* group) {
  return OnPath(fs, path, [&](DoorPath& at) {
    VORN_ASSIGN(const auto ids,
                at.client().credentials().GetUserCreds(CopyOf(owner), CopyOf(group)));
    // A name that yielded no id leaves that owner or group unchanged.
    return ChangeOwner(at, ids.uid.value_or(kNoId), ids.gid.value_or(kNoId));
  });
}

int hdfsChown2(hdfsFS fs, const char* path, int uid, int gid) {
  return OnPath(fs, path, [&](DoorPath& at) { return ChangeOwner(at, uid, gid); });
}

int hdfsChmod(hdfsFS fs, const char* path, short mode) {
  return OnPath(fs, path, [&](DoorPath& at) {
    // The cast keeps the 16 bits of a mode whose top bit makes the short negative.
    return Change(at, {.mask = kSetMode, .mode = static_cast<uint16_t>(mode)});
  });
}

int hdfsUtime(hdfsFS fs, const char* path, tTime mtime, tTime atime) {
  return hdfsUtimeMillis(fs, path, ToMillis(mtime), ToMillis(atime));
}

int hdfsUtimeMillis(hdfsFS fs, const char* path, int64_t mtime, int64_t atime) {
  return OnPath(fs, path, [&](DoorPath& at) {
    // Must precede the casts below, which would turn a negative time into a huge one.
    if (mtime < 0 || atime < 0) return Status(EINVAL);
    // Zero means leave this time alone: mtime 5000 with atime 0 sets just the mtime, and two zeros
    // give EINVAL from Change.
    return Change(at, {.mask = (mtime != 0 ? kSetMtime : 0) | (atime != 0 ? kSetAtime : 0),
                       .mtime = static_cast<uint64_t>(mtime),
                       .atime = static_cast<uint64_t>(atime)});
  });
}

int hdfsSetXattr(hdfsFS fs, const char* path, const char* name, int /*flags*/, const char* value,
                 int valueLength) {
  return OnPath(fs, path, [&](DoorPath& at) {
    // An empty value is refused along with the null pointers.
    if (name == nullptr || value == nullptr || valueLength <= 0) {
      return VORN_INVALID("NULL name or value or value length");
    }
    VORN_ASSIGN(const Fid fid, WalkTo(at));
    // The length is passed explicitly, so the value may contain zero bytes.
    return XAttrs(at.client()).SetXAttr(fid, name, std::string_view(value, valueLength));
  });
}

// Returns the value's size, or -1 with errno.
int hdfsGetXattr(hdfsFS fs, const char* path, const char* name, char* buffer, int bufferLength) {
  return OnPath(fs, path, [&](DoorPath& at) { return ReadXattr(at, name, buffer, bufferLength); });
}
