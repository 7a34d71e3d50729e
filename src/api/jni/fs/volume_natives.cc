// Volume links, mounts, volume names and snapshots. These report by their result alone: 0, -1 for a
// call refused here, or the code of the user, the lookup or the operation.

#include <optional>
#include <string>

#include "api/jni/fs/error_value.h"
#include "api/jni/fs/java_user.h"
#include "api/jni/support/java_values.h"
#include "base/error_text.h"
#include "base/scope_guard.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/volume_cache.h"
#include "file/names/path_walker.h"
#include "file/names/snapshots.h"
#include "file/names/volume_mounts.h"
#include "java/com_vorn_fs_jni_VornClient.h"

namespace vorn::fs::jni {
namespace {

constexpr jint kRefused = -1;

bool HasSlash(const std::string& path) { return path.find('/') != std::string::npos; }

// The directory before the last slash, and the name after it. The path must have a slash.
struct Place {
  Fid parent;
  std::string name;
};

Result<Place> ParentOf(VorClient& client, const std::string& path,
                       std::optional<std::string_view> user = std::nullopt) {
  const size_t slash = path.rfind('/');
  const WalkResult parent = client.Attached<PathWalker>().LookupFid(
      std::string_view(path).substr(0, slash), {.follow_last_link = true, .user_name = user});
  if (!parent.ok()) return parent.status;
  return Place{parent.fid, path.substr(slash + 1)};
}

jint Code(Status status) { return status.code(); }

jstring VolumeName(JNIEnv* env, jlong handle, jint volumeId, jobject user, bool cached) {
  VORN_DEBUG(JniCommon, " -- Enter JNI getVolumeName -- %d", volumeId);
  const Result<VorClient*> client = ClientAsUser(env, handle, user);
  jstring name = nullptr;
  if (client.ok()) {
    const Result<std::string> found =
        GetVolumeName(**client, static_cast<uint32_t>(volumeId), cached);
    if (found.ok()) {
      VORN_DEBUG(JniCommon, " -- getVolumeName -- %s", found->c_str());
      name = NewString(env, *found);
    } else {
      VORN_ERROR(JniCommon, "getVolumeName Could not get VolumeName for volid %d", volumeId);
    }
  }
  VORN_DEBUG(JniCommon, " -- Exit JNI getVolumeName -- %d", volumeId);
  return name;
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_createVolLink(
    JNIEnv* env, jclass, jlong handle, jstring javaVolume, jstring javaLink, jboolean writable,
    jboolean linkFlag, jobject user) {
  const std::optional<std::string> volume =
      RequireString(env, javaVolume, "createVolLink failed, could not extract volume name");
  if (!volume) return kRefused;
  const std::optional<std::string> link = RequireString(
      env, javaLink, "createVolLink failed for volume %s, could not extract volLink", *volume);
  if (!link) return kRefused;
  VORN_DEBUG(JniCommon, " -- Enter JNI createVolLink -- volume %s, volLink %s", volume->c_str(),
             link->c_str());
  const ScopeGuard exit(
      [&] { VORN_DEBUG(JniCommon, " -- Exit JNI createVolLink  -- volume %s ", volume->c_str()); });
  if (!HasSlash(*link)) {
    VORN_ERROR(JniCommon, "createVolLink failed for volume %s, Invalid path", link->c_str());
    return kRefused;
  }
  const Result<VorClient*> found = ClientAsUser(env, handle, user);
  if (!found.ok()) return UserFailureResult(found.status());
  VorClient* const client = *found;

  const Result<Place> place = ParentOf(*client, *link);
  if (!place.ok()) {
    VORN_DEBUG(JniCommon, "createVolLink: LookupFid failed for %s, error = %d", link->c_str(),
               place.code());
    return Code(place.status());
  }
  const Status status = VolumeMounts(*client).createVolLink(
      *volume, place->parent, place->name, writable != JNI_FALSE, linkFlag != JNI_FALSE);
  if (!status.ok()) {
    VORN_ERROR(JniCommon, "createVolLink failed for link %s, error %s(%d)", link->c_str(),
               ErrorText(status), status.code());
  }
  return Code(status);
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_deleteVolLink(JNIEnv* env, jclass,
                                                                     jlong handle, jstring javaLink,
                                                                     jobject user) {
  const std::optional<std::string> link =
      RequireString(env, javaLink, "deleteVolLink failed, could not extract volume name");
  if (!link) return kRefused;
  VORN_DEBUG(JniCommon, " -- Enter JNI deleteVolLink -- volLink %s", link->c_str());
  const ScopeGuard exit(
      [&] { VORN_DEBUG(JniCommon, " -- Exit JNI deleteVolLink  -- volLink %s", link->c_str()); });
  const Result<VorClient*> found = ClientAsUser(env, handle, user);
  if (!found.ok()) return UserFailureResult(found.status());
  VorClient* const client = *found;
  if (!HasSlash(*link)) return kRefused;

  const Result<Place> place = ParentOf(*client, *link);
  if (!place.ok()) {
    VORN_DEBUG(JniCommon, "deleteLink: LookupFid failed for %s, error = %d", link->c_str(),
               place.code());
    return kRefused;
  }
  const Status status = VolumeMounts(*client).deleteVolLink(place->parent, place->name);
  if (!status.ok()) {
    VORN_ERROR(JniCommon, "deleteVolLink failed for volumeLink %s, error %d", link->c_str(),
               status.code());
  }
  return Code(status);
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_mountVolume(JNIEnv* env, jclass,
                                                                   jlong handle, jstring javaVolume,
                                                                   jstring javaPath,
                                                                   jstring javaUser, jobject user,
                                                                   jint mode) {
  const std::optional<std::string> volume =
      RequireString(env, javaVolume, "volume mount failed, could not get volume name");
  if (!volume) return kRefused;
  const std::optional<std::string> path = RequireString(
      env, javaPath, "mount failed for volume %s, could not get mount point name", *volume);
  if (!path) return kRefused;
  VORN_DEBUG(JniCommon, " -- Enter JNI mountVolume -- %s", volume->c_str());
  const ScopeGuard exit(
      [&] { VORN_DEBUG(JniCommon, " -- Exit JNI mountVolume -- %s", volume->c_str()); });
  const Result<VorClient*> found = ClientAsUser(env, handle, user);
  if (!found.ok()) return UserFailureResult(found.status());
  VorClient* const client = *found;
  const std::optional<std::string> userName = ReadString(env, javaUser);
  if (!HasSlash(*path)) return kRefused;

  const Result<Place> place = ParentOf(*client, *path, userName);
  if (!place.ok()) {
    VORN_DEBUG(JniCommon, "mountVolume: LookupFid failed for %s, error = %d", path->c_str(),
               place.code());
    return Code(place.status());
  }
  const Status status = VolumeMounts(*client).MountVolume({.parent = place->parent,
                                                           .name = place->name,
                                                           .path = *path,
                                                           .volume = *volume,
                                                           .mode = static_cast<uint32_t>(mode),
                                                           .user_name = userName});
  if (!status.ok()) {
    VORN_TRACE(JniCommon, IsUsualFailure(status.code()) ? TraceLevel::kDebug : TraceLevel::kError,
               ": Could not mount volume %s at %s, error = %d", volume->c_str(), path->c_str(),
               status.code());
  }
  return Code(status);
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_unmountVolume(
    JNIEnv* env, jclass, jlong handle, jstring javaVolume, jstring javaPath, jstring javaUser,
    jint cid, jint cinum, jint uniq, jobject user) {
  const std::optional<std::string> volume =
      RequireString(env, javaVolume, "unmount volume failed, could not get volume name");
  if (!volume) return kRefused;
  const ScopeGuard exit(
      [&] { VORN_DEBUG(JniCommon, " -- Exit JNI unmountVolume -- %s", volume->c_str()); });
  const Result<VorClient*> found = ClientAsUser(env, handle, user);
  if (!found.ok()) return UserFailureResult(found.status());
  VorClient* const client = *found;
  const std::optional<std::string> path =
      RequireString(env, javaPath, "unmount volume failed, could not get mount point name");
  if (!path) return kRefused;
  VORN_DEBUG(JniCommon, " -- Enter JNI unmountVolume -- %s (path %s)", volume->c_str(),
             path->c_str());
  const std::optional<std::string> userName = ReadString(env, javaUser);

  const size_t slash = path->rfind('/');
  const std::string name = slash == std::string::npos ? *path : path->substr(slash + 1);
  const Fid parent = {static_cast<uint32_t>(cid), static_cast<uint32_t>(cinum),
                      static_cast<uint32_t>(uniq)};
  const Status status = VolumeMounts(*client).UnmountVolume(parent, name, *volume, userName);
  if (!status.ok()) {
    VORN_ERROR(JniCommon, "unmount volume failed, could not unmount volume at %serror %s(%d)",
               path->c_str(), ErrorText(status), status.code());
  }
  return Code(status);
}

JNIEXPORT jstring JNICALL Java_com_vorn_fs_jni_VornClient_getVolName(JNIEnv* env, jclass,
                                                                     jlong client, jint volumeId,
                                                                     jobject user) {
  return VolumeName(env, client, volumeId, user, /*cached=*/false);
}

JNIEXPORT jstring JNICALL Java_com_vorn_fs_jni_VornClient_getVolNameCached(JNIEnv* env, jclass,
                                                                           jlong client,
                                                                           jint volumeId,
                                                                           jobject user) {
  return VolumeName(env, client, volumeId, user, /*cached=*/true);
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_createSnapshotLite(
    JNIEnv* env, jclass, jlong handle, jstring javaVolume, jint volumeId, jint cid,
    jstring javaSnapshot, jboolean flag, jlong value, jstring javaUser, jobject user,
    jlong capabilities) {
  const std::optional<std::string> snapshot =
      RequireString(env, javaSnapshot, "create snapshot failed, could not get snapshot name");
  if (!snapshot) return kRefused;
  const std::optional<std::string> volume =
      RequireString(env, javaVolume, "create snapshot failed, could not get volume name");
  if (!volume) return kRefused;
  VORN_DEBUG(JniCommon, " -- Enter JNI createSnapshot -- volume %s, snapshot %s", volume->c_str(),
             snapshot->c_str());
  const ScopeGuard exit([] { VORN_DEBUG(JniCommon, " -- Exit JNI createSnapshot -- "); });
  const Result<VorClient*> found = ClientAsUser(env, handle, user);
  if (!found.ok()) return UserFailureResult(found.status());
  VorClient* const client = *found;
  const std::optional<std::string> userName = ReadString(env, javaUser);

  const Status status =
      Snapshots(*client).createSnapshotLite({.volume_name = *volume,
                                             .volume_id = static_cast<uint32_t>(volumeId),
                                             .cid = static_cast<uint32_t>(cid),
                                             .snapshot_name = *snapshot,
                                             .flag = flag != JNI_FALSE,
                                             .value = value},
                                            userName, static_cast<uint64_t>(capabilities));
  if (status == ENOSPC) {
    VORN_ERROR(JniCommon,
               "create snapshot failed for snapshot %s error %s or snapshot containers has "
               "reached permissible limit(%d)",
               snapshot->c_str(), ErrorText(ENOSPC), ENOSPC);
  } else if (!status.ok()) {
    VORN_TRACE(JniCommon, IsUsualFailure(status.code()) ? TraceLevel::kDebug : TraceLevel::kError,
               "create snapshot failed for snapshot %s error %s(%d)", snapshot->c_str(),
               ErrorText(status), status.code());
  }
  return Code(status);
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_createSnapshot(
    JNIEnv* env, jclass self, jlong client, jstring volume, jint volumeId, jint cid,
    jstring snapshot, jboolean flag, jlong value, jstring userName, jobject user) {
  return Java_com_vorn_fs_jni_VornClient_createSnapshotLite(
      env, self, client, volume, volumeId, cid, snapshot, flag, value, userName, user, 0);
}
