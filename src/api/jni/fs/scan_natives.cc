// A key range of a key-value store, read whole in one call.

#include <optional>
#include <string>

#include "api/jni/fs/names.h"
#include "api/jni/fs/path_native.h"
#include "api/jni/support/java_values.h"
#include "client/vor_client.h"
#include "file/names/cached_paths.h"
#include "file/paths/door_path.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "proto/fileserver.pb.h"
#include "vorn/key_value.h"

namespace vorn::fs::jni {
namespace {

constexpr PathNativeTexts kScan = {
    " -- Enter JNI scankv -- %s",  " -- Exit JNI kvscan -- %s", "scankv failed: Could not get name",
    "scankv failed, invalid path",
    /*sets_user=*/false,           /*split_lines=*/true,
    /*exit_always=*/true};

// A bound that Java gives, if it gives one: a null or empty array is none. EINVAL for bytes that
// are no key.
Result<std::optional<KvStoreKey>> ReadKey(JNIEnv* env, jbyteArray bytes) {
  if (bytes == nullptr || env->GetArrayLength(bytes) == 0) return std::nullopt;
  KvStoreKey key;
  if (!ReadMessage(env, bytes, &key)) {
    VORN_ERROR(JniCommon, "scankv failed, a key of %d bytes does not parse",
               env->GetArrayLength(bytes));
    return Status(EINVAL);
  }
  return key;
}

// The store that the path names: by its id, or by a walk that follows a final link.
Result<Fid> FindStore(DoorPath& at) {
  if (IsFidPath(at.path())) {
    if (const std::optional<Fid> fid = getFidFromName(at.path())) return *fid;
    VORN_ERROR(JniCommon, "Could not parse fid %s", at.path().c_str());
    return Status(EINVAL);
  }
  const WalkResult found = at.Lookup({.follow_last_link = true});
  if (!found.ok()) {
    VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug,
                     "scankv: LookupFid rpc failed for dir %s, error = %d", at.path().c_str(),
                     found.status.code());
    return found.status;
  }
  return found.fid;
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_scanKV(
    JNIEnv* env, jclass, jlong client, jstring path, jbyteArray javaStart, jbyteArray javaEnd,
    jint limit, jboolean flag, jobject errorValue) {
  return RunPathNative<jbyteArray>(
      env, kScan, client, path, errorValue, nullptr, [](Status) -> jbyteArray { return nullptr; },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jbyteArray> {
        const Result<std::optional<KvStoreKey>> start = ReadKey(env, javaStart);
        const Result<std::optional<KvStoreKey>> end = ReadKey(env, javaEnd);
        if (!start.ok() || !end.ok()) return {nullptr, Status(EINVAL)};

        DoorPath at(Door::kJava, vorClient, chars);
        const KvScan scan = {.name = chars.c_str(),
                             .start = *start ? &**start : nullptr,
                             .end = *end ? &**end : nullptr,
                             .max_entries = limit,
                             .flag = flag != JNI_FALSE};
        KvList list;
        StaleRetry retry;
        while (true) {
          const Result<Fid> store = FindStore(at);
          if (!store.ok()) return {nullptr, store.status(), at.trail_path()};
          const Status scanned(ScanKV(&vorClient, *store, scan, &list));
          if (scanned.ok()) return {NewMessage(env, list)};
          if (!retry.Allows(scanned)) {
            VORN_TRACE_SPLIT(JniCommon, TraceLevel::kError,
                             "scanKv failed for kvstore %s, error = %s(%d)", chars.c_str(),
                             scanned);
            return {nullptr, scanned};
          }
          at.Forget();
        }
      });
}
