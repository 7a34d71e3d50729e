#pragma once

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/status.h"
#include "cldb/cldb_addresses.h"

namespace vorn::fs {

// One cluster's part of the file in which a user's processes tell each other which CLDBs they
// could not reach, so that the next one tries those last.
//
// The file lies in a directory that anyone may write. One that is not the user's own regular file,
// or that holds a value out of range, counts as absent. Thread-safe: a write replaces the file.
class UnreachableCldbs {
 public:
  // The file is named after the real user, and must belong to `owner`.
  UnreachableCldbs(const std::string& directory, std::string cluster_name, uid_t owner = geteuid());

  const std::string& path() const { return unreachableCldbFile_; }

  // Empty when nothing is recorded.
  CldbIpPortInfo GetUnreachableCldbs() const;
  int GetNumAdditionalIpPorts() const;

  // Writes `info` unless the file says the same already. Hosts that do not fit are left out.
  Status PersistUnreachableCldbs(CldbIpPortInfo info) const;

  // In seconds; 0 when there is no file.
  int64_t CldbInfoFileModTime() const;

 private:
  std::optional<CldbIpPortInfo> GetUnreachableCldbsInfo() const;
  bool NameFits() const;

  const std::string unreachableCldbFile_;
  const std::string clusterName_;
  const uid_t owner_;
};

}  // namespace vorn::fs
