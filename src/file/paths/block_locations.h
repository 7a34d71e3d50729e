#pragma once

#include <cstdint>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "cldb/cid_cache.h"
#include "file/paths/door_path.h"

namespace vorn::fs {

struct BlockQuery {
  uint64_t start = 0;
  uint64_t length = 0;

  // The first 64 KiB, if they lie under the file's own id, are a block of their own.
  bool use_primary = false;

  // If they do not, and the range starts there, the list begins with one more block for that id.
  bool with_primary = false;

  bool with_nblocks = false;
};

// A piece of a file that lies on one set of servers.
struct BlockLocation {
  uint64_t offset = 0;
  uint64_t length = 0;  // Up to the end of the chunk or of the range, even beyond the file's end.
  Fid fid;
  ContainerHosts hosts;  // Those of the file's own id for a chunk that has none yet.
  uint64_t nblocks = 0;
};

struct BlockList {
  bool in_file = false;  // Otherwise the range starts at or beyond the end, and has no blocks.
  std::vector<BlockLocation> blocks = {};
  Status nblocks_status = {};  // Why the last block's count is missing, if it is.
};

// The blocks of the part of a range that lies within the file. Anything but a regular file has one.
Result<BlockList> getBlockInfo(DoorPath& at, BlockQuery query);

}  // namespace vorn::fs
