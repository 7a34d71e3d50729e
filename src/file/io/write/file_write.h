#pragma once

// Writing to a file. Any thread or fiber that may wait, and that holds the inode. A flush is
// Inode::FlushBuffers. See docs/writes.md.

#include <cstdint>
#include <optional>

#include "base/iovec.h"
#include "base/status.h"
#include "file/inode/inode.h"

namespace vorn::fs {

// Takes the place of the file's compression attributes.
struct CompressionOverride {
  bool compress = false;
  uint8_t type = 0;
  bool incompressible = false;  // Tells the server not to try what travels uncompressed.
};

struct WriteOptions {
  std::optional<CompressionOverride> compression = {};

  // Sends the data from the calling thread, without a copy unless the file is compressed, and
  // returns after the replies.
  bool flush_inline = false;

  // The data stays where it is, unchanged, until the file's buffers have been flushed and waited
  // for: it is sent from there by the flusher threads, without a copy unless the file is
  // compressed, and the call returns without waiting for the replies.
  bool in_place = false;
};

// Takes all of `data`, in vectors of any number and length, into the file's write buffers as the
// current identity, and raises the cached size. Success says nothing about the servers yet. Waits
// while too much is outstanding.
//
// On failure part of the data may have been taken, and the file's buffers have been flushed. In the
// body of an asynchronous operation, a failure to allocate a chunk also becomes the write error.
Status WriteBuffered(Inode& inode, uint64_t offset, IovSpan data, const WriteOptions& options = {});

// The first failure of a buffered write. From then on nothing more of the file is sent, and every
// write and flush reports it to every opener, until the last of them has closed the file.
Status WriteError(const Inode& inode);

// Returns once the writes so far to bytes `first` to `last`, both included, have been answered.
// Gives the data version from before, with which to stamp what is read next.
uint64_t CheckIfReadOverlapsWrite(Inode& inode, uint64_t first, uint64_t last);

// The position after the highest byte that is not yet acknowledged, if there is one.
std::optional<uint64_t> MaxBufPosition(const Inode& inode);

}  // namespace vorn::fs
