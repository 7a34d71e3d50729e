#pragma once

#include <cstdint>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class ScanFileClustersResponse;
class VorClient;

// Describes `count` clusters of `fid` from cluster `coff` on, as the file server knows them: their
// blocks, VCDs and whether they were purged. `first_switch` and `second_switch` are carried to the
// server as they are. One page: the caller goes on while the reply has more. Waits, and acts as the
// current identity.
Status GetClusterDesc(VorClient& client, const Fid& fid, uint64_t coff, uint32_t count,
                      ScanFileClustersResponse* reply, bool first_switch, bool second_switch);

}  // namespace vorn::fs
