#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "config/cldb_host.h"

// The clusters file holds one cluster a line, the default cluster first:
//
//   my.cluster.com secure=true cldb1:7222 cldb2,10.10.1.2;10.10.2.2:7222
//
// Parsing a line resolves its host names, so it may block.

namespace vorn::fs {

// Takes the key=value words of the lines. The security layer implements it.
class ClusterOptionSink {
 public:
  // A failure rejects the whole line; the options before it stay applied.
  virtual Status ParseClusterOptions(std::string_view cluster, std::string_view option) = 0;

  // Called after each accepted line.
  virtual void SetClusterConfParsingDone() = 0;

 protected:
  ~ClusterOptionSink() = default;
};

// An accepted line: a name and at least one host.
struct ClusterConfEntry {
  bool ContainsIP(const IpAddr& addr, int port) const;

  std::string name;
  std::vector<CLDBHost> cldbHosts;
};

// The lines of `text` that are neither empty nor comments, without their leading blanks.
std::vector<std::string> ClusterLines(std::string_view text);

// Parses one of those lines, keeping its first `maxHosts` hosts. Null `options` skips the options.
std::optional<ClusterConfEntry> ParseClusterLine(std::string_view line, size_t maxHosts,
                                                 ClusterOptionSink* options);

// Walks a clusters file as it was when opened. Not shared between threads. A file that cannot be
// read is reported on standard output and yields nothing.
class ClusterConfParser {
 public:
  static constexpr size_t kMaxHosts = 128;

  // An empty `path` means the installed clusters file. Null `options` skips the options.
  explicit ClusterConfParser(ClusterOptionSink* options, const std::string& path = {});
  static ClusterConfParser FromText(ClusterOptionSink* options, std::string_view text);

  // The next accepted line.
  std::optional<ClusterConfEntry> GetNextEntry();

  // These start again from the first line. Names are compared without regard to case.
  std::optional<std::string> GetDefaultClusterName();
  std::optional<ClusterConfEntry> FindEntry(std::string_view name);
  bool ClusterContainsIP(std::string_view name, const IpAddr& addr, int port);

  // Goes on with another file. After a failure the reader yields nothing.
  bool SetNewClusterConfFile(const std::string& path);

 private:
  ClusterConfParser() = default;

  bool Load(const std::string& path);

  ClusterOptionSink* options_ = nullptr;
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

}  // namespace vorn::fs
