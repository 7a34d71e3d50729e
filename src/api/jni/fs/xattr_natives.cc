// The extended attributes of files. The reading natives hand Java the server's reply in its wire
// form, which the Java side decodes.

#include <string>

#include "api/jni/fs/path_native.h"
#include "api/jni/support/java_values.h"
#include "client/vor_client.h"
#include "file/names/xattrs.h"
#include "file/paths/door_path.h"
#include "file/paths/path_xattrs.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs::jni {
namespace {

// The texts of one native, and what it logs when it fails.
struct XAttrNative {
  PathNativeTexts frame;
  const char* lookup_failed;  // Takes the path and the code.
  const char* failed;         // Takes the path and the status.
};

constexpr XAttrNative kSet = {
    {" -- Enter JNI setxattr -- %s", " -- Exit JNI setxattr -- %s",
     "setxattr failed, could not get path", "setxattr failed, invalid path, path name length of 0"},
    "setxattr: File %s, LookupFid rpc error = %d",
    "setxattr: setxattr failed for file %s, %s(%d)"};
constexpr XAttrNative kGet = {
    {" -- Enter JNI getxattr -- %s", " -- Exit JNI getxattr -- %s",
     "getxattr failed, could not get path", "getxattr failed, invalid path, path name length of 0"},
    nullptr,  // The shared read logs it.
    "getxattr: getxattr failed for file %s, %s(%d)"};
constexpr XAttrNative kList = {{" -- Enter JNI listxattr -- %s", " -- Exit JNI listxattr -- %s",
                                "listxattr failed, could not get path",
                                "listxattr failed, invalid path, path name length of 0"},
                               "listxattr: File %s, LookupFid rpc error = %d",
                               "listxattr failed for file %s, %s(%d)"};
constexpr XAttrNative kRemove = {
    {" -- Enter JNI removexattr -- %s", " -- Exit JNI removexattr -- %s",
     "removexattr failed, could not get path",
     "removexattr failed, invalid path, path name length of 0"},
    "removexattr: File %s, LookupFid rpc error = %d",
    "removexattr failed for file %s, %s(%d)"};

constexpr char kNoSetAce[] = "Invalid xattr: ace, use setace command to set fileace";
constexpr char kNoDelAce[] = "Invalid xattr: ace, use delace command to remove fileace";

// The access-control entries have commands of their own.
Status RefuseAce(std::string_view name, const char* line) {
  if (name != kAceXAttrName) return Status::Ok();
  VORN_ERROR(JniCommon, "%s", line);
  return Status(EINVAL);
}

// Looks the path up, without following a final link, and runs the step on the file.
Status OnFile(const XAttrNative& native, DoorPath& at, const DoorPath::Step& step) {
  const StepOutcome outcome = at.WithFile({}, step);
  if (outcome.lookup_failed() && native.lookup_failed != nullptr) {
    VORN_DEBUG(JniCommon, native.lookup_failed, at.path().c_str(), outcome.status.code());
  }
  return outcome.status;
}

// What a native gives Java.
template <typename T>
struct XAttrResults {
  T no_path;                   // When the path is null.
  T (*failed)(Status status);  // For any other failure.
};

constexpr XAttrResults<jint> kStatusResults = {-1,
                                               [](Status status) { return StatusResult(status); }};
constexpr XAttrResults<jbyteArray> kReplyResults = {nullptr,
                                                    [](Status) -> jbyteArray { return nullptr; }};

// The shared frame. `work` runs with the path's door and the attribute's name (empty for none) and
// gives the status; `success` makes the result of a call that succeeded.
template <typename T, typename Work, typename Success>
T RunXAttrNative(JNIEnv* env, const XAttrNative& native, const XAttrResults<T>& results,
                 jlong client, jstring path, std::optional<jstring> javaName, jobject errorValue,
                 jobject user, Work work, Success success) {
  if (path == nullptr) {
    VORN_ERROR(JniCommon, "%s", native.frame.no_path);
    FillErrorAndTrailPath(env, errorValue, {.code = EINVAL});
    return results.no_path;
  }
  const std::optional<std::string> name =
      javaName ? ReadString(env, *javaName) : std::optional<std::string>("");
  return RunPathNative<T>(env, native.frame, client, path, errorValue, user, results.failed,
                          [&](VorClient& vorClient, const std::string& chars) -> NativeResult<T> {
                            if (!name) return {results.failed(Status(EINVAL)), Status(EINVAL)};
                            DoorPath at(Door::kJava, vorClient, chars);
                            const Status status = work(at, *name);
                            if (!status.ok()) {
                              VORN_DEBUG(JniCommon, native.failed, at.path().c_str(), status);
                              return {results.failed(status), status, at.trail_path()};
                            }
                            return {success()};
                          });
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_setxattr(JNIEnv* env, jclass, jlong client,
                                                                jstring path, jstring name,
                                                                jbyteArray value,
                                                                jobject errorValue, jobject user) {
  if (value == nullptr) {
    VORN_DEBUG(JniCommon, "setxattr failed, value not provided");
    FillErrorAndTrailPath(env, errorValue, {.code = EINVAL});
    return EINVAL;
  }
  const std::string bytes = ReadBytes(env, value);
  return RunXAttrNative(
      env, kSet, kStatusResults, client, path, name, errorValue, user,
      [&](DoorPath& at, const std::string& xattr) {
        VORN_DEBUG(JniCommon, "setxattr %s xvalLen %d", xattr.c_str(),
                   static_cast<int>(bytes.size()));
        VORN_TRY(RefuseAce(xattr, kNoSetAce));
        return OnFile(kSet, at, [&](const WalkResult& file) {
          return XAttrs(at.client()).SetXAttr(file.fid, xattr, bytes);
        });
      },
      [] { return 0; });
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_getxattr(JNIEnv* env, jclass,
                                                                      jlong client, jstring path,
                                                                      jstring name,
                                                                      jobject errorValue,
                                                                      jobject user) {
  GetXAttrResponse reply;
  return RunXAttrNative(
      env, kGet, kReplyResults, client, path, name, errorValue, user,
      [&](DoorPath& at, const std::string& xattr) { return GetXAttr(at, xattr, &reply); },
      [&] { return NewMessage(env, reply); });
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_listxattr(JNIEnv* env, jclass,
                                                                       jlong client, jstring path,
                                                                       jobject errorValue,
                                                                       jobject user) {
  ListXAttrResponse reply;
  return RunXAttrNative(
      env, kList, kReplyResults, client, path, std::nullopt, errorValue, user,
      [&](DoorPath& at, const std::string&) {
        return OnFile(kList, at, [&](const WalkResult& file) {
          return XAttrs(at.client()).ListXAttr(file.fid, &reply);
        });
      },
      [&] { return NewMessage(env, reply); });
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_removexattr(JNIEnv* env, jclass,
                                                                   jlong client, jstring path,
                                                                   jstring name, jobject errorValue,
                                                                   jobject user) {
  return RunXAttrNative(
      env, kRemove, kStatusResults, client, path, name, errorValue, user,
      [&](DoorPath& at, const std::string& xattr) {
        VORN_TRY(RefuseAce(xattr, kNoDelAce));
        return OnFile(kRemove, at, [&](const WalkResult& file) {
          return XAttrs(at.client()).RemoveXAttr(file.fid, xattr);
        });
      },
      [] { return 0; });
}
