// The names and ids of security policies, and the data masks.

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "api/jni/fs/error_value.h"
#include "api/jni/fs/java_user.h"
#include "api/jni/support/held_class.h"
#include "api/jni/support/java_values.h"
#include "api/jni/support/local_ref.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/policy_caches.h"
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

HeldClass g_maskClass(
    "com/vorn/fs/jni/VornDataMask", "(ILjava/lang/String;Ljava/lang/String;[Ljava/lang/String;)V",
    "VornDataMask: Unable to obtain the VornDataMask class",
    "VornDataMask: Unable to obtain constructor of the VornDataMask class from Java",
    {{"id", "I",
      "VornDataMask: Unable to obtain source field ID for id from the VornDataMask class "
      "from Java"},
     {"name", "Ljava/lang/String;",
      "VornDataMask: Unable to obtain source field ID for name from the VornDataMask class from "
      "Java"},
     {"descr", "Ljava/lang/String;",
      "VornDataMask: Unable to obtain source field ID for descr from the VornDataMask class from "
      "Java"},
     {"app", "[Ljava/lang/String;",
      "VornDataMask: Unable to obtain source field ID for app from the VornDataMask class from "
      "Java"}});
HeldClass g_policyClass(
    "com/vorn/fs/jni/VornSecurityPolicy", "(ILjava/lang/String;)V",
    "VornSecurityPolicyFieldsInfo: Unable to obtain the VornSecurityPolicy class",
    "VornSecurityPolicyFieldsInfo: Unable to obtain constructor of the VornSecurityPolicyInfo "
    "class from Java",
    {{"policyID", "I",
      "VornSecurityPolicyFieldsInfo: Unable to obtain source field ID for policyID from the "
      "VornSecurityPolicyInfo class from Java"},
     {"policyName", "Ljava/lang/String;",
      "VornSecurityPolicyFieldsInfo: Unable to obtain source field ID for policyName from the "
      "VornSecurityPolicyInfo class from Java"}});

// Null with a log line prefixed by `who`.
jobject NewDataMask(JNIEnv* env, const HeldClass::Found& maskClass, const datamask& mask,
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

// The names of a list, without the empty ones.
std::vector<std::string_view> NamesOf(std::string_view list) {
  std::vector<std::string_view> names;
  for (size_t start = 0; start <= list.size();) {
    const size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

// The client, with the caller's user on the thread; null with the code in the error value.
VorClient* EnterAsUser(JNIEnv* env, jlong handle, jobject errorValue, jobject user) {
  const Result<VorClient*> client = ClientAsUser(env, handle, user);
  if (client.ok()) return *client;
  FillErrorAndTrailPath(env, errorValue, {.code = client.code()});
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
    const std::vector<std::string_view> given = NamesOf(names);
    VORN_DEBUG(JniCommon, "getsecuritypolicies failed for name %s with %s(%d)",
               ids.size() < given.size() ? given[ids.size()] : std::string_view(),
               ErrorText(status), status.code());
  }
  VORN_DEBUG(JniCommon, " -- Exit JNI getsecuritypolicyids -- ");
  FillErrorAndTrailPath(env, errorValue, {.code = status.code()});
  return ids.empty() ? nullptr : NewInts(env, ids);
}

JNIEXPORT jobjectArray JNICALL Java_com_vorn_fs_jni_VornClient_getsecuritypolicyinfo(
    JNIEnv* env, jclass, jlong handle, jobject errorValue, jobject user) {
  VORN_DEBUG(JniCommon, " -- Enter JNI getsecuritypolicyinfo --");
  VorClient* client = EnterAsUser(env, handle, errorValue, user);
  if (client == nullptr) return nullptr;
  const std::vector<std::pair<std::string, uint32_t>> policies =
      client->Attached<PolicyCaches>().name_to_id.Entries();
  if (policies.empty()) return nullptr;
  const HeldClass::Found* policyClass = g_policyClass.Get(env);
  LocalRef array(env, policyClass == nullptr
                          ? nullptr
                          : env->NewObjectArray(policies.size(), policyClass->global, nullptr));
  if (!array) {
    env->ExceptionClear();
    VORN_ERROR(JniCommon, "getsecuritypolicyinfo failed, could not create VornSecurityInfo array");
    FillErrorAndTrailPath(env, errorValue, {.code = ENOMEM});
    return nullptr;
  }
  for (size_t i = 0; i < policies.size(); ++i) {
    const LocalRef name(env, NewString(env, policies[i].first));
    if (!name) {
      VORN_ERROR(JniCommon, "getsecuritypolicyinfo failed, could not create java string object");
      FillErrorAndTrailPath(env, errorValue, {.code = ENOMEM});
      return nullptr;
    }
    const LocalRef policy(env, env->NewObject(policyClass->global, policyClass->ctor,
                                              static_cast<jint>(policies[i].second), name.get()));
    if (!policy) {
      VORN_ERROR(JniCommon,
                 "getsecuritypolicyinfo failed, could not create VornSecurityInfo java object");
      FillErrorAndTrailPath(env, errorValue, {.code = ENOMEM});
      return nullptr;
    }
    env->SetObjectArrayElement(array.get(), static_cast<jsize>(i), policy.get());
  }
  VORN_DEBUG(JniCommon, " -- Exit JNI getsecuritypolicyinfo --");
  return array.release();
}

JNIEXPORT jobjectArray JNICALL Java_com_vorn_fs_jni_VornClient_getalldatamasks(JNIEnv* env, jclass,
                                                                               jlong handle,
                                                                               jobject errorValue,
                                                                               jobject user) {
  VORN_DEBUG(JniCommon, " -- Enter JNI getalldatamasks --");
  if (EnterAsUser(env, handle, errorValue, user) == nullptr) return nullptr;
  const std::span<const datamask> masks = PolicyLookup::GetAllDataMasks();
  if (masks.empty()) return nullptr;
  const HeldClass::Found* maskClass = g_maskClass.Get(env);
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
  const HeldClass::Found* maskClass = g_maskClass.Get(env);
  if (maskClass == nullptr) {
    VORN_ERROR(JniCommon, "getdatamask failed, cannot get info on VornDataMask");
    FillErrorAndTrailPath(env, errorValue, {.code = EINVAL});
    return nullptr;
  }
  jobject made = NewDataMask(env, *maskClass, *mask, "getdatamask");
  if (made == nullptr) FillErrorAndTrailPath(env, errorValue, {.code = ENOMEM});
  VORN_DEBUG(JniCommon, " -- Exit JNI getdatamask --");
  return made;
}

JNIEXPORT jstring JNICALL Java_com_vorn_fs_jni_VornClient_getdatamasknamefromid(
    JNIEnv* env, jclass, jlong handle, jint id, jobject errorValue, jobject user) {
  VORN_DEBUG(JniCommon, " -- Enter JNI getdatamasknamefromid --");
  if (EnterAsUser(env, handle, errorValue, user) == nullptr) return nullptr;
  const char* name = PolicyLookup::GetDataMaskNameFromId(id);
  if (name == nullptr) {
    VORN_ERROR(JniCommon, "getdatamasknamefromid failed, cannot find mask name for id %lld", id);
    FillErrorAndTrailPath(env, errorValue, {.code = ENOENT});
  }
  VORN_DEBUG(JniCommon, " -- Exit JNI getdatamasknamefromid --");
  return name != nullptr ? NewString(env, name) : nullptr;
}
