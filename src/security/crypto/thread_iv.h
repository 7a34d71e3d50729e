#pragma once

#include "base/status.h"
#include "security/crypto/sizes.h"

// Each thread has an IV of its own that starts at random and counts up, so that every encryption
// gets a distinct one without a lock. Both calls fail with EIO if no random bytes can be had.

namespace vorn::fs {

// The IV that the thread's next encryption will use.
Result<CipherBlock> GetThreadSpecificIV();

// Returns the thread's IV for encrypting `size` bytes and advances it: as many trailing bytes as
// `size` occupies (at most four) stay, and those before them go up by one as a big-endian number.
Result<CipherBlock> GetAndUpdateIV(size_t size);

}  // namespace vorn::fs
