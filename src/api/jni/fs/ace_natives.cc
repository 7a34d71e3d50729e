// A file's access-control entries, which the Java side reads and writes as serialized FileACEs.

#include <optional>
#include <string>

#include "api/jni/fs/path_native.h"
#include "api/jni/support/java_values.h"
#include "client/vor_client.h"
#include "file/names/xattrs.h"
#include "file/paths/aces.h"
#include "file/paths/door_path.h"
#include "file/paths/path_xattrs.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs::jni {
namespace {

constexpr PathNativeTexts kGetace = {" -- Enter JNI getace -- %s", " -- Exit JNI getace -- %s",
                                     "getace failed, could not get path",
                                     "getace failed, invalid path, path name length of 0"};
constexpr PathNativeTexts kDelace = {" -- Enter JNI delace -- %s", " -- Exit JNI delace -- %s",
                                     "delace failed, could not get path",
                                     "delace failed, invalid path, path name length of 0"};
constexpr PathNativeTexts kSetace = {" -- Enter JNI setace -- %s", " -- Exit JNI setace -- %s",
                                     "setace failed, could not get path",
                                     "setace failed, invalid path, path name length of 0"};

// A server index that asks no particular server.
constexpr jint kAnyServer = -1;

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

// Fetches the entries as the single extended attribute kAceXAttrName and passes the whole
// GetXAttrResponse on in serialized form, so this side never looks inside the entries. A null path
// returns before RunPathNative is reached, so errorValue is not written for it.
JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_getace(JNIEnv* env, jclass,
                                                                    jlong client, jstring path,
                                                                    jobject errorValue,
                                                                    jobject user,
                                                                    jint serverIndex) {
  if (path == nullptr) {
    VORN_ERROR(JniCommon, "%s", kGetace.no_path);
    return nullptr;
  }
  return RunPathNative<jbyteArray>(
      env, kGetace, client, path, errorValue, user, [](Status) -> jbyteArray { return nullptr; },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jbyteArray> {
        DoorPath at(Door::kJava, vorClient, chars);
        // The index picks the server of this one request; nothing else changes.
        const std::optional<int> server =
            serverIndex <= kAnyServer ? std::nullopt : std::optional<int>(serverIndex);
        // Any negative index means no particular server: -1 and -5 both give nullopt, while 0 is a
        // real index and is passed on as 0.
        GetXAttrResponse reply;
        const Status status = GetXAttr(at, kAceXAttrName, &reply, server);
        if (!status.ok()) {
          VORN_DEBUG(JniCommon, "getace: getxattr failed for file %s, %s(%d)", chars, status);
          // The path comes from the DoorPath and not from chars, so it has to be read after the
          // request, while the DoorPath is still in scope.
          return {nullptr, status, at.trail_path()};
        }
        return {NewMessage(env, reply)};
      });
}

// Unlike getace, which signals failure with null, this returns the status code itself as the jint.
// The -1 for a null path is set apart from that: it is returned without a Status and without
// touching errorValue.
JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_delace(JNIEnv* env, jclass, jlong client,
                                                              jstring path, jobject errorValue,
                                                              jobject user) {
  if (path == nullptr) {
    VORN_ERROR(JniCommon, "%s", kDelace.no_path);
    return -1;
  }
  return RunPathNative<jint>(
      env, kDelace, client, path, errorValue, user, UserFailureResult,
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jint> {
        DoorPath at(Door::kJava, vorClient, chars);
        const Status status = delAce(at);
        return {status.code(), status, at.trail_path()};
      });
}

// Replaces or changes the entries of a path from a serialized FileACEs message. The arguments are
// checked in stages: a null path or an unreadable hint gives -1 at once, and the later checks run
// inside RunPathNative, where a refusal is a Status that carries EINVAL.
JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_setace(JNIEnv* env, jclass, jlong client,
                                                              jstring path, jbyteArray javaAces,
                                                              jboolean replaceAll, jstring javaHint,
                                                              jobject errorValue, jobject user) {
  if (path == nullptr) {
    VORN_ERROR(JniCommon, "%s", kSetace.no_path);
    return -1;
  }
  // Read ahead of RunPathNative because both lambdas below capture it. Three cases stay distinct:
  // nullopt for a null hint, an empty string, and a usable path.
  std::optional<std::string> hint;
  if (javaHint != nullptr) {
    hint = ReadString(env, javaHint);
    if (!hint) {
      VORN_ERROR(JniCommon, "setace failed, could not get hintace path");
      return -1;
    }
  }
  return RunPathNative<jint>(
      env, kSetace, client, path, errorValue, user, UserFailureResult,
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jint> {
        FileACEs aces;
        // Parsed before the DoorPath is made, so a malformed message sends no request, and the
        // result has no trail path to give.
        if (!ReadMessage(env, javaAces, &aces)) {
          VORN_ERROR(JniCommon, "setace failed, FileACEs could not be parsed.");
          return {EINVAL, Status(EINVAL)};
        }
        for (int i = 0; i < aces.aces_size(); ++i) {
          VORN_DEBUG(JniCommon, "setace %d: accessType %d ace %s", i,
                     static_cast<int>(aces.aces(i).accesstype()), aces.aces(i).boolexp());
        }
        DoorPath at(Door::kJava, vorClient, chars);
        // The hint is handed over as an optional, so setAce can tell that Java gave none.
        const Status status =
            setAce(at, aces, {.replace_all = replaceAll != JNI_FALSE, .hint_path = hint});
        return {status.code(), status, at.trail_path()};
      },
      [&] {
        // An absent hint is fine, but one that is present and empty is refused. For example, a
        // null javaHint passes here, while "" gives EINVAL.
        if (!hint || !hint->empty()) return Status::Ok();
        VORN_ERROR(JniCommon, "setace failed, invalid hintace path, hintace path name length of 0");
        return Status(EINVAL);
      });
}
