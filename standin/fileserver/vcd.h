#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/fid.h"
#include "standin/fileserver/block.h"

namespace vorn::standin {

// Data is offloaded in clusters of eight blocks.
inline constexpr size_t kBlocksPerCluster = 8;
inline constexpr uint64_t kClusterSize = kBlocksPerCluster * kBlockSize;

// A stretch of a back-end file.
struct Fragment {
  fs::Fid fid = {};
  uint64_t offset = 0;
  uint32_t length = 0;
};

// One cluster of a file as its tier holds it.
struct Vcd {
  uint64_t cycle = 0;  // These two are its id.
  uint64_t sequence = 0;
  std::optional<uint32_t> codec = {};
  std::vector<Block> blocks = {};        // Whole pages, up to the last one that has data.
  std::vector<Fragment> fragments = {};  // One or two, which hold the blocks back to back.
};

using VcdPtr = std::shared_ptr<const Vcd>;

}  // namespace vorn::standin
