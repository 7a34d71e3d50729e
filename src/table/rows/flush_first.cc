/*
 * Passes a key on to the PutBuffers attached to its inode and returns their status, or Ok without
 * them.
 */
#include "table/rows/flush_first.h"

#include "file/inode/inode.h"
#include "table/put/put_buffers.h"

namespace vorn::fs {

Status FlushKeyRange(Inode& inode, std::string_view key) {
  PutBuffers* buffers = inode.FindAttached<PutBuffers>();
  return buffers != nullptr ? buffers->FlushRange(key) : Status::Ok();
}

}  // namespace vorn::fs
