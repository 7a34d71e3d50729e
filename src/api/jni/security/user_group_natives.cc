// UnixUserGroupHelper: users and groups by name and by id.

#include <unistd.h>

#include "api/jni/support/java_values.h"
#include "client/local_groups.h"
#include "client/user_resolution.h"
#include "java/com_vorn_security_UnixUserGroupHelper.h"
#include "security/user_database.h"

using namespace vorn::fs;
using namespace vorn::fs::jni;

namespace {

void throwSecurityException(JNIEnv* env, const char* message) {
  Throw(env, "java/lang/SecurityException", message);
}

// Passes `value` on, with an exception if there is none.
template <typename T>
std::optional<T> OrThrow(JNIEnv* env, std::optional<T> value, const char* complaint) {
  if (!value) throwSecurityException(env, complaint);
  return value;
}

std::optional<std::string> UserName(JNIEnv* env, jstring name) {
  return OrThrow(env, ReadString(env, name), "Missing username");
}

std::optional<std::string> GroupName(JNIEnv* env, jstring name) {
  return OrThrow(env, ReadString(env, name), "Missing group name");
}

std::optional<UserIds> getUserId(JNIEnv* env, jstring user) {
  const std::optional<std::string> name = UserName(env, user);
  return name ? OrThrow(env, getUserIdInternal(*name), "Unknown username") : std::nullopt;
}

jstring NameOrThrow(JNIEnv* env, const std::optional<std::string>& name, const char* complaint) {
  return OrThrow(env, name, complaint) ? NewString(env, *name) : nullptr;
}

}  // namespace

extern "C" {

jint Java_com_vorn_security_UnixUserGroupHelper_getUserId(JNIEnv* env, jclass, jstring user) {
  const std::optional<UserIds> ids = getUserId(env, user);
  return ids ? ids->uid : -1;
}

jint Java_com_vorn_security_UnixUserGroupHelper_getGroupId(JNIEnv* env, jclass, jstring group) {
  const std::optional<std::string> name = GroupName(env, group);
  return name ? OrThrow(env, getGroupIdInternal(*name), "Unknown groupname").value_or(-1) : -1;
}

jstring Java_com_vorn_security_UnixUserGroupHelper_getUsername(JNIEnv* env, jclass, jint uid) {
  return NameOrThrow(env, getUsernameInternal(uid), "Unknown uid");
}

jstring Java_com_vorn_security_UnixUserGroupHelper_getGroupname(JNIEnv* env, jclass, jint gid) {
  return NameOrThrow(env, getGroupnameInternal(gid), "Unknown gid");
}

jstring Java_com_vorn_security_UnixUserGroupHelper_getLoggedinUsername(JNIEnv* env, jclass) {
  return NewString(env, LocalUserName(getuid()));
}

jintArray Java_com_vorn_security_UnixUserGroupHelper_getGroups(JNIEnv* env, jclass, jstring user) {
  const std::optional<std::string> name = UserName(env, user);
  if (!name) return nullptr;

  if (const Result<SystemUser> local = FindUserByName(*name); local.ok()) {
    const Result<std::vector<uint32_t>> gids = GroupsOfLocalUser(*local);
    if (gids.ok()) return NewInts(env, *gids);
    throwSecurityException(env, "Unknown username");
    return nullptr;
  }

  const std::optional<UserIds> ids = OrThrow(env, getUserIdInternal(*name), "Unknown username");
  if (!ids) return nullptr;
  if (!ids->gids.empty()) return NewInts(env, ids->gids);
  throwSecurityException(env, "Unknown username given");
  return nullptr;
}

jobjectArray Java_com_vorn_security_UnixUserGroupHelper_getGroupInfo(JNIEnv* env, jclass,
                                                                     jstring group) {
  const std::optional<std::string> name = GroupName(env, group);
  if (!name) return nullptr;

  const Result<SystemGroup> found = FindGroupByName(*name);
  if (!found.ok()) throwSecurityException(env, "Unknown groupname");
  return found.ok() && !found->members.empty() ? NewStrings(env, found->members) : nullptr;
}

void Java_com_vorn_security_UnixUserGroupHelper_setUID(JNIEnv* env, jclass, jstring user) {
  const std::optional<UserIds> ids = getUserId(env, user);
  if (ids && setuid(ids->uid) != 0) throwSecurityException(env, "Cannot setuid for the process");
}

}  // extern "C"
