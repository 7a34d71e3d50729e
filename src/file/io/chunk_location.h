#pragma once

#include <cstdint>

#include "base/fid.h"
#include "base/status.h"
#include "cldb/cid_cache.h"

namespace vorn::fs {

class Inode;

// A hole has no servers.
struct ChunkLocation {
  Fid fid;
  ContainerHosts hosts = {};
};

// Where the data at `offset` is stored. With `primary_for_zero` offset 0 stands for the file's own
// id, even if that holds no data. Waits, and acts as the current identity.
Result<ChunkLocation> GetFidMap(Inode& inode, uint64_t offset, bool primary_for_zero);

}  // namespace vorn::fs
