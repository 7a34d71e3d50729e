#pragma once

// Locates offloaded clusters without the tiering gateway: the volume's VCD map names the object of
// each, and the cloud library the fragments of that. Only the object-store gateway's process may.

#include <cstdint>
#include <optional>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class ScanFileClustersResponse;
class VorClient;

namespace trelgateway {
class GetVcdLocationsResponse;
}

// The id of the chunk's volume, if that may be read directly. A failure is logged, and means no.
std::optional<uint64_t> IsDirectReadSupported(VorClient& client, const Fid& fid);

struct DirectLookup {
  Fid fid;  // The chunk that was scanned.
  uint64_t volume_id = 0;
  uint64_t first_cluster = 0;
  uint32_t num_clusters = 0;
};

// Adds one location for each purged cluster of `scan` within the range, as the gateway would, but
// no tokens and no wire-security flag. ENOENT for a VCD that the map lacks. Any thread or fiber.
Status GetVcdLocationsDirect(VorClient& client, const DirectLookup& lookup,
                             const ScanFileClustersResponse& scan,
                             trelgateway::GetVcdLocationsResponse* reply);

}  // namespace vorn::fs
