#pragma once

#include <cstdint>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class VorClient;

// The bytes that the container of `fid` holds. Asks as the current identity, and waits.
Result<uint64_t> GetNameContainerSize(VorClient& client, const Fid& fid);

}  // namespace vorn::fs
