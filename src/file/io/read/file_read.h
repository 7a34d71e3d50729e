#pragma once

// The read of a byte range from the file servers. It acts as the current identity and waits. It
// knows nothing of buffered writes, which the caller flushes first.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/status.h"
#include "file/inode/inode_ref.h"
#include "vorn/async/read.h"

namespace vorn::fs {

struct ReadOutcome {
  uint32_t bytes = 0;
  bool eof = false;  // Set whenever `bytes` is less than was asked for.
  uint64_t local_bytes = 0;
  uint32_t lblocks = 0;  // The file's logical blocks, by the last reply.
  InodeRef opened = {};  // For a read without an inode, if the server described the file.
};

// The whole read: it sees to the access time, runs on the file's queue if the process is set up for
// that, and takes the tiered road for data that has moved to a tier.
Result<ReadOutcome> ReadRPC(VorClient& client, const ReadArgs& args);

// What grants access to a backend file of tiered data.
struct FragmentToken {
  std::string_view token;
  uint64_t expiry_time = 0;  // Milliseconds since the epoch.
};

// How the tiered road reads its backend files.
struct FragmentOptions {
  bool skipCrc = false;
  bool noLocal = false;

  // Three tries even under hard mount, and ENODEV for a server that is known to be dead.
  bool checkServerAlive = false;

  // With one the range is a single request, whatever the file's cached size and chunk size, and the
  // reply's blocks land in the vectors as they are.
  std::optional<FragmentToken> token = {};
};

// Only the requests to the file servers. Fails with kErrDataTiered for data in a tier.
Result<ReadOutcome> ReadRPCInternal(VorClient& client, const ReadArgs& args,
                                    const FragmentOptions& options = {});

}  // namespace vorn::fs
