#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::fs {

// What the text of a symbolic link means to the client of one cluster.
struct LinkTarget {
  enum class Kind { kRelative, kAbsolute, kOtherCluster };

  // "/vorn/<cluster_name>" is that cluster's root. Any other name after "/vorn/", and any
  // "vornfs://" address, is another cluster.
  static LinkTarget Parse(std::string_view text, std::string_view cluster_name);

  bool operator==(const LinkTarget&) const = default;

  Kind kind = Kind::kRelative;
  size_t levels_up = 0;                 // The ".." with which a relative target begins.
  std::vector<std::string> names = {};  // What follows them.
};

}  // namespace vorn::fs
