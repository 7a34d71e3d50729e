#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cldb/cldb_addresses.h"

namespace vorn::fs {

// The contents of the file of unreachable CLDBs, whose layout is in docs/cldb.md.
class UnreachableCldbRecord {
 public:
  static constexpr size_t kSize = 27784;
  static constexpr size_t kMaxNameLength = 256;

  // None when `bytes`, of which there must be kSize, hold a value out of range.
  static std::optional<UnreachableCldbRecord> Decode(std::string_view bytes);
  std::string Encode() const;

  // Drops the hosts for which a cluster's slot has no room.
  static void CutToFit(CldbIpPortInfo* info);

  // Null when the cluster has no slot.
  const CldbIpPortInfo* Find(std::string_view cluster_name) const;

  // Once all the slots are taken, further clusters overwrite them in turn. Both arguments must fit.
  void Assign(const std::string& cluster_name, const CldbIpPortInfo& info);

 private:
  struct Slot {
    std::string clusterName;
    CldbIpPortInfo cldbInfo;
  };

  std::vector<Slot> slots_;
  size_t next_ = 0;
};

}  // namespace vorn::fs
