#include "config/install_paths.h"

#include <fcntl.h>

#include <cstdio>

#include "base/environment.h"
#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/trace.h"
#include "base/trace/gtrace.h"

namespace vorn::fs {
namespace {

constexpr char kDefaultHadoopVersion[] = "3.3.4";
constexpr char CoreSiteDefault[] = "/hadoop/hadoop-3.3.4/etc/hadoop/core-site.xml";
constexpr size_t kMaxHadoopVersionLength = 80;

Status CheckReadable(const std::string& path) { return OpenFileToRead(path).status(); }

std::string CoreSiteOfVersion(const std::string& version) {
  return StrFormat("%s/hadoop/hadoop-%s%s", InstallPath(""), version, "/etc/hadoop/core-site.xml");
}

std::string OverriddenCoreSite(const std::string& name) {
  const std::string installed = InstallPath(name);
  if (CheckReadable(installed).ok()) return installed;

  VORN_WARN(Client, "Unable to open file %s, try opening %s", installed, name);
  if (!CheckReadable(name).ok()) {
    VORN_WARN(Client, "Unable to open file %s, applying default options", name);
  }
  return name;
}

}  // namespace

std::string InstallPath(std::string_view tail) {
  static const auto* const dir = new std::string(GetEnv("VORN_HOME").value_or("/opt/vorn/"));
  return *dir + std::string(tail);
}

std::string GetClusterConfFile() {
  const std::string path = InstallPath(kClustersFileName);
  if (TraceLogExists()) {
    VORN_DEBUG(Client, "ClusterConf file being used is: %s", path);
  } else {
    PrintFormat(stderr, "ClusterConf file being used is: %s\n", path);
  }
  return path;
}

std::string GetHadoopVersion() {
  const Result<std::string> text = ReadWholeFile(InstallPath("/hadoop/hadoopversion"));
  if (!text.ok()) return kDefaultHadoopVersion;
  return RemoveWhitespace(text->substr(0, kMaxHadoopVersionLength));
}

Result<std::string> GetCoreSiteXmlPath(const std::optional<std::string>& coreSiteOverride) {
  if (coreSiteOverride) return OverriddenCoreSite(*coreSiteOverride);

  const std::string versioned = CoreSiteOfVersion(GetHadoopVersion());
  if (CheckReadable(versioned).ok()) return versioned;

  const std::string fallback = InstallPath(CoreSiteDefault);
  const Status status = CheckReadable(fallback);
  if (status.ok()) return fallback;

  VORN_ERROR(Client, "GetCoreSiteXmlPath: could not open %s errno %d", fallback, status.code());
  return Status(ENOENT);
}

}  // namespace vorn::fs
