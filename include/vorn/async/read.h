#pragma once

// Reads of file data that pass every cache by. They do not wait for buffered writes; flush those
// first. See call.h for the rules of the call-back entry.

#include <sys/uio.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vorn/async/call.h"
#include "vorn/async/chunks.h"
#include "vorn/fid.h"

namespace vorn::fs {

class VcdAttr;

// The range to read, and where it goes. Whatever this points to must live until the read ends.
struct ReadArgs {
  // The open file. Without one the read names the file by `fid`, or by `name` in the directory
  // `fid`, and opens it.
  Inode* inode = nullptr;

  uint64_t offset = 0;
  uint32_t length = 0;

  // Filled in order, however they are cut. The read is as long as they allow.
  std::span<iovec> iovs = {};

  uint64_t intendReadTillOffset = 0;  // Only traced.
  SecondaryFid* secondaryFid = nullptr;
  bool useInodeFid = false;  // The data lies under the inode's own id; no chunk is looked up.

  Fid fid = {};
  std::optional<std::string> name = {};
  uint64_t chunkSize = 0;  // For a read without an inode.

  // Makes this an offload read, which needs one vector for each 8 KiB page of the range. The
  // attributes of the range's VCDs are appended here. Compressed blocks stay compressed, and their
  // vectors are cut to their lengths.
  std::vector<VcdAttr>* vcdOut = nullptr;
  uint64_t cookieValue = 0;
};

// What a read reports beside its count. Each pointer may be null.
struct ReadOutputs {
  bool* eofp = nullptr;
  uint64_t* localBytesReadp = nullptr;  // How much of the count came through shared memory.
  Inode** inodeOut = nullptr;  // The file that a read without an inode opened, to be closed.
};

// Waits, and returns the bytes read or a negated error.
VORN_EXPORT int ReadRPC(VorClient* client, const ReadArgs& args, const ReadOutputs& out);

namespace async {

// Calls back with the bytes read or a negated error.
VORN_EXPORT void FileRead(VorClient* client, const ReadArgs& args, const ReadOutputs& out,
                          const CredentialsMsg* creds, AsyncCallback cb, void* arg);

}  // namespace async
}  // namespace vorn::fs
