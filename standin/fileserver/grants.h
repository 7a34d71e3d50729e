#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "standin/fileserver/vcd.h"
#include "standin/table.h"

namespace vorn::standin::fileserver {

// What the holder of a token may read: a back-end file, or some clusters of a chunk.
struct Grant {
  std::string id = {};  // The token.
  uint64_t expiry_ms = 0;
  fs::Fid fid = {};
  uint32_t volume_id = 0;  // Of the tiered file, as is `wire_secure`.
  bool wire_secure = false;
  std::vector<VcdPtr> vcds = {};  // The purged ones among the clusters, in order.
};

// The tokens that file servers and tiering gateways hand out, and that both honour. Any thread.
class Grants {
 public:
  // The expiry of a token that is issued now.
  uint64_t NextExpiry() const;

  // Returns a token that was never issued before, and that is no text.
  std::string Issue(Grant grant);

  // EACCES for a token that is unknown or has expired, or that comes with another expiry.
  fs::Result<Grant> Check(const std::string& token, uint64_t expiry_ms) const;

  void RevokeAll();

  std::atomic<uint64_t> lifetime_ms = 3'600'000;
  std::atomic<bool> required = true;  // For reading a back-end file.

 private:
  std::atomic<uint64_t> issued_ = 0;
  Table<Grant> grants_;
};

}  // namespace vorn::standin::fileserver
