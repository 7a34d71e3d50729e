#pragma once

// What is done with the blocks of a read reply once its payload is in memory and decrypted.
// `payload` holds `layout.payload_size` bytes or more, and may be cut in any way.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/iovec.h"
#include "base/status.h"
#include "file/io/read/reply_layout.h"

namespace vorn::fs {

struct BadBlock {
  size_t index = 0;
  uint32_t checksum = 0;  // As computed.
};

// The first block that fails its checksum.
std::optional<BadBlock> FindBadBlock(const ReplyLayout& layout, IovSpan payload);

// Copies or expands the reader's part of each block into `to`. EIO for a block that does not
// expand.
//
// With `unexpanded`, a compressed block of which the reader wants the whole page is copied as it is
// to where that page would begin, and is listed there.
Status PlaceBlocks(const ReplyLayout& layout, IovSpan payload, IovSpan to,
                   std::vector<iovec>* unexpanded = nullptr);

}  // namespace vorn::fs
