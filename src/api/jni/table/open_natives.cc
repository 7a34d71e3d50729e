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

extern "C" {

JNIEXPORT jlong JNICALL Java_com_vorn_fs_jni_VornClient_opentable(JNIEnv* env, jclass,
                                                                  jlong clientHandle, jstring path,
                                                                  jobject errorValue,
                                                                  jobject user) {
  const std::optional<std::string> read = ReadString(env, path);
  if (!read) {
    env->ExceptionClear();
    VORN_ERROR(JniCommon, "OpenTable failed, could not get path name ");
    FillErrorAndTrailPath(env, errorValue, {.code = EINVAL});
    return 0;
  }
  VORN_DEBUG(JniCommon, " -- Enter JNI OpenTable -- %s", *read);
  const Result<VorClient*> client = ClientAsUser(env, clientHandle, user);
  if (!client.ok()) {
    FillErrorAndTrailPath(env, errorValue, {.code = std::abs(client.code())});
    return 0;
  }
  std::string trail;
  Result<InodeRef> opened = (*client)->Attached<TableClient>().opener().OpenTable(*read, &trail);
  jlong handle = 0;
  if (opened.ok()) {
    handle = HoldFileForJava(*std::move(opened));
  } else {
    FillErrorAndTrailPath(env, errorValue, {.code = std::abs(opened.code()), .trail_path = trail});
  }
  VORN_DEBUG(JniCommon, "-- Exit JNI OpenTable -- %s, inode %p, err %d", *read,
             reinterpret_cast<void*>(handle), opened.ok() ? 0 : std::abs(opened.code()));
  return handle;
}

JNIEXPORT jlong JNICALL Java_com_vorn_fs_jni_VornClient_opentablewithfid(
    JNIEnv* env, jclass, jlong clientHandle, jstring fidText, jobject errorValue, jobject user) {
  const std::optional<std::string> read = ReadString(env, fidText);
  if (!read) {
    env->ExceptionClear();
    VORN_ERROR(JniCommon, "OpenTable failed, could not get indexFid ");
    FillErrorAndTrailPath(env, errorValue, {.code = EINVAL});
    return 0;
  }
  VORN_DEBUG(JniCommon, " -- Enter JNI OpenTable -- %s", *read);
  const Result<VorClient*> client = ClientAsUser(env, clientHandle, user);
  if (!client.ok()) {
    FillErrorAndTrailPath(env, errorValue, {.code = std::abs(client.code())});
    return 0;
  }
  const Result<Fid> fid = ParseFid(*read);
  if (!fid.ok()) {
    FillErrorAndTrailPath(env, errorValue, {.code = EINVAL});
    return 0;
  }
  Result<InodeRef> opened = (*client)->Attached<TableClient>().opener().OpenTableWithFid(*fid);
  jlong handle = 0;
  if (opened.ok()) {
    handle = HoldFileForJava(*std::move(opened));
  } else {
    FillErrorAndTrailPath(env, errorValue, {.code = std::abs(opened.code())});
  }
  VORN_DEBUG(JniCommon, "-- Exit JNI OpenTable -- %s, inode %p, err %lld", *read,
             reinterpret_cast<void*>(handle), opened.ok() ? 0 : std::abs(opened.code()));
  return handle;
}

}  // extern "C"
