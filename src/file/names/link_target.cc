/*
 * Sorts a link's text by how it begins, then splits what this cluster can resolve into names.
 */
#include "file/names/link_target.h"

#include "file/names/path_text.h"

namespace vorn::fs {
namespace {

constexpr std::string_view kClustersDirectory = "/vorn/";
constexpr std::string_view kUriScheme = "vornfs://";

LinkTarget ParseRelative(std::string_view text) {
  LinkTarget target;
  for (std::string& name : GetPathComponents(text)) {
    // Only leading dots are counted. "../../a/../b" gives 2 levels and the names "a", "..", "b":
    // the later ".." stays, since "a" may itself be a link.
    if (!target.names.empty() || (name != "." && name != "..")) {
      target.names.push_back(std::move(name));
    } else if (name == "..") {
      ++target.levels_up;
    }
  }
  return target;
}

}  // namespace

LinkTarget LinkTarget::Parse(std::string_view text, std::string_view cluster_name) {
  if (text.starts_with(kUriScheme)) return {.kind = Kind::kOtherCluster};
  if (!text.starts_with('/')) return ParseRelative(text);

  if (text.starts_with(kClustersDirectory)) {
    text.remove_prefix(kClustersDirectory.size());
    // Compares the whole name, so "/vorn/c10" is not taken for cluster "c1".
    if (text.substr(0, text.find('/')) != cluster_name) return {.kind = Kind::kOtherCluster};
    text.remove_prefix(cluster_name.size());
  }
  return {.kind = Kind::kAbsolute, .names = GetPathComponents(text)};
}

}  // namespace vorn::fs
