#pragma once

// Opening, flushing and closing by file id. See call.h for the rules of these entries.

#include <cstdint>

#include "vorn/async/call.h"

namespace vorn::fs {
namespace async {

// With `file_only`, EINVAL for anything but a regular file or a symbolic link. The caller gives the
// inode back by Close or ReleaseInode; with a null `inode` nothing stays open.
VORN_EXPORT void Open(VorClient* client, const FidMsg* fid, bool file_only, Inode** inode,
                      const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// With `flush` waits for what is buffered, and reports its failure. The inode is released whatever
// the result.
VORN_EXPORT void Close(Inode* inode, bool flush, const CredentialsMsg* creds, AsyncCallback cb,
                       void* arg);
VORN_EXPORT void ReleaseInode(Inode* inode, const CredentialsMsg* creds, AsyncCallback cb,
                              void* arg);

// Waits for the buffered writes of a file, if it is open.
VORN_EXPORT void FlushBuffers(VorClient* client, const FidMsg* fid, const CredentialsMsg* creds,
                              AsyncCallback cb, void* arg);

// Flushes the writes below `offset`, and outdates the pages that readers hold from there on.
VORN_EXPORT void FlushAndInvalidateReadPages(VorClient* client, const FidMsg* fid, uint64_t offset,
                                             const CredentialsMsg* creds, AsyncCallback cb,
                                             void* arg);

}  // namespace async

// For a file that the host has truncated by other means: waits for its buffered writes, takes over
// the size and forgets its chunks. `path` is unused. Returns 0, or EINVAL for a null argument.
VORN_EXPORT int LocalTruncate(VorClient* client, const FidMsg* fid, const char* path,
                              uint64_t size);

}  // namespace vorn::fs
