#pragma once

// The frame of the file natives that take a client and a path: the guards, the user, the report
// into the error value and the first and last log lines. The natives themselves convert, call down
// and say what they return.

#include <jni.h>

#include <optional>
#include <string>
#include <utility>

#include "api/jni/fs/error_value.h"
#include "api/jni/fs/java_clients.h"
#include "api/jni/fs/java_user.h"
#include "api/jni/support/java_values.h"
#include "base/status.h"
#include "base/trace.h"

namespace vorn::fs::jni {

// The texts of one native. Each takes the path.
struct PathNativeTexts {
  const char* enter;         // " -- Enter JNI Create -- %s"
  const char* exit;          // " -- Exit JNI Create -- %s"
  const char* no_path;       // When the path cannot be read. Takes no argument.
  const char* empty_path;    // Takes no argument.
  bool sets_user = true;     // Those that take no user act as whoever the thread last was.
  bool split_lines = false;  // The entry and exit lines are written as split messages.
  // The exit line ends every call that read its path, and an empty path is refused ahead of the
  // entry line.
  bool exit_always = false;
};

// The entry or exit line of a native.
inline void TraceEdge(const PathNativeTexts& texts, const char* format, const std::string& path) {
  if (texts.split_lines) {
    VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug, format, path.c_str());
  } else {
    VORN_DEBUG(JniCommon, format, path.c_str());
  }
}

// What a native's work gives: a value for Java, and how it went.
template <typename T>
struct NativeResult {
  T value;
  Status status = Status::Ok();
  std::string trail_path = {};  // With kErrCrossCluster.
};

// Runs `work(client, path)` and reports its outcome. A zero or unknown client, a null or empty
// path, a failure of `check()` or a user that cannot be set ends the call first: with
// `refuse(status)` and the status in the error value.
template <typename T, typename Refuse, typename Work, typename Check>
T RunPathNative(JNIEnv* env, const PathNativeTexts& texts, jlong handle, jstring javaPath,
                jobject errorValue, jobject user, Refuse refuse, Work work, Check check) {
  const auto refused = [&](Status status) {
    FillErrorAndTrailPath(env, errorValue, {.code = status.code()});
    return refuse(status);
  };

  const std::optional<std::string> path = ReadString(env, javaPath);
  if (!path) {
    VORN_ERROR(JniCommon, "%s", texts.no_path);
    return refused(Status(EINVAL));
  }
  const auto refused_after_path = [&](Status status) {
    if (texts.exit_always) TraceEdge(texts, texts.exit, *path);
    return refused(status);
  };
  if (texts.exit_always && path->empty()) {
    VORN_ERROR(JniCommon, "%s", texts.empty_path);
    return refused_after_path(Status(EINVAL));
  }
  TraceEdge(texts, texts.enter, *path);
  if (path->empty()) {
    VORN_ERROR(JniCommon, "%s", texts.empty_path);
    return refused(Status(EINVAL));
  }
  if (const Status checked = check(); !checked.ok()) return refused_after_path(checked);
  VorClient* client = JavaClient(handle);
  if (client == nullptr) {
    VORN_ERROR(JniCommon, "Unknown client handle %lld for %s", static_cast<long long>(handle),
               path->c_str());
    return refused_after_path(Status(EINVAL));
  }
  if (texts.sets_user) {
    if (const Status set = SetThreadUser(env, *client, user); !set.ok()) {
      return refused_after_path(set);
    }
  }

  NativeResult<T> outcome = work(*client, *path);
  FillErrorAndTrailPath(env, errorValue,
                        {.code = outcome.status.code(), .trail_path = outcome.trail_path});
  TraceEdge(texts, texts.exit, *path);
  return std::move(outcome.value);
}

template <typename T, typename Refuse, typename Work>
T RunPathNative(JNIEnv* env, const PathNativeTexts& texts, jlong handle, jstring javaPath,
                jobject errorValue, jobject user, Refuse refuse, Work work) {
  return RunPathNative<T>(env, texts, handle, javaPath, errorValue, user, refuse, work,
                          [] { return Status::Ok(); });
}

// For the natives whose result is their status.
inline jint StatusResult(Status status) {
  return status.code() < 0 ? -status.code() : status.code();
}

}  // namespace vorn::fs::jni
