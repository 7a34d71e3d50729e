#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string_view>

#include "standin/cluster.h"
#include "standin/fileserver/vcd.h"
#include "standin/tiering/tier_options.h"

namespace vorn::standin {

namespace tiering {
class Tier;
}

// Requests to a tiering gateway, for the cluster's faults and log.
Match TierCall(uint16_t procedure = 0);

// Gives a cluster a tier and its gateways. It must go before the cluster does.
//
//   Tiering tiering(cluster);
//   tiering.TierVolume(kRootVolumeName);
//   cluster.files().MakeFile("/f", bytes);
//   tiering.Offload("/f");
//
// Paths are those of FileView, which also reaches a back-end file by its id: writing there damages
// it, and truncating makes it a short stripelet. The gateways go on serving the true bytes.
class Tiering {
 public:
  // Starts one gateway. Gateway n listens on 127.0.2.(n+1).
  explicit Tiering(Cluster& cluster);
  ~Tiering();

  Node& gateway(size_t index = 0) { return gateways_.at(index); }
  Node& AddGateway();

  // Makes the volume a tiered one, served by gateway 0.
  void TierVolume(std::string_view volume, const TierOptions& options = {});

  // From now on the other gateways answer ENODEV about the volume.
  void AssignGateway(std::string_view volume, size_t index);

  // Moves the clusters with data that the range touches, as a transfer does with a whole file.
  // A write to a cluster recalls it too.
  void Offload(std::string_view path, uint64_t offset = 0, uint64_t length = UINT64_MAX);
  void Recall(std::string_view path);

  // The file's purged clusters by their offset.
  std::map<uint64_t, VcdPtr> Vcds(std::string_view path) const;

  // The gateways report that the cluster at this offset is lost.
  void MarkCorrupt(std::string_view path, uint64_t offset);

  // Leaves a container without any server. Each back-end file has a container of its own.
  void KillContainer(uint32_t cid);

  void SetTokenLifetime(uint64_t milliseconds);  // An hour at first.
  void RevokeTokens();                           // Those issued so far.
  void AllowReadsWithoutToken();                 // As direct reads are.

 private:
  Cluster& cluster_;
  const std::unique_ptr<tiering::Tier> tier_;
  Service service_;
  std::deque<Node> gateways_;
};

}  // namespace vorn::standin
