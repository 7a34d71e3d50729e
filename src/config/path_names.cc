#include "config/path_names.h"

#include <uriparser/Uri.h>

#include "base/scope_guard.h"
#include "base/strings.h"
#include "base/trace.h"
#include "config/cluster_table.h"

namespace vorn::fs {
namespace {

constexpr std::string_view kScheme = "vornfs:";
constexpr std::string_view kClustersRoot = "/vorn/";

std::string_view TextOf(const UriTextRangeA& range) {
  return range.first != nullptr ? std::string_view(range.first, range.afterLast) : "";
}

}  // namespace

std::optional<std::string_view> parsePath(std::string_view name) {
  if (name.starts_with('/')) return name;
  if (!EqualsIgnoreCase(name.substr(0, kScheme.size()), kScheme)) {
    const bool otherScheme = name.find("://") != std::string_view::npos;
    return otherScheme ? std::nullopt : std::optional(name);
  }

  name.remove_prefix(kScheme.size());
  if (!name.starts_with("//")) return name;

  const size_t afterAuthority = name.find('/', 2);
  if (afterAuthority == std::string_view::npos) return std::nullopt;
  return name.substr(afterAuthority);
}

Result<UriAuthority> ParseUriAuthority(std::string_view uri) {
  // The path takes no part: a file's name may hold what a URI may not.
  const std::optional<std::string_view> path = parsePath(uri);
  const std::string head(path ? uri.substr(0, uri.size() - path->size()) : uri);

  UriUriA parts;
  if (uriParseSingleUriA(&parts, head.c_str(), nullptr) != URI_SUCCESS) return Status(EINVAL);
  const ScopeGuard freeParts([&] { uriFreeUriMembersA(&parts); });

  constexpr std::string_view kSchemeStart = "vornfs";
  const int port = Atoi(TextOf(parts.portText));
  if (!EqualsIgnoreCase(TextOf(parts.scheme).substr(0, kSchemeStart.size()), kSchemeStart) ||
      port > UINT16_MAX) {
    return Status(EINVAL);
  }
  return UriAuthority{std::string(TextOf(parts.hostText)),
                      port > 0 ? static_cast<uint16_t>(port) : kDefaultCldbPort};
}

Result<std::string> normalize(std::string_view path) {
  if (path.empty()) {
    VORN_ERROR(LibHdfsApiSupport, "NULL or Invalid path");
    return Status(EINVAL);
  }
  return (path.starts_with('/') ? "/" : "") + Join(Tokenize(path, "/"), "/");
}

std::optional<ClusterOfPath> parseClusterName(std::string_view path,
                                              const FCClusterConfParser& table) {
  if (path.starts_with(kClustersRoot)) {
    const std::vector<std::string_view> names = Tokenize(path.substr(kClustersRoot.size()), "/");
    if (names.empty()) return std::nullopt;
    return ClusterOfPath{.name = std::string(names.front()), .given = true};
  }

  const std::optional<std::string> name = table.GetDefaultClusterName();
  if (!name) return std::nullopt;
  return ClusterOfPath{.name = *name};
}

std::optional<ClusterOfPath> parseClusterName(std::string_view path, ClusterOptionSink* options) {
  return parseClusterName(path, FCClusterConfParser({.clusterOptions = options}));
}

}  // namespace vorn::fs
