// Opening files by their ids, for a Java client that knows them already.

#include <string>

#include "api/jni/fs/class_set.h"
#include "api/jni/fs/error_value.h"
#include "api/jni/fs/java_clients.h"
#include "api/jni/fs/java_files.h"
#include "api/jni/fs/java_user.h"
#include "api/jni/fs/servers.h"
#include "api/jni/support/java_values.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "file/names/close.h"
#include "file/names/file_opener.h"
#include "java/com_vorn_fs_jni_VornClient.h"

namespace vorn::fs::jni {
namespace {

// The attributes object of an open file, which Java then holds; null with the code reported.
jobject Reply(JNIEnv* env, Result<InodeRef> opened, jobject errorValue) {
  if (!opened.ok()) {
    SetError(env, errorValue, opened.code());
    return nullptr;
  }
  Inode& inode = **opened;
  const jlong handle = HoldFileForJava(std::move(*opened));
  jobject attributes = createInodeAttr(env, Classes().inodeAttributes, inode, handle);
  if (attributes == nullptr) Close(TakeFileFromJava(handle), /*flush=*/false).IgnoreError();
  return attributes;
}

Result<Fid> ParseFid(const std::string& text) {
  const std::optional<Fid> fid = Fid::Parse(text);
  if (fid) return *fid;
  VORN_ERROR(JniCommon, "Could not parse fid %s", text.c_str());
  return Status(EINVAL);
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jobject JNICALL Java_com_vorn_fs_jni_VornClient_openFid(
    JNIEnv* env, jclass, jlong handle, jstring javaParent, jstring javaName, jobjectArray addresses,
    jintArray ports, jobject errorValue, jobject user) {
  const std::optional<std::string> parent = ReadString(env, javaParent);
  if (!parent) {
    VORN_ERROR(JniCommon, "openFid failed, could not extract parent fid");
    SetError(env, errorValue, EINVAL);
    return nullptr;
  }
  const std::optional<std::string> name = ReadString(env, javaName);
  if (!name) {
    VORN_ERROR(JniCommon, "openFid failed, could not extract filename");
    SetError(env, errorValue, EINVAL);
    return nullptr;
  }
  return Reply(
      env,
      [&]() -> Result<InodeRef> {
        if (parent->empty()) {
          VORN_ERROR(JniCommon, "openFid failed, invalid fid, FID name length of 0");
          return Status(EINVAL);
        }
        if (name->empty()) {
          VORN_ERROR(JniCommon, "openFid failed, invalid file, file name length of 0");
          return Status(EINVAL);
        }
        VORN_ASSIGN(const std::vector<ServerAddress> servers, ReadServers(env, addresses, ports));
        VORN_DEBUG(JniCommon, " -- Enter JNI openFid -- parent fid = %s, file = %s, numIps = %zu",
                   parent->c_str(), name->c_str(), servers.size());
        VorClient* client = JavaClient(handle);
        if (client == nullptr) return Status(EINVAL);
        VORN_TRY(SetThreadUser(env, *client, user));
        VORN_ASSIGN(const Fid fid, ParseFid(*parent));
        return client->Attached<FileOpener>().OpenFid(fid, *name, servers);
      }(),
      errorValue);
}

JNIEXPORT jobject JNICALL Java_com_vorn_fs_jni_VornClient_openFidWithParams(
    JNIEnv* env, jclass, jlong handle, jstring javaFid, jobjectArray addresses, jintArray ports,
    jlong chunkSize, jlong fileSize, jobject errorValue, jobject user) {
  const std::optional<std::string> text = ReadString(env, javaFid);
  if (!text) {
    VORN_ERROR(JniCommon, "openFidWithParams failed, could not extract fid");
    SetError(env, errorValue, EINVAL);
    return nullptr;
  }
  return Reply(
      env,
      [&]() -> Result<InodeRef> {
        if (text->empty()) {
          VORN_ERROR(JniCommon, "openFidWithParams failed, invalid fid, FID name length of 0");
          return Status(EINVAL);
        }
        VORN_DEBUG(JniCommon, " -- Enter JNI openFidWithParams -- fid = %s", text->c_str());
        VorClient* client = JavaClient(handle);
        if (client == nullptr || chunkSize < 0 || fileSize < 0) return Status(EINVAL);
        VORN_TRY(SetThreadUser(env, *client, user));
        VORN_ASSIGN(const Fid fid, ParseFid(*text));
        VORN_ASSIGN(const std::vector<ServerAddress> servers, ReadServers(env, addresses, ports));
        return client->Attached<FileOpener>().OpenFidWithParams(
            fid, servers, static_cast<uint64_t>(chunkSize), static_cast<uint64_t>(fileSize));
      }(),
      errorValue);
}
