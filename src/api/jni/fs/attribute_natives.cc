// The attributes of files, and the ids of users.

#include <cstdio>
#include <string>

#include "api/jni/fs/class_set.h"
#include "api/jni/fs/file_status.h"
#include "api/jni/fs/names.h"
#include "api/jni/fs/path_native.h"
#include "api/jni/support/constructor.h"
#include "api/jni/support/local_ref.h"
#include "base/compressor.h"
#include "client/user_resolution.h"
#include "client/vor_client.h"
#include "file/paths/door_path.h"
#include "file/paths/links.h"
#include "file/paths/path_attributes.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "proto/common.pb.h"

namespace vorn::fs::jni {
namespace {

constexpr PathNativeTexts kGetattr = {" -- Enter JNI getattr -- %s", " -- Exit JNI getattr -- %s",
                                      "getattr failed, could not get name",
                                      "getattr failed, invalid path, path name length of 0"};
constexpr PathNativeTexts kSetattr = {" -- Enter JNI setattr -- %s", " -- Exit JNI setattr -- %s",
                                      "setattr failed, could not get name",
                                      "setattr failed, invalid path, path name length of 0"};

// A bit of the Java mask that says the path argument holds the text of a fid. ChangeOf removes it,
// so it does not reach the mask of the change.
constexpr uint32_t kPathIsFid = 0x400;
// The mode value by which Java says that it gives no mode.
constexpr jint kNoMode = -1;
constexpr int kUnreadableName = -1;  // Of an owner or a group.

// Must match, in order and type, both the Java constructor and the argument list in
// createJNIFileStatus. NewObject takes variable arguments, so the C++ compiler cannot notice a
// mismatch.
constexpr char kFileStatusSignature[] =
    "(JZZZIJJJSLjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
    "Ljava/lang/String;ZLjava/lang/String;ZIIILjava/lang/String;IIIIZZILjava/lang/String;"
    "Ljava/lang/String;IIIIIJJJZ)V";

// Both constructors belong to the same Java class and are told apart by signature alone.
constinit Constructor g_fileStatusCtor(kFileStatusSignature);
constinit Constructor g_lightStatusCtor(
    "(IIILjava/lang/String;Ljava/lang/String;ZZJJJLjava/lang/String;)V");

}  // namespace

// Builds the full Java status object from the attributes. Names that cannot be found do not stop
// it: a missing owner, group or compression name is logged and goes to Java as null. Only a
// missing constructor or a failed NewObject makes the result null.
jobject createJNIFileStatus(JNIEnv* env, const VorClntFileAttr& attr, const StatusStrings& text) {
  VORN_DEBUG(JniCommon, " -- Enter createJNIFileStatus -- ");
  const jmethodID ctor = g_fileStatusCtor.IdIn(env, Classes().fileStatus);
  if (ctor == nullptr) {
    VORN_ERROR(JniCommon, "Could not find JNIFileStatus constructor");
    std::fputs("Could not find JNIFileStatus constructor", stderr);
    return nullptr;
  }
  const LocalRef owner(env, GetUserName(env, attr.uid));
  if (!owner) {
    VORN_ERROR(JniCommon, "createJNIFileStatus failed, could not get uidstr for uid %u", attr.uid);
  }
  const LocalRef group(env, GetGroupName(env, attr.gid));
  if (!group) {
    VORN_ERROR(JniCommon, "createJNIFileStatus failed, could not get gidstr for gid %u", attr.gid);
  }
  const LocalRef compression(env, NewString(env, CompressionName(attr.compressionType)));
  if (!compression) {
    // The name is optional, but a pending Java exception is not: most JNI calls may not be made
    // while one is pending, so it is cleared before the strings below are created.
    env->ExceptionClear();
    VORN_ERROR(JniCommon,
               "createJNIFileStatus failed, could not get comrpessionTypeStr for compressionType "
               "%llu",
               static_cast<unsigned long long>(attr.compressionType));
  }
  const LocalRef status(env, NewString(env, text.status));
  // Null in Java means there is no target to show, which holds for everything but a symlink whose
  // link could be read.
  const LocalRef target(env, text.link_target ? NewString(env, *text.link_target) : nullptr);
  const LocalRef path(env, NewString(env, text.path));
  const LocalRef volume(env, attr.volAttr ? NewString(env, attr.volAttr->volName) : nullptr);
  const LocalRef typeName(env, NewString(env, GetTypeName(attr.type)));
  const LocalRef subTypeName(env, NewString(env, GetSubTypeName(attr.type, attr.subtype)));
  // Attributes without volAttr get a default Fid here, as well as a null volume name and a default
  // attrType below.
  const Fid volumeFid = attr.volAttr ? attr.volAttr->fid : Fid();
  // Both the type and the subtype count: an FTKvstore of another subtype is not reported as a
  // table.
  const bool table =
      attr.type == FTKvstore && (attr.subtype == FSTKvTable || attr.subtype == FSTKvIndexTable);

  // The explicit casts are needed, since variable arguments are not converted to the types in the
  // signature. Replication passes through int16_t first to keep its sign: 0xFFFF arrives in Java
  // as -1, not 65535.
  jobject made = env->NewObject(
      Classes().fileStatus, ctor, static_cast<jlong>(attr.fileSize),
      static_cast<jboolean>(attr.type == FTDirectory), static_cast<jboolean>(table),
      static_cast<jboolean>(attr.type == FTRegular),
      static_cast<jint>(static_cast<int16_t>(attr.replication)), static_cast<jlong>(attr.chunkSize),
      static_cast<jlong>(attr.mtime), static_cast<jlong>(attr.atime),
      static_cast<jshort>(attr.mode), owner.get(), group.get(), status.get(), target.get(),
      path.get(), static_cast<jboolean>(attr.compressed), compression.get(),
      static_cast<jboolean>(attr.attrFlag36), static_cast<jint>(attr.fid.cid),
      static_cast<jint>(attr.fid.cinum), static_cast<jint>(attr.fid.uniq), volume.get(),
      static_cast<jint>(volumeFid.cid), static_cast<jint>(volumeFid.cinum),
      static_cast<jint>(volumeFid.uniq),
      static_cast<jint>(attr.volAttr ? attr.volAttr->attrType : VolLinkAttributeType{}),
      static_cast<jboolean>(attr.wireSecurityEnabled), static_cast<jboolean>(attr.attrFlag33),
      static_cast<jint>(attr.nlink), typeName.get(), subTypeName.get(),
      static_cast<jint>(attr.parent.cid), static_cast<jint>(attr.parent.cinum),
      static_cast<jint>(attr.parent.uniq), static_cast<jint>(attr.major),
      static_cast<jint>(attr.minor), static_cast<jlong>(attr.nblocks),
      static_cast<jlong>(attr.ctime), jlong{0}, static_cast<jboolean>(attr.diskFlushEnabled));
  if (made != nullptr) VORN_DEBUG(JniCommon, "Created JNIFileStatus obj");
  VORN_DEBUG(JniCommon, " -- Exit createJNIFileStatus -- ");
  return made;
}

// Fills the shorter constructor of the same Java class. It looks up no owner, group or volume
// name, so it costs less per entry than createJNIFileStatus, and it also carries the cookie, which
// the full form leaves out.
jobject createLightFileStatus(JNIEnv* env, const VorClntFileAttr& attr, const std::string& path,
                              const std::string& status) {
  const jmethodID ctor = g_lightStatusCtor.IdIn(env, Classes().fileStatus);
  if (ctor == nullptr) {
    VORN_ERROR(JniCommon, "Could not find JNIFileStatus constructor");
    std::fputs("Could not find JNIFileStatus constructor", stderr);
    return nullptr;
  }
  const LocalRef pathString(env, NewString(env, path));
  const LocalRef typeName(env, NewString(env, GetTypeName(attr.type)));
  const LocalRef statusString(env, NewString(env, status));
  return env->NewObject(
      Classes().fileStatus, ctor, static_cast<jint>(attr.fid.cid),
      static_cast<jint>(attr.fid.cinum), static_cast<jint>(attr.fid.uniq), pathString.get(),
      typeName.get(), static_cast<jboolean>(attr.type == FTDirectory),
      static_cast<jboolean>(attr.type == FTRegular), static_cast<jlong>(attr.mtime),
      static_cast<jlong>(attr.ctime), static_cast<jlong>(attr.cookie), statusString.get());
}

namespace {

// The Java arguments of setattr as they arrived. The strings are borrowed local references, valid
// only during the native call. The struct is filled by position, so swapping two fields of one
// type, such as mtime and atime, would compile and mix up the values.
struct SetattrArguments {
  jint mask;
  jstring owner;
  jstring group;
  jlong mtime;
  jlong atime;
  jint mode;
  jshort replication;
  jboolean compress;
  jstring compression;
  jlong chunkSize;
  jboolean wireSecurity;
  jboolean attr33;
  jboolean diskFlush;
};

// The change that the arguments ask for. A mask that names a value not given is EINVAL.
Result<VorClntFileAttr> ChangeOf(JNIEnv* env, const SetattrArguments& args) {
  // Dropping the fid bit leaves only the bits that name attributes: 0x401 becomes 0x1.
  const uint32_t mask = static_cast<uint32_t>(args.mask) & ~kPathIsFid;
  VorClntFileAttr change;
  change.mask = mask;
  // Stays in place as a filler when no owner is given and the mask does not ask for one; the same
  // goes for gid.
  change.uid = UINT32_MAX;
  change.gid = UINT32_MAX;
  // A given owner is resolved even if the mask lacks kSetUid, so a name that GetUid cannot resolve
  // fails the whole call. The group below follows the same rule.
  if (args.owner != nullptr) {
    const std::optional<std::string> owner =
        RequireString(env, args.owner, "GetUid failed, could not get username from java string ");
    if (!owner) return Status(kUnreadableName);
    VORN_ASSIGN(change.uid, GetUid(*owner));
  } else if ((mask & kSetUid) != 0) {
    return Status(EINVAL);
  }
  if (args.group != nullptr) {
    const std::optional<std::string> group =
        RequireString(env, args.group, "GetGid failed, could not get groupname from java string ");
    if (!group) return Status(kUnreadableName);
    VORN_ASSIGN(change.gid, GetGid(*group));
  } else if ((mask & kSetGid) != 0) {
    return Status(EINVAL);
  }
  // Without kSetMode a mode of -1 is accepted. It is then stored below as 0xFFFFFFFF, in a field
  // that the mask does not name.
  if ((mask & kSetMode) != 0 && args.mode == kNoMode) return Status(EINVAL);
  if (args.compression != nullptr) {
    const std::optional<std::string> name = ReadString(env, args.compression);
    if (!name) {
      VORN_ERROR(JniCommon, "GetCompressionId failed, could not get name from java string ");
      return Status(EINVAL);
    }
    // A name without a known id is refused here, before any request is made. A null name skips
    // this block and leaves compressionType as constructed.
    const std::optional<uint8_t> id = GetCompressionId(*name);
    if (!id) return Status(EINVAL);
    change.compressionType = *id;
  }
  // The one flag that is tied to its mask bit; the other flags are copied whatever the mask says.
  change.attrFlag33 = (mask & kSetAttrFlag33) != 0 && args.attr33 != JNI_FALSE;
  // From here on the values are copied unchecked. The mask travels with them in the change and
  // tells which of them were asked for.
  change.mtime = static_cast<uint64_t>(args.mtime);
  change.atime = static_cast<uint64_t>(args.atime);
  change.compressed = args.compress != JNI_FALSE;
  change.chunkSize = static_cast<uint64_t>(args.chunkSize);
  change.replication = args.replication;
  change.mode = static_cast<uint32_t>(args.mode);
  change.wireSecurityEnabled = args.wireSecurity != JNI_FALSE;
  change.diskFlushEnabled = args.diskFlush != JNI_FALSE;
  return change;
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

// Looks up the attributes, adds the link target if the path is a symlink, then picks the status
// text and the path to show, and builds the Java object from these. A failed lookup gives null
// along with the status and the trail path.
JNIEXPORT jobject JNICALL Java_com_vorn_fs_jni_VornClient_getattr(
    JNIEnv* env, jclass, jlong client, jstring path, jboolean withClusterPrefix,
    jstring statusString, jobject errorValue, jobject user) {
  return RunPathNative<jobject>(
      env, kGetattr, client, path, errorValue, user, [](Status) -> jobject { return nullptr; },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jobject> {
        DoorPath at(Door::kJava, vorClient, chars);
        const Result<VorClntFileAttr> attr = lookupattr(at);
        if (!attr.ok()) return {nullptr, attr.status(), at.trail_path()};

        std::optional<std::string> target;
        if (attr->type == FTSymlink) {
          // A link that cannot be read does not fail the call: target stays empty, and Java gets
          // the symlink's attributes with a null target.
          Result<std::string> read = readlink(at);
          if (read.ok()) target = std::move(*read);
        }
        // A null, unreadable or empty string all count as not given, and the text kept for this
        // client handle is used instead.
        std::string status =
            statusString != nullptr ? ReadString(env, statusString).value_or("") : "";
        if (status.empty()) status = KeptString(client);
        VORN_DEBUG(JniCommon, "threaduid:%u , fattsuid:%u",
                   vorClient.credentials().GetThreadLocalUserId(), attr->uid);
        // Affects only the path shown in the result; the lookup above has already run on chars.
        // The two are simply joined, so a prefix "/p" and a path "/a/b" show as "/p/a/b".
        const std::string shown =
            withClusterPrefix != JNI_FALSE ? vorClient.mount_prefix() + chars : chars;
        return {createJNIFileStatus(env, *attr, {shown, status, target})};
      });
}

// Works in three steps: read the path as a fid if the mask says so, turn the arguments into a
// change, then apply it. The first two can fail before a DoorPath exists, so bad arguments change
// nothing.
JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_setattr(
    JNIEnv* env, jclass, jlong client, jstring path, jint mask, jstring owner, jstring group,
    jlong mtime, jlong atime, jint mode, jshort replication, jboolean compress, jstring compression,
    jlong chunkSize, jboolean wireSecurity, jboolean attr33, jboolean diskFlush, jobject errorValue,
    jobject user) {
  const SetattrArguments args = {mask,         owner,       group,    mtime,       atime,
                                 mode,         replication, compress, compression, chunkSize,
                                 wireSecurity, attr33,      diskFlush};
  return RunPathNative<jint>(
      env, kSetattr, client, path, errorValue, user,
      [](Status status) { return StatusResult(status); },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jint> {
        // Stays empty for an ordinary path, which tells setattr to go by the DoorPath.
        std::optional<Fid> fid;
        if ((static_cast<uint32_t>(mask) & kPathIsFid) != 0) {
          fid = Fid::Parse(chars);
          if (!fid) {
            VORN_ERROR(JniCommon, "Could not parse fid %s", chars.c_str());
            return {EINVAL, Status(EINVAL)};
          }
        }
        // Needs env to read the strings, and may return kUnreadableName as well as EINVAL;
        // StatusResult turns either into the value for Java.
        const Result<VorClntFileAttr> change = ChangeOf(env, args);
        if (!change.ok()) return {StatusResult(change.status()), change.status()};
        VORN_DEBUG(JniCommon, "setattr: File %s, uid %d gid %d mask %d mode %o", chars.c_str(),
                   static_cast<int>(change->uid), static_cast<int>(change->gid), mask, mode);

        DoorPath at(Door::kJava, vorClient, chars);
        // Giving a mode decides how a symlink at the end of the path is treated: with any mode but
        // -1 the link is followed, otherwise it is not. The test looks at the mode alone and not
        // at kSetMode.
        const Status status =
            setattr(at, *change, {.follow_last_link = mode != kNoMode, .fid = fid});
        // With a fid the text was no path, so there is no trail path to report.
        return {StatusResult(status), status, fid ? std::string() : at.trail_path()};
      });
}

// Checks the user object against a client without touching any path. It has no error value to
// fill, so the returned number is the only report: EINVAL for a handle without a client, otherwise
// what UserFailureResult makes of the status.
JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_GetUserInfo(JNIEnv* env, jclass,
                                                                   jlong client, jobject user) {
  VORN_DEBUG(JniCommon, "GetUserInfo: Getting info for object %p\n", static_cast<void*>(user));
  VorClient* vorClient = JavaClient(client);
  if (vorClient == nullptr) return EINVAL;
  const jint result = UserFailureResult(GetUserInfo(env, *vorClient, user));
  if (result == kUnusableUserObject) {
    VORN_ERROR(JniCommon, "GetUserInfo: Unable to decode the java VornUserInfo object");
  }
  return result;
}
