#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "config/clusters_file.h"

namespace vorn::fs {

struct Property;

using FCClusterConfEntry = ClusterConfEntry;

// The table of the clusters that a process knows, the default cluster first. It starts from
// core-site.xml and the clusters file and grows as callers name others. Entries never change and
// are never removed, so a pointer to one stays good for as long as the table.
//
// Any thread may call it. Calls that take a line, a host or the file resolve names and may block.
class FCClusterConfParser {
 public:
  static constexpr size_t kMaxHosts = 12;

  struct Options {
    ClusterOptionSink* clusterOptions = nullptr;
    std::string path;       // Of the clusters file; empty for the installed one.
    bool initTrace = true;  // Opens the trace log unless it is open.
    bool readCoreSite = true;
    std::optional<std::string> coreSiteOverride;
    std::function<void(const std::string& levels)> setTracing;  // Gets each "fs.vorn.trace".
  };

  explicit FCClusterConfParser(const Options& options);

  // Look-ups give null for a miss and compare names without regard to case.
  const FCClusterConfEntry* GetDefaultClusterEntry() const;
  std::optional<std::string> GetDefaultClusterName() const;
  const FCClusterConfEntry* LookupCluster(std::string_view name) const;

  // The cluster that has a CLDB `name` at `port`, or else the cluster called `name`.
  const FCClusterConfEntry* LookupCluster(std::string_view name, uint16_t port) const;

  // The first cluster found by the tokens of "host[:port],host[:port],...".
  const FCClusterConfEntry* LookupZedaZOCluster(std::string_view hostList) const;

  // Clusters cannot be found through the name service: this logs that and fails.
  Status LookupClusterInDns(std::string_view name) const;

  // Here the case of `name` matters.
  bool ClusterContainsIP(std::string_view name, const IpAddr& addr, int port) const;

  // These append an entry even if one has that name, and give null for a rejected line.
  const FCClusterConfEntry* ParseAndAddCluster(std::string_view line);
  const FCClusterConfEntry* AddCluster(std::string_view host, int port);  // Called "host:port".
  const FCClusterConfEntry* AddZedaZOCluster(std::string_view hostList);

  // Adds the cluster of the host that a vornfs URI names, if it names one. EINVAL for other text.
  Status ParseURI(const std::string& uri);

  // Adds the clusters of the file that the table lacks. GetClusters does so until it can name
  // `max` of the file's clusters.
  Status RefreshClusters();
  Result<std::vector<std::string>> GetClusters(size_t max);

  // Whether the file's time differs from what the last call saw; the first call says it does.
  Result<bool> isFileModified();

  // Makes later re-reads use another file.
  bool SetNewClusterConfFile(const std::string& path);

  // Moves a newly written clusters file into place and makes it readable for all.
  Status RenameGlobalClusterConfFile(const std::string& from, const std::string& to);

  // From core-site.xml.
  const std::optional<std::string>& workingDir() const { return workingDir_; }
  std::optional<int64_t> blockSize() const { return blockSize_; }

 private:
  void ReadCoreSiteKeys(const Options& options);
  void ApplyKey(const Property& key, const Options& options);
  Result<std::vector<std::string>> ReadLines() const;
  std::string ConfFilePath() const;

  template <typename Predicate>
  const FCClusterConfEntry* FindFirst(Predicate matches) const;

  ClusterOptionSink* const clusterOptions_;
  std::optional<std::string> workingDir_;
  std::optional<int64_t> blockSize_;
  bool useBuiltinMappingRules_ = true;

  mutable std::mutex mutex_;  // Guards what follows.
  std::deque<FCClusterConfEntry> entries_;
  std::string confFilePath_;
  std::optional<time_t> confFileMtime_;
};

}  // namespace vorn::fs
