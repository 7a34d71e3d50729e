// Opening files by their ids, for a Java client that knows them already.

#include <string>

#include "api/jni/fs/error_value.h"
#include "api/jni/fs/fid_native.h"
#include "api/jni/fs/java_files.h"
#include "api/jni/fs/servers.h"
#include "api/jni/support/java_values.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/names/file_opener.h"
#include "java/com_vorn_fs_jni_VornClient.h"

namespace vorn::fs::jni {
namespace {

constexpr FidNativeTexts kOpenFid = {"openFid failed, could not extract parent fid",
                                     "openFid failed, could not extract filename",
                                     "openFid failed, invalid fid, FID name length of 0",
                                     "openFid failed, invalid file, file name length of 0"};
// The two null texts are never used: this native passes a null name, so ReadFidStrings returns
// before it would log the first, and CheckFidStrings skips an absent name.
constexpr FidNativeTexts kOpenFidWithParams = {
    "openFidWithParams failed, could not extract fid", nullptr,
    "openFidWithParams failed, invalid fid, FID name length of 0", nullptr,
    /*name_may_be_null=*/true};

// The attributes object of an open file, which Java then holds; null with the code reported.
jobject Reply(JNIEnv* env, Result<InodeRef> opened, jobject errorValue) {
  // On success "error" is not written, so an old value in a reused object stays.
  if (!opened.ok()) {
    SetError(env, errorValue, opened.code());
    return nullptr;
  }
  return GiveFileToJava(env, std::move(*opened));
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

// Opens the entry `javaName` in the directory `javaParent`, with the servers that Java supplies.
// The steps run in a lambda whose single result is then split into what the log needs and what
// Java gets.
JNIEXPORT jobject JNICALL Java_com_vorn_fs_jni_VornClient_openFid(
    JNIEnv* env, jclass, jlong handle, jstring javaParent, jstring javaName, jobjectArray addresses,
    jintArray ports, jobject errorValue, jobject user) {
  const std::optional<FidStrings> strings =
      ReadFidStrings(env, kOpenFid, javaParent, javaName, errorValue);
  if (!strings) return nullptr;
  // Kept outside the lambda for the exit line, where it stays 0 if a step before the reading of
  // the servers fails.
  size_t numIps = 0;
  Result<InodeRef> opened = [&]() -> Result<InodeRef> {
    VORN_TRY(CheckFidStrings(kOpenFid, *strings));
    // Read before the client and the user are set up, so a bad server list is reported ahead of an
    // unknown client or a bad id.
    VORN_ASSIGN(const std::vector<ServerAddress> servers, ReadServers(env, addresses, ports));
    numIps = servers.size();
    VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug,
                     " -- Enter JNI openFid -- parent fid = %s, file = %s, numIps = %zu",
                     strings->parent, *strings->name, numIps);
    // The open has to follow this on the same thread, since it runs as the user set here.
    VORN_ASSIGN(const FidStart start, EnterAtFid(env, handle, strings->parent, user));
    return start.client->Attached<FileOpener>().OpenFid(start.parent, *strings->name, servers);
  }();
  // The pointer and the code are taken now because the next step moves `opened` away. The pointer
  // is for the log line only: Java may hold the file from then on, so it must not be dereferenced.
  const void* const inode = opened.ok() ? opened->get() : nullptr;
  const int code = opened.code();
  jobject attributes = Reply(env, std::move(opened), errorValue);
  VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug,
                   "-- Exit JNI openFid -- parent fid %s, file %s, numIps %d, inode %p, err %d",
                   strings->parent, *strings->name, numIps, inode, code);
  return attributes;
}

// Opens a file by its own id, not by a parent and a name, with a chunk size and a file size that
// Java already knows. The id goes through the `parent` fields of FidStrings and FidStart, though
// here it is the file's.
JNIEXPORT jobject JNICALL Java_com_vorn_fs_jni_VornClient_openFidWithParams(
    JNIEnv* env, jclass, jlong handle, jstring javaFid, jobjectArray addresses, jintArray ports,
    jlong chunkSize, jlong fileSize, jobject errorValue, jobject user) {
  const std::optional<FidStrings> strings =
      ReadFidStrings(env, kOpenFidWithParams, javaFid, nullptr, errorValue);
  if (!strings) return nullptr;
  // Points into `strings`, which lives until the native returns.
  const std::string* const text = &strings->parent;
  Result<InodeRef> opened = [&]() -> Result<InodeRef> {
    VORN_TRY(CheckFidStrings(kOpenFidWithParams, *strings));
    VORN_DEBUG(JniCommon, " -- Enter JNI openFidWithParams -- fid = %s", *text);
    // Both are cast to unsigned below, where -1 would become 18446744073709551615. Zero is let
    // through.
    if (chunkSize < 0 || fileSize < 0) return Status(EINVAL);
    // Here the client, the user and the id come before the servers, the reverse of openFid, so
    // with several bad arguments the two natives can report different codes.
    VORN_ASSIGN(const FidStart start, EnterAtFid(env, handle, *text, user));
    VORN_ASSIGN(const std::vector<ServerAddress> servers, ReadServers(env, addresses, ports));
    return start.client->Attached<FileOpener>().OpenFidWithParams(
        start.parent, servers, static_cast<uint64_t>(chunkSize), static_cast<uint64_t>(fileSize));
  }();
  // Taken before the move, as in openFid.
  const void* const inode = opened.ok() ? opened->get() : nullptr;
  const int code = opened.code();
  jobject attributes = Reply(env, std::move(opened), errorValue);
  VORN_DEBUG(JniCommon, "-- Exit JNI openFidWithParams -- %s, inode %p, err %lld", *text, inode,
             code);
  return attributes;
}
