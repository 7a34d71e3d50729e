#include "api/jni/fs/java_user.h"

#include <atomic>
#include <mutex>

#include "api/jni/fs/java_clients.h"
#include "api/jni/support/java_values.h"
#include "api/jni/support/local_ref.h"
#include "base/trace.h"
#include "client/user_info.h"
#include "client/vor_client.h"
#include "proto/security.pb.h"

namespace vorn::fs::jni {
namespace {

// The ids of the user class, looked up in the class of the first user object. A class that lacks
// one of them is logged once and refused from then on.
struct UGIFieldsInfo {
  UGIFieldsInfo(JNIEnv* env, jobject user) { valid = Find(env, user); }

  bool Find(JNIEnv* env, jobject user) {
    const LocalRef userClass(env, env->GetObjectClass(user));
    if (!userClass) {
      VORN_ERROR(JniCommon, "UGIFieldsInfo: Unable to obtain the VornUserInfo class");
      return false;
    }
    const auto found = [&](auto id, const char* failure) {
      if (id != nullptr) return true;
      env->ExceptionClear();
      VORN_ERROR(JniCommon, "UGIFieldsInfo: %s", failure);
      return false;
    };
    jclass c = userClass.get();
    return found(userName = env->GetFieldID(c, "userName", "Ljava/lang/String;"),
                 "Unable to obtain userName field ID of the VornUserInfo object from Java") &&
           found(fullUserName = env->GetFieldID(c, "fullUserName", "Ljava/lang/String;"),
                 "Unable to obtain fullUserName field ID of the VornUserInfo object from Java") &&
           found(isImpersonated = env->GetMethodID(c, "IsImpersonatedUser", "()Z"),
                 "Unable to obtain IsImpersonatedUser") &&
           found(setUserId = env->GetMethodID(c, "SetUserID", "(I)V"),
                 "Unable to get the SetUserID method ID of the VornUserInfo object from Java") &&
           found(getUserId = env->GetMethodID(c, "GetUserID", "()I"),
                 "Unable to obtain GetUserID method ID for the VornUserInfo class") &&
           found(
               setGroups = env->GetMethodID(c, "SetGroupIDList", "([I)V"),
               "Unable to get the SetGroupIDList method ID of the VornUserInfo object from Java") &&
           found(getGroups = env->GetMethodID(c, "GetGroupIDList", "()[I"),
                 "Unable to obtain GetGroupIDList method ID for the VornUserInfo class") &&
           found(setMessage = env->GetMethodID(c, "SetEncryptedImpersonationMsg", "([B)V"),
                 "Unable to get the SetEncryptedImpersonationMsg method ID of the VornUserInfo "
                 "object from Java") &&
           found(getMessage = env->GetMethodID(c, "GetEncryptedImpersonationMsg", "()[B"),
                 "Unable to obtain GetEncryptedImpersonationMsg method ID for the VornUserInfo "
                 "class");
  }

  jfieldID userName = nullptr;
  jfieldID fullUserName = nullptr;
  jmethodID isImpersonated = nullptr;
  jmethodID setUserId = nullptr;
  jmethodID getUserId = nullptr;
  jmethodID setGroups = nullptr;
  jmethodID getGroups = nullptr;
  jmethodID setMessage = nullptr;
  jmethodID getMessage = nullptr;
  bool valid = false;
};

std::atomic<const UGIFieldsInfo*> g_info = nullptr;
std::mutex g_infoMutex;

const UGIFieldsInfo* InfoOf(JNIEnv* env, jobject user) {
  if (const UGIFieldsInfo* known = g_info.load(std::memory_order_acquire)) return known;
  const std::lock_guard lock(g_infoMutex);
  if (const UGIFieldsInfo* known = g_info.load(std::memory_order_acquire)) return known;
  const auto* built = new UGIFieldsInfo(env, user);  // Kept for the process.
  g_info.store(built, std::memory_order_release);
  return built;
}

// The Java object seen through the common identity interface. Everything that is read is copied,
// so nothing stays pinned.
class VornJniUserInfo : public ApiCommonUserInfo {
 public:
  VornJniUserInfo(JNIEnv* env, jobject user, const UGIFieldsInfo& info)
      : env_(env), user_(user), info_(info) {}

  bool isImpersonatedUser() override {
    return Checked(env_->CallBooleanMethod(user_, info_.isImpersonated)) != JNI_FALSE;
  }
  std::optional<std::string> getUserName() override { return Text(info_.userName); }
  std::optional<std::string> getFullUserName() override { return Text(info_.fullUserName); }

  uint32_t getUserID() override { return Checked(env_->CallIntMethod(user_, info_.getUserId)); }

  std::vector<uint32_t> getGroupIDList() override {
    const LocalRef gids(
        env_, static_cast<jintArray>(Checked(env_->CallObjectMethod(user_, info_.getGroups))));
    return ReadInts(env_, gids.get());
  }

  std::string getEncryptedImpMsg() override {
    const LocalRef message(
        env_, static_cast<jbyteArray>(Checked(env_->CallObjectMethod(user_, info_.getMessage))));
    return ReadBytes(env_, message.get());
  }

  void setUserID(uint32_t uid) override {
    env_->CallVoidMethod(user_, info_.setUserId, static_cast<jint>(uid));
    Checked(0);
  }

  Status setGroupIDList(std::span<const uint32_t> gids) override {
    const LocalRef array(env_, gids.empty() ? nullptr : NewInts(env_, gids));
    if (!gids.empty() && !array) return Status(-1);
    env_->CallVoidMethod(user_, info_.setGroups, array.get());
    return Checked(true) ? Status::Ok() : Status(-1);
  }

  Status setEncryptedImpersonationMsg(std::string_view message) override {
    if (message.empty()) return Status::Ok();
    const LocalRef bytes(env_, NewBytes(env_, message));
    if (!bytes) return Status(-1);
    env_->CallVoidMethod(user_, info_.setMessage, bytes.get());
    return Checked(true) ? Status::Ok() : Status(-1);
  }

 private:
  // A method of the user object that throws gives a zero value, and the exception goes no further.
  template <typename T>
  T Checked(T value) {
    if (!env_->ExceptionCheck()) return value;
    env_->ExceptionDescribe();
    env_->ExceptionClear();
    VORN_ERROR(JniCommon, "VornUserInfo: a method of the user object has thrown");
    return T{};
  }

  std::optional<std::string> Text(jfieldID field) {
    const LocalRef string(env_, static_cast<jstring>(env_->GetObjectField(user_, field)));
    return string ? ReadString(env_, string.get()) : std::nullopt;
  }

  JNIEnv* const env_;
  const jobject user_;
  const UGIFieldsInfo& info_;
};

}  // namespace

Status SetThreadUser(JNIEnv* env, VorClient& client, jobject user) {
  const UGIFieldsInfo* info =
      user != nullptr ? InfoOf(env, user) : g_info.load(std::memory_order_acquire);
  if (user == nullptr && (info == nullptr || info->valid)) {
    return apiCommonSetThreadUser(client, nullptr);
  }
  if (!info->valid) {
    VORN_ERROR(JniCommon, "SetThreadUser: Unable to decode VornUserInfo class");
    return Status(kUnusableUserObject);
  }
  VornJniUserInfo adapter(env, user, *info);
  return apiCommonSetThreadUser(client, &adapter);
}

Status SetThreadUser(VorClient& client, const CredentialsMsg* creds) {
  if (creds == nullptr) {
    VORN_ERROR(JniCommon, "SetThreadUser: usrCreds is NULL");
    return Status(kUnusableUserObject);
  }
  VORN_DEBUG(JniCommon, "SetThreadUser: usrCreds uid %u", creds->uid());
  client.credentials().SetThreadLocalUserInfo(
      {.uid = creds->uid(), .gids = {creds->gids().begin(), creds->gids().end()}});
  return Status::Ok();
}

Result<VorClient*> ClientAsUser(JNIEnv* env, jlong handle, jobject user) {
  VorClient* client = JavaClient(handle);
  if (client == nullptr) {
    VORN_ERROR(JniCommon, "Unknown client handle %lld", static_cast<long long>(handle));
    return Status(EINVAL);
  }
  VORN_TRY(SetThreadUser(env, *client, user));
  return client;
}

Status GetUserInfo(JNIEnv* env, VorClient& client, jobject user) {
  if (user == nullptr) return Status(EINVAL);
  const UGIFieldsInfo* info = InfoOf(env, user);
  if (!info->valid) return Status(kUnusableUserObject);
  VornJniUserInfo adapter(env, user, *info);
  return apiCommonGetUserInfo(client, adapter);
}

}  // namespace vorn::fs::jni
