#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/trace.h"

namespace vorn::fs {

// A link's target and a chain of directories to be made must be shorter than this.
inline constexpr size_t kMaxPathBytes = 1024;

struct ParentAndName {
  std::string_view parent;  // Empty for "/x" and "x"; a walk takes that for its start.
  std::string_view name;
};

// Cuts at the last slash.
ParentAndName SplitLastName(std::string_view path);

// With one slash between them, also after "/".
std::string JoinPath(std::string_view directory, std::string_view name);

// The non-empty names between slashes.
std::vector<std::string> GetPathComponents(std::string_view path);

// A copy of a C string that may be null.
std::optional<std::string> CopyOf(const char* text);

// Drops one slash at the end, unless it is the root.
std::string_view WithoutFinalSlash(std::string_view path);

// The same for any number of them.
std::string_view WithoutFinalSlashes(std::string_view path);

// Whether the path ends in a slash and the name of an entry, which "." and ".." are not.
bool HasLastName(std::string_view path);

// DEBUG for the outcomes of a lookup that callers expect, such as another cluster; else ERROR.
TraceLevel LookupFailureLevel(Status status);

}  // namespace vorn::fs
