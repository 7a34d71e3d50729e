#pragma once

// How the file natives report a failure: into the caller's error value, an object of any class
// with the fields "error" (I), "securityPolicyId" (I), "fileptr" (J), "trailpath" and "fid"
// (String). A field that the class lacks is passed over.

#include <jni.h>

#include <optional>
#include <string_view>

#include "base/fid.h"

namespace vorn::fs::jni {

inline constexpr int kCrossesClusters = 136;  // The rest of the path lies on another cluster.

// Whether a code is one that a path on its way elsewhere gives, which a native logs only for
// debugging.
bool IsUsualFailure(int code);

struct ErrorReport {
  int code = 0;                 // Written as its absolute value, unless 0.
  std::string_view trail_path;  // With code 136 only: what is still to be resolved.
  std::optional<Fid> fid;       // Written as "cid.cinum.uniq", whatever the code.
  int security_policy_id = 0;
};

void FillErrorAndTrailPath(JNIEnv* env, jobject errorValue, const ErrorReport& report);

// Sets "error" alone, to the absolute value of `code`: for the natives that write it even on
// success.
void SetError(JNIEnv* env, jobject errorValue, int code);

void SetFilePtr(JNIEnv* env, jobject errorValue, jlong handle);

}  // namespace vorn::fs::jni
