#pragma once

#include <string>
#include <type_traits>

#include "api/hdfs/c_results.h"
#include "api/hdfs/fs_handle.h"
#include "file/paths/door_path.h"

namespace vorn::fs {

inline bool IsGiven(const char* text) { return text != nullptr && *text != '\0'; }

// EINVAL, with its log line, for a null or empty path.
Status CheckPath(const char* path);

// Joins a relative path to the working directory. ENAMETOOLONG if the result has over 1023 bytes.
Result<std::string> AbsolutePath(std::string_view path);

// The same after CheckPath, for a text that may also be a URI.
Result<std::string> PathOrUri(const char* path);

// A whole call on one path: checks the handle and the path, runs body(DoorPath&), which returns a
// Status or a Result, and reports that in the C manner.
template <typename Body>
auto OnPath(hdfsFS fs, const char* path, Body body) {
  return ToC([&]() -> std::invoke_result_t<Body, DoorPath&> {
    VORN_ASSIGN(VorClient* const client, Enter(fs));
    VORN_ASSIGN(const std::string absolute, PathOrUri(path));
    DoorPath at(Door::kC, *client, absolute);
    return body(at);
  }());
}

}  // namespace vorn::fs
