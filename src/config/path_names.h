#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vorn::fs {

class ClusterOptionSink;
class FCClusterConfParser;

// The path part of a file-system name, pointing into it: "/x" of "vornfs://host/x", "x" of
// "vornfs:x", and a plain path as it is. Nothing for another scheme or a URI without a path.
std::optional<std::string_view> parsePath(std::string_view name);

struct UriAuthority {
  std::string host;   // Empty when the URI names none.
  uint16_t port = 0;  // 7222 when it names none.
};

// EINVAL for anything but a vornfs URI.
Result<UriAuthority> ParseUriAuthority(std::string_view uri);

// `path` with each run of slashes made one, and none at the end unless it is the root. EINVAL for
// an empty path.
Result<std::string> normalize(std::string_view path);

struct ClusterOfPath {
  std::string name;
  bool given = false;  // The path named it, as "/vorn/<name>/..." does.
};

// The cluster that `path` names, or else the table's default cluster.
std::optional<ClusterOfPath> parseClusterName(std::string_view path,
                                              const FCClusterConfParser& table);

// The same before start-up has built the table: it reads the installed files for this one call.
std::optional<ClusterOfPath> parseClusterName(std::string_view path, ClusterOptionSink* options);

}  // namespace vorn::fs
