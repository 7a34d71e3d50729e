#pragma once

#include <string_view>

#include "base/status.h"

namespace vorn::fs {

class Inode;

// Flushes the caller's buffered puts of the key's range and waits for them, before a read or a
// conditional write of that key. Nothing to do for a table without buffers.
Status FlushKeyRange(Inode& inode, std::string_view key);

}  // namespace vorn::fs
