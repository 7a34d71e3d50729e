#pragma once

// The JNIFileStatus objects that describe files to Java.

#include <jni.h>

#include <optional>
#include <string>

#include "vorn/file_attr.h"

namespace vorn::fs::jni {

struct StatusStrings {
  const std::string& path;    // As the status names the file.
  const std::string& status;  // The caller's, or the client's kept string.
  const std::optional<std::string>& link_target;
};

// The full status; null with a log line.
jobject createJNIFileStatus(JNIEnv* env, const VorClntFileAttr& attr, const StatusStrings& text);

// The light status of a listing entry; null with a log line.
jobject createLightFileStatus(JNIEnv* env, const VorClntFileAttr& attr, const std::string& path,
                              const std::string& status);

}  // namespace vorn::fs::jni
