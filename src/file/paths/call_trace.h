#pragma once

#include "base/trace.h"
#include "file/paths/door_path.h"

namespace vorn::fs {

// Logs the start and the end of an operation for a C caller; a Java native has lines of its own.
class [[nodiscard]] CallTrace {
 public:
  CallTrace(const DoorPath& at, const char* operation) : at_(at), operation_(operation) {
    if (at_.from_java()) return;
    VORN_DEBUG(LibHdfsApiSupport, " -- Enter libhdfs %s -- %s", operation_, at_.path());
  }

  ~CallTrace() {
    if (at_.from_java()) return;
    VORN_DEBUG(LibHdfsApiSupport, " -- Exit libhdfs %s -- %s", operation_, at_.path());
  }

  CallTrace(const CallTrace&) = delete;
  CallTrace& operator=(const CallTrace&) = delete;

 private:
  const DoorPath& at_;
  const char* const operation_;
};

}  // namespace vorn::fs
