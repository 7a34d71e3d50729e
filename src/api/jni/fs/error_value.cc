/*
 * Writes the outcome of a native into fields of the caller's Java object. The setters share the
 * Field objects below and do nothing for a null object. FillErrorAndTrailPath skips the code when
 * it is 0, while SetError writes a 0 as well. Nothing here clears a field that an earlier call
 * filled, so a reused object keeps its old "fid" or "trailpath".
 */
#include "api/jni/fs/error_value.h"

#include <algorithm>
#include <cstdlib>

#include "api/jni/support/field.h"
#include "api/jni/support/java_values.h"

namespace vorn::fs::jni {
namespace {

// constinit has these set up at compile time, so no native can meet one before its constructor has
// run.
constinit Field g_error("error", "I");
constinit Field g_securityPolicyId("securityPolicyId", "I");
constinit Field g_filePtr("fileptr", "J");
constinit Field g_trailPath("trailpath", "Ljava/lang/String;");
constinit Field g_fid("fid", "Ljava/lang/String;");

void SetString(JNIEnv* env, jobject errorValue, Field& field, std::string_view text) {
  // Asked first, so that no Java string is made for a class without the field.
  if (field.IdIn(env, errorValue) == nullptr) return;
  const LocalRef string(env, NewString(env, text));
  if (string) field.Set(env, errorValue, static_cast<jobject>(string.get()));
}

}  // namespace

bool IsUsualFailure(int code) {
  constexpr int kUsual[] = {kCrossesClusters, 10019, 20024};
  // The sign does not matter: -136 counts as 136.
  return std::ranges::count(kUsual, std::abs(code)) != 0;
}

void FillErrorAndTrailPath(JNIEnv* env, jobject errorValue, const ErrorReport& report) {
  if (errorValue == nullptr) return;

  if (report.code != 0) {
    g_error.Set(env, errorValue, jint{std::abs(report.code)});
    g_securityPolicyId.Set(env, errorValue, jint{report.security_policy_id});
    if (report.code == kCrossesClusters && !report.trail_path.empty()) {
      SetString(env, errorValue, g_trailPath, report.trail_path);
    }
  }
  if (report.fid) SetString(env, errorValue, g_fid, report.fid->ToString());
}

void SetError(JNIEnv* env, jobject errorValue, int code) {
  if (errorValue != nullptr) g_error.Set(env, errorValue, jint{std::abs(code)});
}

void SetFilePtr(JNIEnv* env, jobject errorValue, jlong handle) {
  if (errorValue != nullptr) g_filePtr.Set(env, errorValue, handle);
}

}  // namespace vorn::fs::jni
