#pragma once

// Making a file's data durable at its servers. These act as the current identity, and wait.

#include <cstdint>
#include <optional>

#include "base/fid.h"
#include "base/status.h"
#include "vorn/export.h"

namespace vorn::fs {

class AttrMsg;
class Inode;
class SetattrMsg;
class VorClient;

// What the confirming request carries. Its meaning is the server's.
struct ConfirmOptions {
  struct Range {
    uint64_t minOff = 0;
    uint64_t maxOff = 0;
  };

  uint64_t verifyBlocks = 0;  // The block count expected, unless 0.
  std::optional<Fid> verifyParent = {};
  const SetattrMsg* sattr = nullptr;  // Attributes to set as well.
  bool syncFlag = false;
  std::optional<Range> range = {};
  AttrMsg* attr = nullptr;  // Gets the attributes after the sync, as does the inode table.
};

// Flushes the buffered writes, syncs every further chunk and, if all that succeeded, confirms with
// the server that holds offset 0.
VORN_EXPORT Status SyncFileAndConfirm(Inode& inode, const ConfirmOptions& options = {});

// Only the confirming request.
VORN_EXPORT Status SyncFileAndConfirm(VorClient& client, const Fid& fid,
                                      const ConfirmOptions& options = {});

// Syncs what the servers have of each chunk. Flushes nothing.
VORN_EXPORT Status SyncFile(Inode& inode);

// Removes a regular file that was created dangling and is not to be confirmed.
VORN_EXPORT Status DeleteDangling(VorClient& client, const Fid& fid, uint64_t min_snap_id);

// The file id of a chunk, in container 0 for a hole. ENOENT beyond the last chunk.
VORN_EXPORT Result<Fid> GetIdxFid(Inode& inode, uint64_t index);

}  // namespace vorn::fs
