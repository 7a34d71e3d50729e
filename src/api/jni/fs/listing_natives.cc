// Listing directories: whole with full attributes, in pages with few, or printed.

#include <cstdio>
#include <string>
#include <vector>

#include "api/jni/fs/class_set.h"
#include "api/jni/fs/file_status.h"
#include "api/jni/fs/java_clients.h"
#include "api/jni/fs/light_listing.h"
#include "api/jni/fs/names.h"
#include "api/jni/fs/path_native.h"
#include "api/jni/support/local_ref.h"
#include "client/vor_client.h"
#include "file/names/directory_reader.h"
#include "file/names/path_walker.h"
#include "file/paths/directories.h"
#include "file/paths/door_path.h"
#include "file/paths/links.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "proto/common.pb.h"
#include "vorn/readdir_options.h"

namespace vorn::fs::jni {
namespace {

constexpr PathNativeTexts kReaddirplus = {
    " -- Enter JNI readdirplus -- %s", " -- Exit JNI readdirplus -- %s",
    "readdirplus failed: Could not get name",
    "readdirplus failed, invalid path, path name length of 0"};
constexpr PathNativeTexts kReaddirlite = {
    " -- Enter JNI readdirlite -- %s", " -- Exit JNI readdirlite -- %s",
    "readdirlite failed: Could not get name",
    "readdirlite failed, invalid path, path name length of 0"};
constexpr PathNativeTexts kListdirlite = {
    "listdirlite: name %s ", "listdirlite: name %s ", "listdirlite failed: Could not get name",
    "listdirlite failed, invalid path, path name length of 0"};

constexpr size_t kMaxPath = 1023;
constexpr uint32_t kListBatch = 5000;

std::string Below(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

const char* TypeLetter(FileType type) {
  switch (type) {
    case FTDirectory:
      return "d";
    case FTSymlink:
      return "l";
    case FTVolLink:
      return "v";
    case FTKvstore:
      return "t";
    default:
      return "-";
  }
}

// How a listing words the failures of its array.
struct ArrayTexts {
  const char* no_array;   // Takes the directory.
  const char* too_long;   // Takes the directory's id and the entry's name.
  const char* no_object;  // Takes the entry's path.
};

constexpr ArrayTexts kPlusArray = {
    "readdirplus failed, could not create new object array for dir %s",
    "readdirplus failed, File Path too long,Parent Fid %d.%d.%d, FileName: %s",
    "readdirplus failed, could not create JNIFileStatus object for %s"};
constexpr ArrayTexts kLiteArray = {
    "readdirlite failed, could not create new object array for dir %s",
    "readdirlite failed, File Path too long,Parent Fid %d.%d.%d, FileName: %s",
    "readdirlite failed, could not create JNIFileStatus object for %s"};

// Elements that cannot be made stay null; a path that is too long fails the whole array. The VM's
// failure to make the array stays pending for the caller.
template <typename Make>
NativeResult<jobjectArray> ArrayOf(JNIEnv* env, const ArrayTexts& texts, const std::string& dir,
                                   const std::vector<VorClntFileAttr>& entries, Make make) {
  LocalRef array(
      env, env->NewObjectArray(static_cast<jsize>(entries.size()), Classes().fileStatus, nullptr));
  if (!array) {
    VORN_ERROR(JniCommon, texts.no_array, dir);
    return {nullptr};
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string path = Below(dir, entries[i].name);
    if (path.size() > kMaxPath) {
      const Fid& parent = entries[i].parent;
      VORN_ERROR(JniCommon, texts.too_long, parent.cid, parent.cinum, parent.uniq, entries[i].name);
      return {nullptr, Status(ENAMETOOLONG)};
    }
    // One frame per entry, so that no entry's references outlive it.
    if (env->PushLocalFrame(8) != 0) return {nullptr, Status(ENOMEM)};
    jobject status = make(entries[i], path);
    if (status == nullptr) VORN_ERROR(JniCommon, texts.no_object, path);
    env->SetObjectArrayElement(array.get(), static_cast<jsize>(i), status);
    env->PopLocalFrame(nullptr);
  }
  return {array.release()};
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jobjectArray JNICALL Java_com_vorn_fs_jni_VornClient_readdirplus(
    JNIEnv* env, jclass, jlong client, jstring path, jboolean volLinkInfo,
    jboolean withClusterPrefix, jboolean readdirFlag, jstring statusString, jobject errorValue,
    jobject user) {
  std::string status = ReadString(env, statusString).value_or("");
  if (status.empty()) status = KeptString(client);
  return RunPathNative<jobjectArray>(
      env, kReaddirplus, client, path, errorValue, user,
      [](Status) -> jobjectArray { return nullptr; },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jobjectArray> {
        DoorPath at(Door::kJava, vorClient, chars);
        const Result<std::vector<VorClntFileAttr>> entries =
            readdirplus(at,
                        {.mark_vol_links = volLinkInfo != JNI_FALSE,
                         .no_fid_cache = true,
                         .flag8 = readdirFlag != JNI_FALSE},
                        getFidFromName(chars));
        if (!entries.ok()) return {nullptr, entries.status(), at.trail_path()};
        return ArrayOf(
            env, kPlusArray, chars, *entries,
            [&](const VorClntFileAttr& entry, const std::string& full) {
              VORN_DEBUG(JniCommon, "readdirplus: name = %s, type = %d, Creating JNIFileStatus obj",
                         full.c_str(), static_cast<int>(entry.type));
              std::optional<std::string> target;
              if (entry.type == FTSymlink) {
                DoorPath link = at.Sibling(full);
                if (Result<std::string> read = readlink(link); read.ok()) target = std::move(*read);
              }
              VORN_DEBUG(JniCommon, "threaduid:%u , fattsuid:%u",
                         vorClient.credentials().GetThreadLocalUserId(), entry.uid);
              const std::string shown =
                  withClusterPrefix != JNI_FALSE ? vorClient.mount_prefix() + full : full;
              return createJNIFileStatus(env, entry, {shown, status, target});
            });
      });
}

JNIEXPORT jobjectArray JNICALL Java_com_vorn_fs_jni_VornClient_readdirlite(
    JNIEnv* env, jclass, jlong client, jstring path, jint cid, jint cinode, jint uniquifier,
    jint count, jlong cookie, jboolean withAttributes, jstring statusString, jobject errorValue,
    jobject user) {
  std::string status = ReadString(env, statusString).value_or("");
  if (status.empty()) status = KeptString(client);
  return RunPathNative<jobjectArray>(
      env, kReaddirlite, client, path, errorValue, user,
      [](Status) -> jobjectArray { return nullptr; },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jobjectArray> {
        if (count < 0) return {nullptr, Status(EINVAL)};
        DoorPath at(Door::kJava, vorClient, chars);
        std::vector<VorClntFileAttr> entries;
        const ReaddirLiteOptions options =
            JavaLightListing(withAttributes != JNI_FALSE, static_cast<uint32_t>(count),
                             static_cast<uint64_t>(cookie));
        VORN_DEBUG(JniCommon, "readdirlite: fid %u.%u.%u count %d cookie %llu name %s", cid, cinode,
                   uniquifier, count, cookie, chars);
        Status read;
        if (cid != 0) {
          const Fid dir = {static_cast<uint32_t>(cid), static_cast<uint32_t>(cinode),
                           static_cast<uint32_t>(uniquifier)};
          read = DirectoryReader(vorClient).ReaddirLite(dir, chars, &entries, options);
        } else {
          const StepOutcome outcome =
              at.WithFile({.follow_last_link = true}, [&](const WalkResult& dir) {
                entries.clear();
                return DirectoryReader(vorClient).ReaddirLite(dir.fid, chars, &entries, options);
              });
          if (outcome.lookup_failed()) {
            VORN_DEBUG(JniCommon, "readdirlite: LookupFid rpc failed for dir %s, error = %d", chars,
                       outcome.status.code());
          }
          read = outcome.status;
        }
        if (!read.ok()) return {nullptr, read, at.trail_path()};
        return ArrayOf(env, kLiteArray, chars, entries,
                       [&](const VorClntFileAttr& entry, const std::string& full) {
                         VORN_DEBUG(JniCommon,
                                    "readdirlite: name = %s, type = %d, Creating JNIFileStatus obj",
                                    full, static_cast<int>(entry.type));
                         return createLightFileStatus(env, entry, full, status);
                       });
      });
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_listdirlite(JNIEnv* env, jclass,
                                                                   jlong client, jstring path, jint,
                                                                   jobject errorValue,
                                                                   jobject user) {
  return RunPathNative<jint>(
      env, kListdirlite, client, path, errorValue, user,
      [](Status status) { return StatusResult(status); },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jint> {
        DoorPath at(Door::kJava, vorClient, chars);
        uint64_t cookie = 0;
        bool end = false;
        while (!end) {
          std::vector<VorClntFileAttr> batch;
          const StepOutcome outcome =
              at.WithFile({.follow_last_link = true}, [&](const WalkResult& dir) {
                batch.clear();
                return DirectoryReader(vorClient).ReaddirLite(
                    dir.fid, chars, &batch, JavaLightListing(true, kListBatch, cookie), &end);
              });
          if (outcome.lookup_failed()) {
            VORN_DEBUG(JniCommon, "listdirlite: LookupFid rpc failed for dir %s, error = %d", chars,
                       outcome.status.code());
          }
          if (!outcome.status.ok()) {
            return {StatusResult(outcome.status), outcome.status, at.trail_path()};
          }
          for (const VorClntFileAttr& entry : batch) {
            const std::string full = Below(chars, entry.name);
            if (full.size() > kMaxPath) {
              VORN_ERROR(JniCommon,
                         "listdirlite failed, File Path too long,Parent Fid %d.%d.%d, FileName: %s",
                         entry.parent.cid, entry.parent.cinum, entry.parent.uniq, entry.name);
              return {ENAMETOOLONG, Status(ENAMETOOLONG)};
            }
            std::printf("%s %s\t%s\n", TypeLetter(entry.type), entry.fid.ToString().c_str(),
                        full.c_str());
            cookie = entry.cookie;
          }
          if (batch.empty()) break;
        }
        std::fflush(stdout);
        return {0};
      });
}
