#pragma once

#include <sys/time.h>

#include <cstdint>
#include <optional>
#include <span>

#include "base/fid.h"
#include "base/status.h"
#include "file/tier/stripelet_token.h"

namespace vorn::fs {

class Inode;

namespace trelgateway {
class VcdDataReadRequest;
}

inline constexpr uint32_t kTierPageSize = 8192;
inline constexpr uint32_t kTierClusterSize = 65536;
inline constexpr uint32_t kBlocksPerCluster = kTierClusterSize / kTierPageSize;

// What a range's records hold between them.
struct TokenSummary {
  bool compressed = false;
  bool wireSecurityEnabled = false;
};

// Fills one record for each cluster of [offset, offset + length) of the chunk, and merges runs of
// records whose fragments continue each other into the first of the run. Fails with the first
// token's error, or EIO for a descriptor that cannot describe the range.
Result<TokenSummary> FetchTieredTokens(Inode& inode, const Fid& chunk, uint32_t uid,
                                       uint32_t chunk_idx, uint64_t offset, uint32_t length,
                                       std::span<StripeletTokenParam> records);

// Cuts a cluster's token to the part [off, off + len) of its cluster.
Status FillTokenParamFragInfo(StripeletTokenParam& record, const Fid& chunk, uint32_t cluster_idx,
                              uint32_t off, uint32_t len);

// Lengthens `prev`'s last fragment by `record`'s first, if that continues it under the same token.
void TieredTokenMerge(StripeletTokenParam& prev, StripeletTokenParam& record);

// The next fetch of the range's clusters asks the servers again.
void TieredTokenInvalidate(Inode& inode, const Fid& chunk, uint32_t uid, uint32_t chunk_idx,
                           uint64_t offset, int num_tokens);

// The gateway's read of a fragment as an object; a read-ahead only loads it and sends nothing.
trelgateway::VcdDataReadRequest ObjectReadRequest(const StripeletTokenParam::Frag& frag,
                                                  bool read_ahead);

// The user whose tokens a read uses.
uint32_t TokenUid(Inode& inode);

// Elapsed time in units of 100 µs. A negative difference of the microseconds borrows from the
// seconds first.
int64_t timeval_diff_100us(const timeval& start, const timeval& end);

// The time for the profile lines, when they are written.
std::optional<timeval> ProfileStart();
int64_t ProfileElapsed100us(const timeval& start);

}  // namespace vorn::fs
