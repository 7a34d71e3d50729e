/*
 * Ends or cuts short a file's use: buffered writes are flushed before the inode is released or a
 * new size taken over.
 */
#include "file/names/close.h"

#include "client/vor_client.h"
#include "file/inode/inode_tab.h"

namespace vorn::fs {

Status Close(InodeRef inode, bool flush) {
  // A failed flush does not stop the steps below; it is returned at the end.
  const Status flushed = flush ? inode->FlushBuffers() : Status::Ok();
  inode->FlushAtimeUpdates();
  inode.Reset();
  return flushed;
}

Status FlushBuffersNoWait(Inode& inode) { return inode.FlushBuffers(0, /*wait=*/false); }

void LocalTruncate(VorClient& client, const Fid& fid, uint64_t size) {
  InodeTab& inodes = client.Attached<InodeTab>();
  inodes.FlushBuffersOnTruncate(fid, size);
  inodes.NotifyTruncated(fid);
}

}  // namespace vorn::fs
