// The tier of a file's data, what a user may do with a file, and the space of the cluster.

#include <algorithm>
#include <cstdio>
#include <string>

#include "api/jni/fs/class_set.h"
#include "api/jni/fs/java_clients.h"
#include "api/jni/fs/path_native.h"
#include "api/jni/support/constructor.h"
#include "api/jni/support/local_ref.h"
#include "cldb/cid_cache.h"
#include "cldb/cluster_queries.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/paths/door_path.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "vorn/tier.h"

namespace vorn::fs::jni {
namespace {

constexpr PathNativeTexts kTierOp = {" -- Enter JNI tierOp -- %s", " -- Exit JNI tierOp -- %s",
                                     "tierOp failed, could not get name",
                                     "tierOp failed, invalid path, path name length of 0"};
constexpr PathNativeTexts kPermission = {
    " -- Enter JNI getuserpermission -- %s", " -- Exit JNI getuserpermission -- %s",
    "getuserpermission failed, could not get path",
    "getuserpermission failed, invalid path, path name length of 0"};

// The sizes of the texts that the Java side is given, with their terminators.
constexpr size_t kGatewayBytes = 80;
constexpr size_t kMessageBytes = 120;

constinit Constructor g_tierStatusCtor("(ILjava/lang/String;JJJLjava/lang/String;IIII)V");
constinit Constructor g_fsStatusCtor("(JJJ)V");

// Null for an empty text, which the Java side takes for none.
jstring NewText(JNIEnv* env, const std::string& text, size_t bytes) {
  return text.empty() ? nullptr : NewString(env, text.substr(0, bytes - 1));
}

jobject createFileTierStatus(JNIEnv* env, const TierOutcome& outcome) {
  const jclass statusClass = Classes().fileTierStatus;
  if (statusClass == nullptr) return nullptr;
  const jmethodID ctor = g_tierStatusCtor.IdIn(env, statusClass);
  if (ctor == nullptr) {
    VORN_ERROR(JniCommon, "Could not find FileTierStatus constructor");
    return nullptr;
  }
  VORN_DEBUG(JniCommon, " -- Enter createFileTierStatus -- gw: %s", outcome.gateway);
  // What the gateway answered counts only when it did answer.
  const TierTransferId id = outcome.from_gateway ? outcome.id : TierTransferId();
  const TierTransferProgress progress =
      outcome.from_gateway ? outcome.progress : TierTransferProgress();
  const int kind = static_cast<int>(outcome.kind.value_or(TierOperation::kOffload));
  VORN_DEBUG(JniCommon, "createFileTierStatus: tops: %d, gw: %s, msg: %s, ",
             static_cast<int>(outcome.code), outcome.gateway, outcome.message);
  VORN_DEBUG(JniCommon, "completedFids: %d, failedFids: %d, totalFids: %d, ",
             progress.completed_fids, progress.failed_fids, progress.total_fids);
  VORN_DEBUG(JniCommon, "shaHigh: 0x%lx, shaLow: 0x%lx, uniq: 0x%lx", id.sha_high, id.sha_low,
             id.uniq);

  const LocalRef gateway(env, NewText(env, outcome.gateway, kGatewayBytes));
  const LocalRef message(env, NewText(env, outcome.message, kMessageBytes));
  jobject made = env->NewObject(statusClass, ctor, static_cast<jint>(outcome.code), gateway.get(),
                                static_cast<jlong>(id.sha_high), static_cast<jlong>(id.sha_low),
                                static_cast<jlong>(id.uniq), message.get(),
                                static_cast<jint>(progress.completed_fids),
                                static_cast<jint>(progress.failed_fids),
                                static_cast<jint>(progress.total_fids), static_cast<jint>(kind));
  VORN_DEBUG(JniCommon, " -- Exit createFileTierStatus -- gw: %s", outcome.gateway);
  return made;
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jobject JNICALL
Java_com_vorn_fs_jni_VornClient_tierOp(JNIEnv* env, jclass, jlong client, jint op, jstring path,
                                       jboolean printMessages, jboolean transferFlag, jlong shaHigh,
                                       jlong shaLow, jlong uniq, jobject errorValue, jobject user) {
  if (path == nullptr) {
    VORN_ERROR(JniCommon, "tierOp %d failed, could not get name", op);
    return nullptr;
  }
  // What the operation gives travels in the object; the error value tells only of the call.
  return RunPathNative<jobject>(
      env, kTierOp, client, path, errorValue, user, [](Status) -> jobject { return nullptr; },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jobject> {
        const TierOpOptions options = {.verbose = printMessages != JNI_FALSE,
                                       .wait = transferFlag != JNI_FALSE,
                                       .id = {shaHigh, shaLow, uniq},
                                       .out = stderr,
                                       .err = stderr};
        const TierOutcome outcome =
            TierOp(&vorClient, chars, static_cast<TierOperation>(op), options);
        return {createFileTierStatus(env, outcome)};
      });
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_getuserpermission(
    JNIEnv* env, jclass, jlong client, jstring path, jint mask, jobject errorValue, jobject user) {
  if (path == nullptr) {
    VORN_ERROR(JniCommon, "%s", kPermission.no_path);
    return -1;
  }
  return RunPathNative<jint>(
      env, kPermission, client, path, errorValue, user, [](Status) { return 0; },
      [&](VorClient& vorClient, const std::string& chars) -> NativeResult<jint> {
        DoorPath at(Door::kJava, vorClient, chars);
        uint32_t granted = 0;
        const StepOutcome outcome = at.WithFile({}, [&](const WalkResult& file) {
          VORN_ASSIGN(granted, vorClient.Attached<Attributes>().GetUserPermission(
                                   file.fid, static_cast<uint32_t>(mask)));
          return Status::Ok();
        });
        if (outcome.lookup_failed()) {
          VORN_DEBUG(JniCommon, "getuserpermission: File %s, LookupFid rpc error = %d", chars,
                     outcome.status.code());
        } else if (outcome.step_failed()) {
          VORN_ERROR(JniCommon, "getuserpermission failed for file %s, %s(%d)", chars,
                     outcome.status);
        }
        if (!outcome.status.ok()) return {0, outcome.status, at.trail_path()};
        return {static_cast<jint>(granted)};
      });
}

JNIEXPORT jobject JNICALL Java_com_vorn_fs_jni_VornClient_getStatus(JNIEnv* env, jclass,
                                                                    jlong client) {
  VorClient* vorClient = JavaClient(client);
  if (vorClient == nullptr) return nullptr;
  // A figure that the cluster does not give counts as 0.
  const DiskStatus disk = getDiskStatus(vorClient->cid_cache().cldb());
  const uint64_t capacity = disk.capacity.value_or(0);
  const uint64_t used = std::min(disk.used.value_or(0), capacity);

  const jclass statusClass = Classes().fsStatus;
  if (statusClass == nullptr) return nullptr;
  VORN_DEBUG(JniCommon, " -- Enter createJNIFsStatus -- ");
  const jmethodID ctor = g_fsStatusCtor.IdIn(env, statusClass);
  if (ctor == nullptr) {
    VORN_ERROR(JniCommon, "Could not find JNIFsStatus constructor");
    std::fputs("Could not find JNIFsStatus constructor", stderr);
    return nullptr;
  }
  jobject made = env->NewObject(statusClass, ctor, static_cast<jlong>(capacity),
                                static_cast<jlong>(used), static_cast<jlong>(capacity - used));
  VORN_DEBUG(JniCommon, " -- Exit createJNIFsStatus -- ");
  return made;
}
