// Where the pieces of a file lie, and symbolic links.

#include <string>
#include <vector>

#include "api/jni/fs/class_set.h"
#include "api/jni/fs/path_native.h"
#include "api/jni/support/constructor.h"
#include "api/jni/support/local_ref.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "file/names/directory_maker.h"
#include "file/paths/block_locations.h"
#include "file/paths/door_path.h"
#include "file/paths/links.h"
#include "java/com_vorn_fs_jni_VornClient.h"

namespace vorn::fs::jni {
namespace {

constexpr PathNativeTexts kBlocks = {"-- Enter JNI getBlockInfo --  %s",
                                     "-- Exit getBlockInfo --  %s",
                                     "getBlockInfo failed, could not get name for path",
                                     "getBlockInfo failed, invalid path, path name length of 0",
                                     /*sets_user=*/false};
constexpr PathNativeTexts kSymlink = {" -- Enter JNI CreateSymlink -- %s",
                                      " -- Exit JNI CreateSymlink -- ",
                                      "Open failed, Could not get the character represention of "
                                      "the symlink name from Java",
                                      "createsymlink failed, invalid path, path name length of 0"};
constexpr PathNativeTexts kReadlink = {" -- Enter JNI readlink -- %s", " -- Exit JNI readlink -- ",
                                       "readlink failed, could not get path name",
                                       "readlink failed, invalid path, path name length of 0",
                                       /*sets_user=*/false};

constinit Constructor g_blockCtor(
    "([Ljava/lang/String;[Ljava/lang/String;Ljava/lang/String;JJIIIJ)V");

std::string NameOf(const HostPort& host) { return host.host + ":" + std::to_string(host.port); }

// Null with a log line, or an array with a slot for each host, which `make` may leave null.
jobjectArray NewHostArray(JNIEnv* env, size_t size, const char* failure) {
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(size), Classes().string, nullptr);
  if (array == nullptr) {
    env->ExceptionClear();
    VORN_ERROR(JniCommon, "%s", failure);
  }
  return array;
}

jobject createJNIBlockLocation(JNIEnv* env, const BlockLocation& block) {
  const jmethodID ctor = g_blockCtor.IdIn(env, Classes().blockLocation);
  if (ctor == nullptr) {
    VORN_ERROR(JniCommon, "Could not find JNIBlockLocation constructor");
    return nullptr;
  }
  const std::vector<HostPort>& servers = block.hosts.servers;
  const auto offset = static_cast<unsigned long long>(block.offset);
  const auto length = static_cast<unsigned long long>(block.length);
  VORN_DEBUG(JniCommon, "createJNIBlockLocation: numHosts = %llu offset = %llu len = %llu",
             servers.size(), offset, length);
  const LocalRef names(env, NewHostArray(env, servers.size(),
                                         "createJNIBlockLocation failed, could not create "
                                         "hostname array"));
  if (!names) return nullptr;
  const LocalRef hosts(env, NewHostArray(env, servers.size(),
                                         "createJNIBlockLocation failed, could not create hosts "
                                         "array"));
  if (!hosts) return nullptr;
  const std::string masterName = NameOf(block.hosts.master);
  const LocalRef master(env, NewString(env, masterName));
  if (!master) {
    env->ExceptionClear();
    VORN_ERROR(JniCommon, "createJNIBlockLocation failed, could not create master string %s",
               masterName);
    return nullptr;
  }
  for (size_t i = 0; i < servers.size(); ++i) {
    const std::string name = NameOf(servers[i]);
    const LocalRef nameString(env, NewString(env, name));
    const LocalRef hostString(env, NewString(env, servers[i].host));
    if (!nameString || !hostString) {
      env->ExceptionClear();
      VORN_ERROR(JniCommon, "createJNIBlockLocation failed, could not create host string %s", name);
    }
    VORN_DEBUG(JniCommon,
               "createJNIBlockLocation: Name/Host = %s, Host = %s, offset = %llu, len = %llu, "
               "Host# %lld",
               name, servers[i].host, offset, length, i);
    env->SetObjectArrayElement(names.get(), static_cast<jsize>(i), nameString.get());
    env->SetObjectArrayElement(hosts.get(), static_cast<jsize>(i), hostString.get());
  }
  jobject made =
      env->NewObject(Classes().blockLocation, ctor, names.get(), hosts.get(), master.get(),
                     static_cast<jlong>(block.offset), static_cast<jlong>(block.length),
                     static_cast<jint>(block.fid.cid), static_cast<jint>(block.fid.cinum),
                     static_cast<jint>(block.fid.uniq), static_cast<jlong>(block.nblocks));
  VORN_DEBUG(JniCommon,
             "createJNIBlockLocation: new objected created, numHosts = %llu offset = %llu len = "
             "%llu",
             servers.size(), offset, length);
  return made;
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jobjectArray JNICALL Java_com_vorn_fs_jni_VornClient_getBlockInfo(
    JNIEnv* env, jclass, jlong client, jstring path, jlong start, jlong length, jboolean usePri,
    jboolean withNblocks, jboolean withPrimary, jobject errorValue) {
  return RunPathNative<jobjectArray>(
      env, kBlocks, client, path, errorValue, nullptr,
      [](Status) -> jobjectArray { return nullptr; },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jobjectArray> {
        if (start < 0 || length < 0) return {nullptr, Status(EINVAL)};
        DoorPath at(Door::kJava, vorClient, chars);
        const Result<BlockList> list = getBlockInfo(at, {.start = static_cast<uint64_t>(start),
                                                         .length = static_cast<uint64_t>(length),
                                                         .use_primary = usePri != JNI_FALSE,
                                                         .with_primary = withPrimary != JNI_FALSE,
                                                         .with_nblocks = withNblocks != JNI_FALSE});
        if (!list.ok()) return {nullptr, list.status(), at.trail_path()};
        // A range that starts at or beyond the end has no pieces, which is no failure.
        if (!list->in_file) return {nullptr};
        LocalRef array(env, env->NewObjectArray(static_cast<jsize>(list->blocks.size()),
                                                Classes().blockLocation, nullptr));
        if (!array) {
          env->ExceptionClear();
          return {nullptr};
        }
        for (size_t i = 0; i < list->blocks.size(); ++i) {
          const LocalRef block(env, createJNIBlockLocation(env, list->blocks[i]));
          if (!block) return {nullptr};
          env->SetObjectArrayElement(array.get(), static_cast<jsize>(i), block.get());
        }
        // The pieces come without the block count that could not be had for the last of them.
        return {array.release(), list->nblocks_status};
      });
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_VornClient_createSymlink(
    JNIEnv* env, jclass, jlong client, jstring javaTarget, jstring linkPath, jboolean createParents,
    jint umask, jint mode, jlong chunkSize, jobject errorValue, jobject user) {
  const std::optional<std::string> target = ReadString(env, javaTarget);
  if (!target) {
    VORN_ERROR(JniCommon, "Open failed, Could not get target name");
    FillErrorAndTrailPath(env, errorValue, {.code = EINVAL});
    return;
  }
  // The umask argument is really the attribute mask of the directories made on the way.
  const MkdirOptions parents = {.mode = static_cast<uint32_t>(mode),
                                .mask = static_cast<uint32_t>(umask),
                                .compress = true,
                                .chunk_size = static_cast<uint64_t>(chunkSize)};
  RunPathNative<int>(
      env, kSymlink, client, linkPath, errorValue, user, [](Status) { return 0; },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<int> {
        DoorPath at(Door::kJava, vorClient, chars);
        const Status status = createSymlink(at, *target, parents, createParents != JNI_FALSE);
        return {0, status, at.trail_path()};
      });
}

JNIEXPORT jstring JNICALL Java_com_vorn_fs_jni_VornClient_readlink(JNIEnv* env, jclass,
                                                                   jlong client, jstring path,
                                                                   jobject errorValue) {
  return RunPathNative<jstring>(
      env, kReadlink, client, path, errorValue, nullptr, [](Status) -> jstring { return nullptr; },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jstring> {
        DoorPath at(Door::kJava, vorClient, chars);
        const Result<std::string> target = readlink(at);
        if (!target.ok()) return {nullptr, target.status(), at.trail_path()};
        return {NewString(env, *target)};
      });
}
