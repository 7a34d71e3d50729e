#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "standin/fileserver/block.h"
#include "standin/fileserver/vcd.h"

namespace vorn::standin::fileserver {

// The bytes from `begin` up to, but without, `end`.
struct ByteRange {
  uint64_t begin = 0;
  uint64_t end = std::numeric_limits<uint64_t>::max();
};

// What a range of a file takes up.
struct Usage {
  uint64_t pages = 0;
  uint64_t stored_bytes = 0;

  uint64_t stored_blocks() const { return (stored_bytes + kBlockSize - 1) / kBlockSize; }
};

// The data of one sparse file. Whatever is not stored reads as zeros. A copy shares the bytes.
// Not thread-safe.
class BlockMap {
 public:
  // `block` must not reach beyond the page of `offset`, and must expand if it is compressed. One
  // that replaces all that its page holds is kept as it is.
  void Write(uint64_t offset, Block block);

  // One block for each page that the range touches. A page that is wanted whole comes as it is
  // stored, unless its codec's number is above `highest_codec`.
  std::vector<Block> Read(ByteRange range, std::optional<uint32_t> highest_codec) const;

  // Turns the range into zeros.
  void Clear(ByteRange range);

  // Marks the stored pages that the range touches as purged, or as present again.
  void SetPurged(ByteRange range, bool purged);

  // The offsets of the clusters that the range touches and that have data.
  std::vector<uint64_t> ClustersIn(ByteRange range) const;

  // Whole, uncompressed pages up to the cluster's last one with data.
  std::vector<Block> PagesOfCluster(uint64_t cluster) const;

  // Leaves a cluster to the tier, until it is recalled or changed.
  void Purge(uint64_t cluster, VcdPtr vcd);
  void Recall(ByteRange range);

  // Null unless the cluster that holds `offset` is purged.
  VcdPtr VcdAt(uint64_t offset) const;
  const std::map<uint64_t, VcdPtr>& vcds() const { return vcds_; }

  Usage UsageOf(ByteRange range) const;
  const Usage& usage() const { return usage_; }

  // The stored pages by their offset. Each block begins at the start of its page.
  const std::map<uint64_t, Block>& pages() const { return pages_; }

 private:
  void Store(uint64_t page, Block block);
  void Erase(uint64_t page);

  std::map<uint64_t, Block> pages_;
  std::map<uint64_t, VcdPtr> vcds_;  // By the offset of their cluster.
  Usage usage_;
};

}  // namespace vorn::standin::fileserver
