#pragma once

#include <cstdint>
#include <vector>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class CredentialsMsg;
class FidMsg;
class OwnedBlocks;
class VorClient;

// What a page of the owned-block scan tells beside its runs.
struct OwnedBlockPage {
  bool has_more = false;
  bool* tiered = nullptr;                 // The chunk's volume has a tier.
  FidMsg* primary = nullptr;              // The file that the chunk belongs to.
  const CredentialsMsg* creds = nullptr;  // The caller's, instead of the current identity's.
};

// Appends the runs of blocks that the file server holds for `fid` from `offset` on, neighbours
// merged up to 16 MiB. With `for_offload` only those left to offload.
Status GetOwnedBlockOffsets(VorClient& client, const Fid& fid, uint64_t offset, bool for_offload,
                            std::vector<OwnedBlocks>* blocks, OwnedBlockPage* page);

}  // namespace vorn::fs
