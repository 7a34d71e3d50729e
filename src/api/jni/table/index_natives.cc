// Waiting for the secondary indexes of a table to catch up with the puts made before.

#include <cerrno>
#include <memory>
#include <vector>

#include "api/jni/support/java_values.h"
#include "api/jni/support/local_ref.h"
#include "api/jni/table/handle_table.h"
#include "api/jni/table/index_tracker.h"
#include "api/jni/table/java_fields.h"
#include "api/jni/table/table_handle.h"
#include "base/trace.h"
#include "java/com_vorn_fs_jni_VornTableTools.h"

namespace vorn::fs::jni {
namespace {

constinit Field kEstimatedWaitMs("estimatedWaitMs", "J");
constinit Field kJniPtr("jniPtr", "J");
constinit Field kHaveIndexesSynced("haveIndexesSynced", "Z");

HandleTable<VornJniIndexSyncStateTracker>& Trackers() {
  static HandleTable<VornJniIndexSyncStateTracker> trackers;
  return trackers;
}

// The keys of the arrays, one range for each index; nothing when their lengths differ.
std::optional<std::vector<VornJniIndexSyncStateTracker::Range>> ReadRanges(JNIEnv* env,
                                                                           jobjectArray starts,
                                                                           jobjectArray ends) {
  const jsize count = starts != nullptr ? env->GetArrayLength(starts) : 0;
  if (starts == nullptr || ends == nullptr || env->GetArrayLength(ends) != count) {
    return std::nullopt;
  }
  std::vector<VornJniIndexSyncStateTracker::Range> ranges;
  for (jsize i = 0; i < count; ++i) {
    const LocalRef start(env, static_cast<jbyteArray>(env->GetObjectArrayElement(starts, i)));
    const LocalRef end(env, static_cast<jbyteArray>(env->GetObjectArrayElement(ends, i)));
    ranges.emplace_back(ReadBytes(env, start.get()), ReadBytes(env, end.get()));
  }
  return ranges;
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

extern "C" {

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_CreateJNISyncStateTracker(
    JNIEnv* env, jclass, jlong client, jlong table, jobject trackerObject, jobjectArray startKeys,
    jobjectArray endKeys, jlong putTime) {
  const OpenTable open = FindTable(client, table);
  if (!open) return 1;
  const auto ranges = ReadRanges(env, startKeys, endKeys);
  if (!ranges) return 1;
  Result<std::unique_ptr<VornJniIndexSyncStateTracker>> made =
      VornJniIndexSyncStateTracker::Make(*open.inode, *ranges, putTime);
  if (!made.ok()) return made.code();
  const jlong handle =
      Trackers().Hold(std::shared_ptr<VornJniIndexSyncStateTracker>(std::move(*made)));
  kJniPtr.Set(env, trackerObject, handle);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_CheckIndexSyncState(
    JNIEnv* env, jclass, jobject trackerObject, jlong handle) {
  const std::shared_ptr<VornJniIndexSyncStateTracker> tracker = Trackers().Find(handle);
  if (tracker == nullptr) return EINVAL;
  bool synced = false;
  int64_t wait = 0;
  const Status checked = tracker->checkIndexState(&synced, &wait);
  if (!checked.ok()) return checked.code();
  kHaveIndexesSynced.Set(env, trackerObject, synced);
  kEstimatedWaitMs.Set(env, trackerObject, static_cast<jlong>(wait));
  return 0;
}

JNIEXPORT jint JNICALL
Java_com_vorn_fs_jni_VornTableTools_ReleaseJNISyncStateTracker(JNIEnv*, jclass, jlong handle) {
  if (const std::shared_ptr<VornJniIndexSyncStateTracker> tracker = Trackers().Take(handle)) {
    tracker->release();
  }
  return 0;
}

}  // extern "C"
