// The names and ids of security policies, and the data masks.

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "api/jni/fs/error_value.h"
#include "api/jni/fs/java_clients.h"
#include "api/jni/fs/java_user.h"
#include "api/jni/support/java_values.h"
#include "api/jni/support/local_ref.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/names/policy_lookup.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "security/data_mask.h"

namespace vorn::fs::jni {
namespace {

// The value types, by the index of a mask's applicability flags.
constexpr std::array<const char*, kMaskTypeCodeCount> kTypeNames = {
    "End of Document", "Null",   "Boolean", "String", "Byte", "Short",     "Int",      "Long",
    "Float",           "Double", "Decimal", "Date",   "Time", "Timestamp", "Interval", "Binary",
    "Document",        "Array"};

// The class and constructor of VornDataMask, found once. Null if the Java side lacks them.
struct DataMaskClass {
  jclass global = nullptr;
  jmethodID ctor = nullptr;
};

std::once_flag g_maskOnce;
DataMaskClass g_mask;

const DataMaskClass* MaskClass(JNIEnv* env) {
  std::call_once(g_maskOnce, [env] {
    const LocalRef found(env, env->FindClass("com/vorn/fs/jni/VornDataMask"));
    if (!found) {
      env->ExceptionClear();
      VORN_ERROR(JniCommon, "VornDataMask: Unable to obtain the VornDataMask class");
      return;
    }
    const jmethodID ctor = env->GetMethodID(
        found.get(), "<init>", "(ILjava/lang/String;Ljava/lang/String;[Ljava/lang/String;)V");
    if (ctor == nullptr) {
      env->ExceptionClear();
      VORN_ERROR(JniCommon,
                 "VornDataMask: Unable to obtain constructor of the VornDataMask class "
                 "from Java");
      return;
    }
    g_mask = {static_cast<jclass>(env->NewGlobalRef(found.get())), ctor};
  });
  return g_mask.global != nullptr ? &g_mask : nullptr;
}

// Null with a log line prefixed by `who`.
jobject NewDataMask(JNIEnv* env, const DataMaskClass& maskClass, const datamask& mask,
                    const char* who) {
  const LocalRef name(env, NewString(env, mask.name));
  const LocalRef description(env, NewString(env, mask.description));
  if (!name || !description) {
    VORN_ERROR(JniCommon, "%s failed, could not create java string object", who);
    return nullptr;
  }
  std::vector<std::string> types;
  for (size_t i = 0; i < kTypeNames.size(); ++i) {
    if (mask.supportedTypes[i]) types.emplace_back(kTypeNames[i]);
  }
  const LocalRef applies(env, NewStrings(env, types));
  if (!applies) {
    VORN_ERROR(JniCommon, "%s failed, could not create java string object inside string array",
               who);
    return nullptr;
  }
  jobject made = env->NewObject(maskClass.global, maskClass.ctor, static_cast<jint>(mask.id),
                                name.get(), description.get(), applies.get());
  if (made == nullptr) {
    VORN_ERROR(JniCommon, "%s failed, could not create VornDataMask java object", who);
  }
  return made;
}

// The client, with the caller's user on the thread; null with the code in the error value.
VorClient* EnterAsUser(JNIEnv* env, jlong handle, jobject errorValue, jobject user) {
  VorClient* client = JavaClient(handle);
  const Status status = client == nullptr ? Status(EINVAL) : SetThreadUser(env, *client, user);
  if (status.ok()) return client;
  FillErrorAndTrailPath(env, errorValue, {.code = status.code()});
  return nullptr;
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jstring JNICALL Java_com_vorn_fs_jni_VornClient_getsecuritypolicynames(
    JNIEnv* env, jclass, jlong handle, jintArray javaIds, jobject errorValue, jobject user) {
  VORN_DEBUG(JniCommon, " -- Enter JNI getsecuritypolicynames -- ");
  if (javaIds == nullptr) {
    VORN_DEBUG(JniCommon, "getsecuritypolicies failed, invalid path, path name length of 0");
    FillErrorAndTrailPath(env, errorValue, {.code = EINVAL});
    return nullptr;
  }
  const std::vector<uint32_t> ids = ReadInts(env, javaIds);
  VorClient* client = EnterAsUser(env, handle, errorValue, user);
  if (client == nullptr) return nullptr;

  // A failure keeps the names found before the id that failed.
  std::string names;
  uint32_t found = 0;
  const Status status = PolicyLookup(*client).FillSecurityPolicyNames(ids, &names, &found);
  if (!status.ok()) {
    VORN_DEBUG(JniCommon, "getsecuritypolicies failed with %s(%d) for id:%d", ErrorText(status),
               status.code(), found < ids.size() ? static_cast<int>(ids[found]) : 0);
  }
  VORN_DEBUG(JniCommon, " -- Exit JNI getsecuritypolicynames -- ");
  FillErrorAndTrailPath(env, errorValue, {.code = status.code()});
  return NewString(env, names);
}

JNIEXPORT jintArray JNICALL Java_com_vorn_fs_jni_VornClient_getsecuritypolicyids(
    JNIEnv* env, jclass, jlong handle, jstring javaNames, jobject errorValue, jobject user) {
  const std::string names = ReadString(env, javaNames).value_or("");
  VORN_DEBUG(JniCommon, " -- Enter JNI getsecuritypolicyids %s -- ", names.c_str());
  if (names.empty()) {
    VORN_ERROR(JniCommon, "getsecuritypolicies failed, invalid name, name length of 0");
    FillErrorAndTrailPath(env, errorValue, {.code = EINVAL});
    return nullptr;
  }
  VorClient* client = EnterAsUser(env, handle, errorValue, user);
  if (client == nullptr) return nullptr;

  PolicyIds ids;
  const Status status = PolicyLookup(*client).FillSecurityPolicyIds(names, &ids);
  if (!status.ok()) {
    VORN_DEBUG(JniCommon, "getsecuritypolicies failed for name #%zu with %s(%d)", ids.size() + 1,
               ErrorText(status), status.code());
  }
  VORN_DEBUG(JniCommon, " -- Exit JNI getsecuritypolicyids -- ");
  FillErrorAndTrailPath(env, errorValue, {.code = status.code()});
  return ids.empty() ? nullptr : NewInts(env, ids);
}

JNIEXPORT jobjectArray JNICALL Java_com_vorn_fs_jni_VornClient_getalldatamasks(JNIEnv* env, jclass,
                                                                               jlong handle,
                                                                               jobject errorValue,
                                                                               jobject user) {
  VORN_DEBUG(JniCommon, " -- Enter JNI getalldatamasks --");
  if (EnterAsUser(env, handle, errorValue, user) == nullptr) return nullptr;
  const std::span<const datamask> masks = PolicyLookup::GetAllDataMasks();
  if (masks.empty()) return nullptr;
  const DataMaskClass* maskClass = MaskClass(env);
  if (maskClass == nullptr) {
    VORN_ERROR(JniCommon, "getalldatamasks failed, cannot get info on VornDataMask");
    FillErrorAndTrailPath(env, errorValue, {.code = EINVAL});
    return nullptr;
  }
  LocalRef array(env, env->NewObjectArray(masks.size(), maskClass->global, nullptr));
  if (!array) {
    VORN_ERROR(JniCommon, "getalldatamasks failed, could not create DataMask array");
    FillErrorAndTrailPath(env, errorValue, {.code = ENOMEM});
    return nullptr;
  }
  for (size_t i = 0; i < masks.size(); ++i) {
    const LocalRef mask(env, NewDataMask(env, *maskClass, masks[i], "getalldatamasks"));
    if (!mask) {
      FillErrorAndTrailPath(env, errorValue, {.code = ENOMEM});
      return nullptr;
    }
    env->SetObjectArrayElement(array.get(), static_cast<jsize>(i), mask.get());
  }
  VORN_DEBUG(JniCommon, " -- Exit JNI getalldatamask --");
  return array.release();
}

JNIEXPORT jobject JNICALL Java_com_vorn_fs_jni_VornClient_getdatamask(
    JNIEnv* env, jclass, jlong handle, jstring javaName, jobject errorValue, jobject user) {
  const std::string name = ReadString(env, javaName).value_or("");
  VORN_DEBUG(JniCommon, " -- Enter JNI getdatamask --");
  if (EnterAsUser(env, handle, errorValue, user) == nullptr) return nullptr;
  const datamask* mask = PolicyLookup::GetDataMask(name);
  if (mask == nullptr) {
    VORN_ERROR(JniCommon, "getdatamask failed, cannot get data mask %s", name.c_str());
    FillErrorAndTrailPath(env, errorValue, {.code = ENOENT});
    return nullptr;
  }
  const DataMaskClass* maskClass = MaskClass(env);
  if (maskClass == nullptr) {
    VORN_ERROR(JniCommon, "getdatamask failed, cannot get info on VornDataMask");
    FillErrorAndTrailPath(env, errorValue, {.code = EINVAL});
    return nullptr;
  }
  jobject made = NewDataMask(env, *maskClass, *mask, "getdatamask");
  if (made == nullptr) FillErrorAndTrailPath(env, errorValue, {.code = ENOMEM});
  return made;
}

JNIEXPORT jstring JNICALL Java_com_vorn_fs_jni_VornClient_getdatamasknamefromid(
    JNIEnv* env, jclass, jlong handle, jint id, jobject errorValue, jobject user) {
  if (EnterAsUser(env, handle, errorValue, user) == nullptr) return nullptr;
  const char* name = PolicyLookup::GetDataMaskNameFromId(id);
  return name != nullptr ? NewString(env, name) : nullptr;
}
