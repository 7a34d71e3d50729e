// Directories below one that Java names by its id, their removal, and the servers of a container.

#include <string>
#include <vector>

#include "api/jni/fs/directories_by_fid.h"
#include "api/jni/fs/error_value.h"
#include "api/jni/fs/fid_native.h"
#include "api/jni/fs/java_clients.h"
#include "api/jni/support/java_values.h"
#include "api/jni/support/local_ref.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "file/names/removal.h"
#include "java/com_vorn_fs_jni_VornClient.h"

namespace vorn::fs::jni {
namespace {

// A name is required here, which lets the code below dereference it.
constexpr FidNativeTexts kMkdirsFid = {
    "mkdirsFid failed, could not extract parent fid", "mkdirsFid failed, could not extract dirname",
    "mkdirsFid failed, invalid fid, FID name length of 0",
    "mkdirsFid failed, invalid directory, directory name length of 0"};
// A null name is allowed and reaches Rmdirs as an absent one; an empty name is still refused with
// EINVAL.
constexpr FidNativeTexts kRemoveFid = {
    "removeFid failed, could not extract parent fid", "removeFid failed, could not extract dirname",
    "removeFid failed, invalid parent fid, FID name length of 0",
    "removeFid failed, invalid directory, directory name length of 0",
    /*name_may_be_null=*/true};

// A path that leads elsewhere is an everyday event: 136 is logged for debugging, while EACCES,
// say, is an error.
TraceLevel LevelOf(Status failure) {
  return IsUsualFailure(failure.code()) ? TraceLevel::kDebug : TraceLevel::kError;
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

// Makes a chain of directories below `javaParent` and returns the id of the last as a string, or
// null with the code in the error value. For "a/b", an existing directory b is a success and its
// id comes back; a file called b is EEXIST; a file called a is ENOTDIR.
JNIEXPORT jstring JNICALL Java_com_vorn_fs_jni_VornClient_mkdirsFid(
    JNIEnv* env, jclass, jlong handle, jstring javaParent, jstring javaPath, jint mask, jint mode,
    jboolean compress, jlong chunkSize, jobject errorValue, jobject user) {
  const std::optional<FidStrings> strings =
      ReadFidStrings(env, kMkdirsFid, javaParent, javaPath, errorValue);
  if (!strings) return nullptr;

  // The lambda gathers the failures of its steps into one Result, so that logging and SetError
  // below happen in a single place.
  const Result<Fid> last = [&]() -> Result<Fid> {
    VORN_TRY(CheckFidStrings(kMkdirsFid, *strings));
    VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug,
                     " -- Enter JNI mkdirsFid -- parent fid = %s, dir = %s", strings->parent,
                     *strings->name);
    // From here on the thread acts as `user`, which MakeDirectories relies on.
    VORN_ASSIGN(const FidStart start, EnterAtFid(env, handle, strings->parent, user));
    // The names are views into strings->name, which outlives the lambda.
    const std::vector<std::string_view> names = Components(*strings->name);
    // A path such as "/" is not empty and passes CheckFidStrings, but has no names. Without this
    // test the walk would succeed and return the parent's own id.
    if (names.empty()) return Status(EINVAL);
    const MkdirOptions directory = {.mode = static_cast<uint32_t>(mode),
                                    .mask = static_cast<uint32_t>(mask),
                                    .compress = compress != JNI_FALSE,
                                    .chunk_size = static_cast<uint64_t>(chunkSize)};
    // A file that has the last name is no directory, and may not pass for one.
    return MakeDirectories(*start.client, start.parent, names, directory, Status(EEXIST)).last;
  }();

  jstring result = nullptr;
  if (last.ok()) {
    result = NewString(env, last->ToString());
  } else {
    VORN_TRACE(JniCommon, LevelOf(last.status()), "mkdirsFid failed for fid %s, dir %s, error %lld",
               strings->parent, *strings->name, last.code());
    SetError(env, errorValue, last.code());
  }
  VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug,
                   "-- Exit JNI mkdirsFid -- parent fid %s, dir %s, err %d", strings->parent,
                   *strings->name, last.code());
  return result;
}

// Removes an entry below `javaParent` and returns the status code itself, 0 for success. The same
// code goes into the error value, but only on a failure.
JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_removeFid(JNIEnv* env, jclass, jlong handle,
                                                                 jstring javaParent,
                                                                 jstring javaName,
                                                                 jobject errorValue, jobject user) {
  const std::optional<FidStrings> strings =
      ReadFidStrings(env, kRemoveFid, javaParent, javaName, errorValue);
  // ReadFidStrings has already put EINVAL into the error value too.
  if (!strings) return EINVAL;

  const Status status = [&]() -> Status {
    VORN_TRY(CheckFidStrings(kRemoveFid, *strings));
    VORN_DEBUG(JniCommon, " -- Enter JNI removeFid -- parent fid = %s", strings->parent);
    // Sets the identity for the removal, so it must come first.
    VORN_ASSIGN(const FidStart start, EnterAtFid(env, handle, strings->parent, user));
    // The named entry itself goes: a link, and not what it leads to.
    return Removal(*start.client).Rmdirs(start.parent, strings->name);
  }();
  if (!status.ok()) {
    VORN_TRACE(JniCommon, LevelOf(status), "removeFid failed for %s, error %lld", strings->parent,
               status.code());
    SetError(env, errorValue, status.code());
  }
  VORN_DEBUG(JniCommon, "-- Exit JNI removeFid -- parent fid %s, err %lld", strings->parent,
             status.code());
  return status.code();
}

// Returns one long for each IPv4 server of the container, the address in the upper 32 bits and the
// port in the lower. It takes no error value: an unknown client, a failed lookup, no usable server
// and a lack of memory all come back as null, told apart at most by the log.
JNIEXPORT jlongArray JNICALL Java_com_vorn_fs_jni_VornClient_getFidServers(JNIEnv* env, jclass,
                                                                           jlong handle, jint cid) {
  VORN_DEBUG(JniCommon, " -- Enter JNI getFidServers -- cid = %lld", cid);
  // Looks up the client only. No user is passed in, so the identity of the thread is not changed
  // here.
  VorClient* client = JavaClient(handle);
  if (client == nullptr) return nullptr;
  const Result<std::vector<ServerAddress>> servers =
      client->cid_cache().containers().GetIpPortsForCid(static_cast<uint32_t>(cid));
  if (!servers.ok()) return nullptr;

  // An entry has room for an IPv4 address only.
  std::vector<jlong> entries;
  for (const ServerAddress& server : *servers) {
    // Servers with another kind of address are left out, so the array can be shorter than the
    // container's list.
    if (!server.ip.isIpv4()) {
      VORN_DEBUG(JniCommon, "getFidServers: cid %lld, server %s is not reported", cid,
                 server.ip.ToString());
      continue;
    }
    // The address is widened before the shift, because shifting a 32-bit value by 32 is undefined.
    // An ipv4() of 0x0A000001 with port 5660 (0x161C) gives 0x0A0000010000161C. An address from
    // 0x80000000 up makes the long negative, so Java needs >>> to get it back.
    entries.push_back(static_cast<jlong>((uint64_t{server.ip.ipv4()} << 32) | server.port));
  }
  // Java gets null and not an empty array, also when the container has servers but none with an
  // IPv4 address.
  if (entries.empty()) return nullptr;
  LocalRef array(env, env->NewLongArray(static_cast<jsize>(entries.size())));
  if (!array) {
    // A failed NewLongArray leaves an OutOfMemoryError pending, which would be thrown on return to
    // Java; cleared, the caller sees just null.
    env->ExceptionClear();
    VORN_ERROR(JniCommon, "getFidServers failed for cid %lld, could not create Long array", cid);
    return nullptr;
  }
  env->SetLongArrayRegion(array.get(), 0, static_cast<jsize>(entries.size()), entries.data());
  VORN_DEBUG(JniCommon, " -- Exit JNI getFidServers -- cid = %lld, numHosts  = %lld", cid,
             entries.size());
  // Gives up the LocalRef's hold, so that its destructor does not delete the reference being
  // returned.
  return array.release();
}
