#pragma once

#include <cstdint>

#include "base/iovec.h"
#include "base/status.h"
#include "base/trace.h"

namespace vorn::fs {

class Inode;
class WriteFileRequest;

// The bytes that a request's blocks describe.
struct WriteData {
  IovSpan iovs;
  bool shared = false;  // They lie in the shared region, and the blocks say where.
  uint64_t file_offset = 0;
};

struct WriteOutcome {
  Status status;

  // False if a server that was to read the bytes from shared memory timed out, and may yet do so.
  bool localWriteSettled = true;
};

// Sends a write to its chunk's master, over shared memory, RDMA or the connection, and encrypted if
// the file wants that. `request` has its file id, range, credentials and blocks. After a success
// the inode has the reply's attributes, and its modification time is or will be updated. Waits.
//
// A failure is that of the last attempt, or EIO if the bytes no longer match their checksums.
WriteOutcome DoWriteRPC(Inode& inode, WriteFileRequest& request, const WriteData& data);

// DEBUG for a success and for the refusals that are routine, else ERROR.
TraceLevel TraceLevelOfWrite(Status result);

}  // namespace vorn::fs
