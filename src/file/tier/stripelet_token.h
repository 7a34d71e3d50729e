#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fid.h"

namespace vorn::fs {

class ScanFileClustersResponse_Cluster;

// What the file server tells of one cluster of a chunk.
struct ClusterDesc {
  struct Block {
    uint32_t crc = 0;  // Of the stored bytes.
    bool compressed = false;
    uint32_t clen = 0;  // Stored bytes, when compressed.
  };
  struct VcdId {
    uint64_t cycle = 0;  // These two name the VCD.
    uint64_t sequence = 0;
    uint32_t value3 = 0;  // Carried along.
    bool SameVcd(const VcdId& other) const {
      return cycle == other.cycle && sequence == other.sequence;
    }
  };

  uint64_t clusterIdx = 0;
  std::optional<uint32_t> ctype = {};  // The codec; LZF when absent.
  std::vector<Block> blocks = {};      // None for a hole.
  VcdId lvcdid = {};
  bool purged = false;  // The data lives in the tier.
};

ClusterDesc DescribeCluster(const ScanFileClustersResponse_Cluster& cluster);

// The bytes of one 64 KiB cluster that a read needs, and where they are stored: in up to two
// fragments of back-end files when the cluster was offloaded, in the chunk itself when it was not.
struct StripeletTokenParam {
  static constexpr size_t kMaxFrags = 2;

  struct Frag {
    Fid fid = {};
    uint64_t offset = 0;
    uint32_t length = 0;
    std::string token = {};  // Grants access to the fragment.
    uint64_t tokenIdx = 0;
    uint64_t tokenExpiryTime = 0;  // Milliseconds since the epoch.
  };

  ClusterDesc cluster = {};
  std::string accessToken = {};  // The file server's, for reads by VCD.
  uint64_t tokenExpiryTime = 0;
  std::array<Frag, kMaxFrags> frags = {};
  uint8_t numFrags = 0;
  uint32_t totalLength = 0;  // Stored bytes of the part asked for.
  uint32_t fragLength = 0;   // Of those, the bytes in fragments.
  uint32_t holeLength = 0;   // The zeros after them.
  int32_t readError = 0;     // Of the last read; later read states retry only such records.
  uint32_t startBlockIdx = 0;
  uint32_t numBlocks = 0;
  uint32_t bkClusterOff = 0;  // Where the first block lies in the cluster's stored bytes.
  bool compressed = false;
  bool wireSecurityEnabled = false;
  bool merged = false;         // Read as part of the previous record's last fragment.
  uint32_t ownLastLength = 0;  // That of the last fragment before others were merged into it.
  bool isOffloaded = false;
  bool perVcdToken = false;  // Fragments carry no token of their own.

  // Where the part asked for lies in the cluster, in logical bytes; set by the fetch.
  uint32_t clusterIdx = 0;
  uint32_t offInCluster = 0;
  uint32_t lenInCluster = 0;
};

}  // namespace vorn::fs
