#pragma once

// The file ids of a file's chunks. See call.h for the rules of these entries.

#include <cstdint>

#include "vorn/async/call.h"
#include "vorn/fid.h"

namespace vorn::fs {

// A caller's memory of the chunk it used last, for one file. It is the caller's to guard.
struct SecondaryFid {
  static constexpr uint64_t kNoChunk = UINT64_MAX;

  uint64_t chunkIndex = kNoChunk;
  Fid fid = {};
};

// Spreads new chunks evenly over the servers. A host may set it before its first write.
VORN_EXPORT extern bool confEvenlySpreadData;

namespace async {

// The id under which `offset` is stored; with `is_update` a chunk that has none gets one. Beyond
// the last chunk `fid` is left alone and `hole` is set. `sfid` and `hole` may be null.
VORN_EXPORT void GetFidForOffset(Inode* inode, uint64_t offset, bool is_update, FidMsg* fid,
                                 SecondaryFid* sfid, bool* hole, const CredentialsMsg* creds,
                                 AsyncCallback cb, void* arg);

// ENOENT beyond the last chunk.
VORN_EXPORT void GetFidForIndex(Inode* inode, uint64_t index, FidMsg* fid, AsyncCallback cb,
                                void* arg);

// Asks the server for at most 64 chunks of `primary`, or with null of the inode, and sets bit i of
// `mask` for each fids[i] that it fills. `eof` may be null.
VORN_EXPORT void FetchFidsForChunks(Inode* inode, const FidMsg* primary, uint64_t first_chunk,
                                    int count, FidMsg* fids, bool* eof, uint64_t* mask,
                                    const CredentialsMsg* creds, AsyncCallback cb, void* arg);

VORN_EXPORT void AllocateFid(Inode* inode, uint64_t chunk, FidMsg* fid, const CredentialsMsg* creds,
                             AsyncCallback cb, void* arg);

}  // namespace async
}  // namespace vorn::fs
