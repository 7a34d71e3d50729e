#include "config/clusters_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <span>

#include "base/error_text.h"
#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "config/install_paths.h"

namespace vorn::fs {

bool ClusterConfEntry::ContainsIP(const IpAddr& addr, int port) const {
  return std::any_of(cldbHosts.begin(), cldbHosts.end(),
                     [&](const CLDBHost& host) { return host.ListensOn(addr, port); });
}

std::vector<std::string> ClusterLines(std::string_view text) {
  std::vector<std::string> lines;
  for (const std::string_view untrimmed : Split(text, '\n')) {
    const std::string_view line = Trim(untrimmed, " ");
    if (!line.empty() && !line.starts_with('#')) lines.emplace_back(line);
  }
  return lines;
}

std::optional<ClusterConfEntry> ParseClusterLine(std::string_view line, size_t maxHosts,
                                                 ClusterOptionSink* options) {
  const std::vector<std::string_view> words = Tokenize(line, " ");
  if (words.empty()) return std::nullopt;

  ClusterConfEntry entry{.name = std::string(words.front())};
  for (const std::string_view word : std::span(words).subspan(1)) {
    if (word.find('=') != std::string_view::npos) {
      if (options && !options->ParseClusterOptions(entry.name, word).ok()) return std::nullopt;
    } else if (entry.cldbHosts.size() < maxHosts) {
      CLDBHost host = CLDBHost::Parse(word);
      if (!host.addrs.empty()) entry.cldbHosts.push_back(std::move(host));
    }
  }
  if (entry.cldbHosts.empty()) return std::nullopt;

  if (options) options->SetClusterConfParsingDone();
  return entry;
}

ClusterConfParser::ClusterConfParser(ClusterOptionSink* options, const std::string& path)
    : options_(options) {
  Load(path.empty() ? InstallPath(kClustersFileName) : path);
}

ClusterConfParser ClusterConfParser::FromText(ClusterOptionSink* options, std::string_view text) {
  if (text.empty()) PrintFormat(stdout, "Zero size string passed for configuration");
  ClusterConfParser parser;
  parser.options_ = options;
  parser.lines_ = ClusterLines(text);
  return parser;
}

std::optional<ClusterConfEntry> ClusterConfParser::GetNextEntry() {
  while (next_ < lines_.size()) {
    if (auto entry = ParseClusterLine(lines_[next_++], kMaxHosts, options_)) return entry;
  }
  return std::nullopt;
}

std::optional<std::string> ClusterConfParser::GetDefaultClusterName() {
  next_ = 0;
  const std::optional<ClusterConfEntry> entry = GetNextEntry();
  return entry ? std::optional(entry->name) : std::nullopt;
}

std::optional<ClusterConfEntry> ClusterConfParser::FindEntry(std::string_view name) {
  next_ = 0;
  while (auto entry = GetNextEntry()) {
    if (EqualsIgnoreCase(entry->name, name)) return entry;
  }
  return std::nullopt;
}

bool ClusterConfParser::ClusterContainsIP(std::string_view name, const IpAddr& addr, int port) {
  const std::optional<ClusterConfEntry> entry = FindEntry(name);
  return entry && entry->ContainsIP(addr, port);
}

bool ClusterConfParser::SetNewClusterConfFile(const std::string& path) {
  if (path.empty()) {
    PrintFormat(stdout, "confFile file is empty");
    return false;
  }

  lines_.clear();
  next_ = 0;
  if (struct stat info; stat(path.c_str(), &info) != 0) {
    PrintFormat(stdout, "stat on file %s returned error: %s", path, ErrorText(errno));
    return false;
  }
  if (!Load(path)) return false;

  PrintFormat(stdout, "Cluster conf file: %s updated\n", path);
  return true;
}

bool ClusterConfParser::Load(const std::string& path) {
  const Result<std::string> text = ReadWholeFile(path);
  if (!text.ok()) {
    PrintFormat(stdout, "error opening %s, err=%s\n", path, ErrorText(text.code()));
    return false;
  }
  lines_ = ClusterLines(*text);
  return true;
}

}  // namespace vorn::fs
