// Opening tables for the row natives. The handle is held in Java's table of open files, so that
// closeFile closes it.

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "api/jni/fs/error_value.h"
#include "api/jni/fs/fid_native.h"
#include "api/jni/fs/java_clients.h"
#include "api/jni/fs/java_files.h"
#include "api/jni/fs/java_user.h"
#include "api/jni/support/java_values.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"

using namespace vorn::fs;
using namespace vorn::fs::jni;

namespace {

// Opens a table for Java, by path or by the text of a fid, and returns a handle, or 0 on failure.
// Both natives share one function, which reads the string, finds the client for the user, opens
// through that client's table opener and hands the inode to Java's table of open files. Failures
// go into the error value as positive errno codes.
enum class OpenBy { kPath, kFid };

// Both opens: the string, the user, the table held for Java, and a failure in the error value.
jlong OpenForJava(JNIEnv* env, OpenBy by, jlong clientHandle, jstring text, jobject errorValue,
                  jobject user) {
  const std::optional<std::string> read = ReadString(env, text);
  if (!read) {
    // JNI permits few calls while an exception is pending, so one left by the read must go before
    // the error value is filled. Clearing is harmless when none is pending.
    env->ExceptionClear();
    VORN_ERROR(JniCommon, by == OpenBy::kPath ? "OpenTable failed, could not get path name "
                                              : "OpenTable failed, could not get indexFid ");
    FillErrorAndTrailPath(env, errorValue, {.code = EINVAL});
    return 0;
  }
  VORN_DEBUG(JniCommon, " -- Enter JNI OpenTable -- %s", *read);
  const Result<VorClient*> client = ClientAsUser(env, clientHandle, user);
  if (!client.ok()) {
    FillErrorAndTrailPath(env, errorValue, {.code = std::abs(client.code())});
    return 0;
  }
  TableOpener& opener = (*client)->Attached<TableClient>().opener();
  // Only the open by path is given the trail, so a failed open by fid reports an empty one.
  std::string trail;
  // Starts as EINVAL because a fid text that does not parse skips both opens below, and is then
  // reported as a bad argument.
  Result<InodeRef> opened = Status(EINVAL);
  if (by == OpenBy::kPath) {
    opened = opener.OpenTable(*read, &trail);
  } else if (const Result<Fid> fid = ParseFid(*read); fid.ok()) {
    opened = opener.OpenTableWithFid(*fid);
  }
  jlong handle = 0;
  if (opened.ok()) {
    handle = HoldFileForJava(*std::move(opened));
  } else {
    // The absolute value makes 13 and -13 alike reach Java as 13.
    FillErrorAndTrailPath(env, errorValue, {.code = std::abs(opened.code()), .trail_path = trail});
  }
  VORN_DEBUG(JniCommon, "-- Exit JNI OpenTable -- %s, inode %p, err %lld", *read,
             reinterpret_cast<void*>(handle), opened.ok() ? 0 : std::abs(opened.code()));
  return handle;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_vorn_fs_jni_VornClient_opentable(JNIEnv* env, jclass, jlong client,
                                                                  jstring path, jobject errorValue,
                                                                  jobject user) {
  return OpenForJava(env, OpenBy::kPath, client, path, errorValue, user);
}

JNIEXPORT jlong JNICALL Java_com_vorn_fs_jni_VornClient_opentablewithfid(JNIEnv* env, jclass,
                                                                         jlong client, jstring fid,
                                                                         jobject errorValue,
                                                                         jobject user) {
  return OpenForJava(env, OpenBy::kFid, client, fid, errorValue, user);
}

}  // extern "C"
