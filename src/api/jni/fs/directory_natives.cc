// Making directories, renaming, and further names for files.

#include <string>

#include "api/jni/fs/path_native.h"
#include "client/vor_client.h"
#include "file/names/directory_maker.h"
#include "file/paths/directories.h"
#include "file/paths/door_path.h"
#include "file/paths/links.h"
#include "file/paths/rename.h"
#include "java/com_vorn_fs_jni_VornClient.h"

namespace vorn::fs::jni {
namespace {

constexpr PathNativeTexts kMkdirs = {" -- Enter JNI mkdirs -- %s", " -- Exit JNI mkdirs -- %s",
                                     "mkdirs failed, could not get name",
                                     "mkdirs failed, invalid path, path name length of 0"};
// These texts speak of the source only; what to log for an empty destination travels in
// Destination.
constexpr PathNativeTexts kRename = {" -- Enter JNI rename -- %s", " -- Exit JNI rename -- %s",
                                     "rename failed, could not get name",
                                     "rename failed, invalid source, NULL source path name"};
constexpr PathNativeTexts kLink = {" -- Enter JNI link -- %s", " -- Exit JNI link -- %s",
                                   "link failed, could not get name",
                                   "link failed, invalid source, NULL source path name"};

// The second path of a rename or a link. Its absence is reported as the first one's would be.
struct Destination {
  // Nothing when the Java string could not be read; an empty string is a different case, told
  // apart later in TwoPaths.
  std::optional<std::string> path;
  const char* empty_text;
};

// The shared body of rename and createHardlink, which differ only in their texts and in
// `operation`. The operation gets the source as a DoorPath and the destination as plain text, and
// its status becomes both the Java result and the report in the error value.
template <typename Operation>
jint TwoPaths(JNIEnv* env, const PathNativeTexts& texts, jlong client, jstring source,
              const Destination& destination, jobject errorValue, jobject user,
              Operation operation) {
  // Tested before the client or the source is looked at, so an unreadable destination wins over
  // other faults. Java gets -1, and "error" is set to 1, not to EINVAL.
  if (!destination.path) {
    VORN_ERROR(JniCommon, "%s", texts.no_path);
    FillErrorAndTrailPath(env, errorValue, {.code = 1});
    return -1;
  }
  // The first lambda maps a status to a result without the operation: EINVAL goes back as itself
  // and other codes as -1. The second does the work, and its result goes through StatusResult
  // instead.
  return RunPathNative<jint>(
      env, texts, client, source, errorValue, user,
      [](Status status) { return status == EINVAL ? EINVAL : -1; },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jint> {
        // An empty destination is refused before a DoorPath exists, so the operation never sees
        // one.
        if (destination.path->empty()) {
          VORN_ERROR(JniCommon, "%s", destination.empty_text);
          return {EINVAL, Status(EINVAL)};
        }
        // The operation works on this very object, since the trail that it may leave there is read
        // from it afterwards for the error value.
        DoorPath at(Door::kJava, vorClient, chars);
        const Status status = operation(at, *destination.path);
        return {StatusResult(status), status, at.trail_path()};
      });
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

// Makes a directory, with its parents if asked, and can hand its id back in the "fid" field of the
// error value. The id takes a detour through `made`, because the int result has no room for it.
JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_mkdirs(
    JNIEnv* env, jclass, jlong client, jstring path, jint mask, jint mode, jboolean compress,
    jlong chunkSize, jobject errorValue, jboolean returnFid, jboolean createParents, jobject user) {
  // The casts keep the bits of Java's signed numbers: a mask of -1 becomes 0xFFFFFFFF.
  const MkdirOptions directory = {.mode = static_cast<uint32_t>(mode),
                                  .mask = static_cast<uint32_t>(mask),
                                  .compress = compress != JNI_FALSE,
                                  .chunk_size = static_cast<uint64_t>(chunkSize)};
  // Filled by the lambda below, and only on success, so that a value here also means that the
  // directory is there.
  std::optional<Fid> made;
  const jint code = RunPathNative<jint>(
      env, kMkdirs, client, path, errorValue, user,
      [](Status status) { return StatusResult(status); },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jint> {
        DoorPath at(Door::kJava, vorClient, chars);
        const Result<Fid> fid = mkdirs(at, directory, createParents != JNI_FALSE);
        if (fid.ok()) made = *fid;
        return {StatusResult(fid.status()), fid.status(), at.trail_path()};
      });
  // The report has code 0, so FillErrorAndTrailPath leaves "error", "securityPolicyId" and
  // "trailpath" alone and writes just "fid". With a null error value the id is dropped.
  if (returnFid != JNI_FALSE && made) FillErrorAndTrailPath(env, errorValue, {.fid = made});
  return code;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_rename(JNIEnv* env, jclass, jlong client,
                                                              jstring source, jstring destination,
                                                              jobject errorValue, jobject user) {
  // The destination is read into a C++ string before TwoPaths starts. In the lambda, rename(at,
  // to) is chosen by its DoorPath argument and is not the C library's function of that name.
  return TwoPaths(env, kRename, client, source,
                  {ReadString(env, destination),
                   "rename failed, invalid destination, NULL destination path name"},
                  errorValue, user,
                  [](DoorPath& at, const std::string& to) { return rename(at, to); });
}

// Returns nothing to Java, so the result of TwoPaths is dropped and a failure shows in the error
// value alone. A caller that passes null there cannot tell success from failure.
JNIEXPORT void JNICALL Java_com_vorn_fs_jni_VornClient_createHardlink(JNIEnv* env, jclass,
                                                                      jlong client, jstring source,
                                                                      jstring destination,
                                                                      jobject errorValue,
                                                                      jobject user) {
  TwoPaths(env, kLink, client, source,
           {ReadString(env, destination),
            "link failed, invalid destination, NULL destination path name"},
           errorValue, user,
           [](DoorPath& at, const std::string& to) { return createHardlink(at, to); });
}
