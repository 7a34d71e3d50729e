/*
 * Prepares the natives that name a directory by its id. They call ReadFidStrings, then
 * CheckFidStrings, then EnterAtFid, which finds the client, sets the user and parses the id. Only
 * ReadFidStrings writes the error value; the other two return a status that the native has to
 * report itself.
 */
#include "api/jni/fs/fid_native.h"

#include "api/jni/fs/error_value.h"
#include "api/jni/fs/java_user.h"
#include "api/jni/support/java_values.h"
#include "base/trace.h"

namespace vorn::fs::jni {

std::optional<FidStrings> ReadFidStrings(JNIEnv* env, const FidNativeTexts& texts, jstring parent,
                                         jstring name, jobject errorValue) {
  // Returns std::nullopt, which each caller's return statement turns into an empty result.
  const auto unreadable = [&](const char* text) {
    VORN_ERROR(JniCommon, "%s", text);
    SetError(env, errorValue, EINVAL);
    return std::nullopt;
  };
  std::optional<std::string> parentText = ReadString(env, parent);
  if (!parentText) return unreadable(texts.no_parent);
  FidStrings strings = {std::move(*parentText), std::nullopt};
  // Leaves the name absent, which differs from empty: CheckFidStrings lets an absent name pass and
  // refuses "".
  if (name == nullptr && texts.name_may_be_null) return strings;
  strings.name = ReadString(env, name);
  if (!strings.name) return unreadable(texts.no_name);
  return strings;
}

Status CheckFidStrings(const FidNativeTexts& texts, const FidStrings& strings) {
  if (strings.parent.empty()) {
    VORN_ERROR(JniCommon, "%s", texts.empty_parent);
    return Status(EINVAL);
  }
  if (strings.name && strings.name->empty()) {
    VORN_ERROR(JniCommon, "%s", texts.empty_name);
    return Status(EINVAL);
  }
  return Status::Ok();
}

Result<FidStart> EnterAtFid(JNIEnv* env, jlong handle, const std::string& parent, jobject user) {
  // The user is set before the id is parsed, so a malformed id still leaves the thread with the
  // new user.
  VORN_ASSIGN(VorClient* const client, ClientAsUser(env, handle, user));
  VORN_ASSIGN(const Fid fid, ParseFid(parent));
  return FidStart{client, fid};
}

Result<Fid> ParseFid(const std::string& text) {
  const std::optional<Fid> fid = Fid::Parse(text);
  if (fid) return *fid;
  VORN_ERROR(JniCommon, "Could not parse fid %s", text.c_str());
  return Status(EINVAL);
}

}  // namespace vorn::fs::jni
