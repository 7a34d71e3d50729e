#pragma once

#include <cstdint>

#include "base/fid.h"
#include "base/status.h"
#include "file/inode/inode_ref.h"

// The end of an open file, and of its buffered writes. The flushes by file id are InodeTab's.

namespace vorn::fs {

// With `flush` waits for everything that is buffered and returns the first failure. In any case
// makes a postponed access-time update and releases the inode.
Status Close(InodeRef inode, bool flush);

// Sends the buffered writes without waiting for the replies.
Status FlushBuffersNoWait(Inode& inode);

// For a file that somebody else has truncated: flushes, takes over the size and forgets the chunks.
void LocalTruncate(VorClient& client, const Fid& fid, uint64_t size);

}  // namespace vorn::fs
