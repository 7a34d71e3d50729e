#pragma once

// How the debug program and the log look into a location cache. None of these asks a CLDB.

#include <cstdint>

#include "base/status.h"

namespace vorn::fs {

class CidCache;
class ContainerCache;
class GetCidInfoResponse;
class GetCldbInfoResponse;

// A container's entry, even an expired one. ENOENT when there is none.
Status FillCidInfo(CidCache& cache, uint32_t cid, GetCidInfoResponse* reply);

// Makes the entry count as expired. ENOENT when there is none.
Status ResetCidCacheEntry(CidCache& cache, uint32_t cid);

// ENOENT unless the index is that of a valid server which could be looked up again.
Status InvalidateServerEntry(CidCache& cache, uint32_t index);

// One slot of the CLDB list, or for 0 all of them and the cursors. ENOENT for a slot outside it.
Status FillCldbInfo(CidCache& cache, int slot, GetCldbInfoResponse* reply);

// Logs what is cached of a container, at ERROR so that it shows at the default level.
void DumpCidInfo(ContainerCache& cache, uint32_t cid);

}  // namespace vorn::fs
