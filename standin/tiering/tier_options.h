#pragma once

#include <cstdint>
#include <optional>

namespace vorn::standin {

// How a volume's data is kept in its tier.
struct TierOptions {
  uint32_t stripe_depth_mb = 4;        // 0 for a tier that is not erasure coded.
  std::optional<uint32_t> codec = {};  // A FileCompressionType.

  // So many bytes are packed into one back-end file; at least 64 KiB. A VCD that does not fit
  // goes on in the next file.
  uint64_t backend_bytes = uint64_t{4} << 20;
};

}  // namespace vorn::standin
