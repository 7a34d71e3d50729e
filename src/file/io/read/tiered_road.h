#pragma once

#include "base/status.h"
#include "file/io/read/file_read.h"

namespace vorn::fs {

// How data is read once a file server has answered that it lies in a tier, and from the start for
// an inode that is known to be tiered. The tier layer implements it.
class TieredRoad {
 public:
  virtual ~TieredRoad() = default;

  // Reads the whole range of `args`, whose inode is set and whose vectors hold `length` bytes or
  // more. Runs on the reader's thread or fiber, as the reader. EFAULT means that the file changed
  // under the read, which is then started again, three times in all.
  virtual Result<ReadOutcome> TieredReadRPC(VorClient& client, const ReadArgs& args) = 0;
};

// For the whole process; `road` must live as long as reads do. Until there is one, tiered data
// fails with kErrDataTiered. Safe in a static initialiser.
void InstallTieredRoad(TieredRoad* road);

}  // namespace vorn::fs
