#include "config/cluster_table.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/files.h"
#include "base/strings.h"
#include "base/trace.h"
#include "base/trace/gtrace.h"
#include "config/core_site.h"
#include "config/install_paths.h"
#include "config/path_names.h"
#include "config/table_mapping.h"

namespace vorn::fs {
namespace {

// Hosts that callers name are made into a line of the clusters file, where a blank or "=" would let
// them bring in options, such as "secure=false" for another cluster.
bool IsHostWord(std::string_view text) {
  return !text.empty() && text.find_first_of(" =") == std::string_view::npos;
}

bool IsUsableHostList(std::string_view hostList) {
  constexpr size_t kMaxLength = 1023;
  if (hostList.size() > kMaxLength) {
    VORN_ERROR(LibHdfsFCClusterConf, "Length of hosts string too large");
    return false;
  }
  return !hostList.empty();
}

}  // namespace

FCClusterConfParser::FCClusterConfParser(const Options& options)
    : clusterOptions_(options.clusterOptions),
      confFilePath_(options.path.empty() ? GetClusterConfFile() : options.path) {
  if (options.initTrace) InitGT().IgnoreError();
  if (options.readCoreSite) ReadCoreSiteKeys(options);

  const Result<std::vector<std::string>> lines = ReadLines();
  if (!lines.ok()) return;
  const auto accepted = std::count_if(
      lines->begin(), lines->end(),
      [this](const std::string& line) { return ParseAndAddCluster(line) != nullptr; });
  // The loopback entry then serves as the default, which a reader of the log could not tell.
  if (accepted == 0) VORN_ERROR(LibHdfsFCClusterConf, "no usable line in %s", ConfFilePath());
  AddCluster("127.0.0.1", kDefaultCldbPort);
}

void FCClusterConfParser::ReadCoreSiteKeys(const Options& options) {
  const Result<std::string> path = GetCoreSiteXmlPath(options.coreSiteOverride);
  if (!path.ok()) return;
  for (const Property& key : ReadCoreSite(*path)) ApplyKey(key, options);
}

void FCClusterConfParser::ApplyKey(const Property& key, const Options& options) {
  if (key.Is("fs.default.name")) {
    if (key.HasText()) ParseURI(*key.value).IgnoreError();
  } else if (key.Is("fs.vorn.trace")) {
    if (key.value && options.setTracing) options.setTracing(*key.value);
  } else if (key.Is("fs.vorn.block.size") || (key.Is("dfs.block.size") && !blockSize_)) {
    if (key.Number() > 0) blockSize_ = key.Number();
  } else if (key.Is("fs.vorn.working.dir")) {
    if (key.HasText()) workingDir_ = key.value;
  } else if (key.Is("hbase.mappingrule.impl")) {
    useBuiltinMappingRules_ = key.ValueIs(kBuiltinMappingRules);
  } else if (key.Is("hbase.table.namespace.mappings")) {
    // Names are mapped by the start-up parameters' rules; these only show in the trace.
    if (key.value && useBuiltinMappingRules_) VornTableMappingRules(*key.value).dumpAllRules();
  }
}

template <typename Predicate>
const FCClusterConfEntry* FCClusterConfParser::FindFirst(Predicate matches) const {
  const std::lock_guard lock(mutex_);
  const auto found = std::find_if(entries_.begin(), entries_.end(), matches);
  return found != entries_.end() ? &*found : nullptr;
}

const FCClusterConfEntry* FCClusterConfParser::GetDefaultClusterEntry() const {
  return FindFirst([](const FCClusterConfEntry&) { return true; });
}

std::optional<std::string> FCClusterConfParser::GetDefaultClusterName() const {
  const FCClusterConfEntry* entry = GetDefaultClusterEntry();
  return entry != nullptr ? std::optional(entry->name) : std::nullopt;
}

const FCClusterConfEntry* FCClusterConfParser::LookupCluster(std::string_view name) const {
  return FindFirst(
      [&](const FCClusterConfEntry& entry) { return EqualsIgnoreCase(entry.name, name); });
}

const FCClusterConfEntry* FCClusterConfParser::LookupCluster(std::string_view name,
                                                             uint16_t port) const {
  if (name.empty() || port == 0) return LookupCluster(name);

  IpAddr addr;
  const bool resolves = addr.parseString(name, /*numericOnly=*/false);
  const auto isWanted = [&](const CLDBHost& host) {
    return (host.port == port && EqualsIgnoreCase(host.hostName, name)) ||
           (resolves && host.ListensOn(addr, port));
  };
  const FCClusterConfEntry* byHost = FindFirst([&](const FCClusterConfEntry& entry) {
    return std::any_of(entry.cldbHosts.begin(), entry.cldbHosts.end(), isWanted);
  });
  return byHost != nullptr ? byHost : LookupCluster(name);
}

const FCClusterConfEntry* FCClusterConfParser::LookupZedaZOCluster(
    std::string_view hostList) const {
  if (!IsUsableHostList(hostList)) return nullptr;

  for (const std::string_view token : Tokenize(hostList, ",")) {
    VORN_DEBUG(LibHdfsFCClusterConf, "Token %s", token);
    const auto hostAndPort = SplitOnce(token, ':');
    const std::string_view host = hostAndPort ? hostAndPort->first : token;
    const auto port = hostAndPort ? static_cast<uint16_t>(Atoi(hostAndPort->second))  //
                                  : kDefaultCldbPort;
    VORN_DEBUG(LibHdfsFCClusterConf, "host: %s, port: %d", host, port);
    if (const FCClusterConfEntry* entry = LookupCluster(host, port)) return entry;
  }
  return nullptr;
}

Status FCClusterConfParser::LookupClusterInDns(std::string_view) const {
  VORN_ERROR(LibHdfsFCClusterConf, "QueryDns: not implemented");
  return Status(ENOSYS);
}

bool FCClusterConfParser::ClusterContainsIP(std::string_view name, const IpAddr& addr,
                                            int port) const {
  const FCClusterConfEntry* found =
      FindFirst([&](const FCClusterConfEntry& entry) { return entry.name == name; });
  return found != nullptr && found->ContainsIP(addr, port);
}

const FCClusterConfEntry* FCClusterConfParser::ParseAndAddCluster(std::string_view line) {
  std::optional<ClusterConfEntry> entry = ParseClusterLine(line, kMaxHosts, clusterOptions_);
  if (!entry) return nullptr;

  const std::lock_guard lock(mutex_);
  return &entries_.emplace_back(*std::move(entry));
}

const FCClusterConfEntry* FCClusterConfParser::AddCluster(std::string_view host, int port) {
  if (!IsHostWord(host)) return nullptr;
  return ParseAndAddCluster(StrFormat("%s:%d %s:%d", host, port, host, port));
}

const FCClusterConfEntry* FCClusterConfParser::AddZedaZOCluster(std::string_view hostList) {
  if (hostList.empty()) return nullptr;
  VORN_DEBUG(LibHdfsFCClusterConf, "Add %s", hostList);
  if (!IsUsableHostList(hostList)) return nullptr;

  std::string line;
  for (const std::string_view spaced : Tokenize(hostList, ",")) {
    const std::string_view token = Trim(spaced);
    VORN_DEBUG(LibHdfsFCClusterConf, "token %s", token);
    if (!IsHostWord(token)) return nullptr;
    if (line.empty()) StrAppendFormat(&line, "%s ", token);
    const bool hasPort = token.find(':') != std::string_view::npos;
    StrAppendFormat(&line, "%s%s ", token, hasPort ? "" : ":7222");
  }
  VORN_DEBUG(LibHdfsFCClusterConf, "Line complete %s", line);
  return ParseAndAddCluster(line);
}

Status FCClusterConfParser::ParseURI(const std::string& uri) {
  VORN_ASSIGN(const UriAuthority authority, ParseUriAuthority(uri));
  AddCluster(authority.host, authority.port);
  return Status::Ok();
}

Status FCClusterConfParser::RefreshClusters() {
  return GetClusters(std::numeric_limits<size_t>::max()).status();
}

Result<std::vector<std::string>> FCClusterConfParser::GetClusters(size_t max) {
  constexpr size_t kMaxNameLength = 256;
  VORN_ASSIGN(const std::vector<std::string> lines, ReadLines());

  std::vector<std::string> names;
  for (const std::string& line : lines) {
    if (names.size() == max) break;
    std::string name = line.substr(0, std::min(line.find(' '), kMaxNameLength));
    if (LookupCluster(name) || ParseAndAddCluster(line)) names.push_back(std::move(name));
  }
  return names;
}

Result<std::vector<std::string>> FCClusterConfParser::ReadLines() const {
  const std::string path = ConfFilePath();
  const Result<std::string> text = ReadWholeFile(path);
  if (text.ok()) return ClusterLines(*text);

  if (text.status() == ENOENT) {
    VORN_WARN(LibHdfsFCClusterConf, "File %s not found", path);
  } else {
    VORN_ERROR(LibHdfsFCClusterConf, "error opening %s, err: %s", path, ErrorText(text.code()));
  }
  return text.status();
}

std::string FCClusterConfParser::ConfFilePath() const {
  const std::lock_guard lock(mutex_);
  return confFilePath_;
}

Result<bool> FCClusterConfParser::isFileModified() {
  const std::string path = ConfFilePath();
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return Status::FromErrno();

  const std::lock_guard lock(mutex_);
  if (std::exchange(confFileMtime_, info.st_mtime) == info.st_mtime) return false;
  VORN_DEBUG(LibHdfsFCClusterConf, "File at %s has been modified ", path);
  return true;
}

bool FCClusterConfParser::SetNewClusterConfFile(const std::string& path) {
  if (path.empty()) {
    VORN_ERROR(LibHdfsFCClusterConf, "confFile file is empty");
    return false;
  }
  if (path != ConfFilePath()) {
    if (const Result<std::string> text = ReadWholeFile(path); !text.ok()) {
      VORN_ERROR(LibHdfsFCClusterConf, "Error opening %s, err=%s\n", path, ErrorText(text.code()));
      return false;
    }
    const std::lock_guard lock(mutex_);
    confFilePath_ = path;
  }
  VORN_INFO(LibHdfsFCClusterConf, "Cluster conf file: %s updated\n", path);
  return true;
}

// Needs no lock: a reader holds either the old file or the new one, whole.
Status FCClusterConfParser::RenameGlobalClusterConfFile(const std::string& from,
                                                        const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    VORN_ERROR(LibHdfsFCClusterConf, "Failed to rename: %s to: %s err: %d ", from, to, errno);
    return Status::FromErrno();
  }
  if (chmod(to.c_str(), 0644) != 0) {
    VORN_ERROR(LibHdfsFCClusterConf, "Failed to chmod: %s err: %d", to, errno);
    return Status::FromErrno();
  }
  return Status::Ok();
}

}  // namespace vorn::fs
