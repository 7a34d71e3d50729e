#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vorn::fs {

inline constexpr char kClustersFileName[] = "/conf/vorn-clusters.conf";

// The install directory (VORN_HOME or "/opt/vorn/", read once per process) followed by `tail`.
std::string InstallPath(std::string_view tail);

// The path of the clusters file.
std::string GetClusterConfFile();

// The version in hadoop/hadoopversion, or "3.3.4" when there is no such file.
std::string GetHadoopVersion();

// The path of core-site.xml, or ENOENT. A `coreSiteOverride` is tried below the install directory
// and then as it stands; it is returned even when it does not open, and no key is then applied.
Result<std::string> GetCoreSiteXmlPath(const std::optional<std::string>& coreSiteOverride = {});

}  // namespace vorn::fs
