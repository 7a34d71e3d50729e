#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "standin/fileserver/state.h"
#include "standin/tiering/tier_options.h"

namespace vorn::standin::tiering {

using VcdId = std::pair<uint64_t, uint64_t>;

// The offloaded data of all volumes. Nothing is ever deleted from it. Any thread that holds no
// file's lock.
class Tier {
 public:
  explicit Tier(fileserver::State& state) : state_(state) {}

  fileserver::State& state() const { return state_; }

  void Configure(uint32_t volume_id, const TierOptions& options);

  // Packs the range's local clusters into new back-end files and purges them. One call is one
  // cycle: the first call's VCDs have the ids (1, 1), (1, 2) and so on.
  void Offload(fileserver::File& file, fileserver::ByteRange range = {});

  // The bytes that were packed, whatever has become of the back-end file. EINVAL beyond them.
  fs::Result<std::string> ReadPacked(const Fragment& range) const;

  bool Holds(const VcdId& id) const;
  void MarkCorrupt(const VcdId& id);
  bool IsCorrupt(const VcdId& id) const;

 private:
  class Packer;

  fileserver::State& state_;

  mutable std::mutex mutex_;  // Guards what follows.
  std::map<uint32_t, TierOptions> options_;
  std::map<fs::Fid, std::string> packed_;
  std::set<VcdId> held_;
  std::set<VcdId> corrupt_;
  uint64_t cycles_ = 0;
};

}  // namespace vorn::standin::tiering
