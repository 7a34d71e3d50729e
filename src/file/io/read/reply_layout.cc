/*
 * Turns the block list of a read reply into a map from payload bytes to the reader's bytes.
 * ReplyLayout::Of walks the blocks page by page, shares out the reply's length among them, and
 * refuses the reply as soon as a block does not fit. The stored sizes add up to the payload size,
 * and a single block that is compressed or holds more than the wanted bytes ends `verbatim`.
 */
#include "file/io/read/reply_layout.h"

#include <algorithm>

#include "base/compressor.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

// The reader wants `wanted` bytes from `start` of the block's page.
ReplyBlock Describe(const ReadResponseBlockInfo& info, uint32_t start, uint32_t wanted,
                    bool from_page_start) {
  ReplyBlock block = {.size = info.len(), .checksum = info.crc(), .wanted = wanted};
  if (info.compressed()) {
    block.codec = info.has_compressiontype() ? info.compressiontype() : CompressionType::kLzf;
    block.skip = start;
  } else if (from_page_start && block.size >= start + wanted) {
    block.skip = start;
  } else {
    // A server that fills shared pages leaves the bytes before the range out of the block.
    block.position = start;
  }
  return block;
}

bool FitsItsPage(const ReplyBlock& block) {
  if (block.size > kPageSize - block.position) return false;
  // The expanded size is not known here, so a compressed block passes on its stored size alone.
  return block.codec || block.size >= block.skip + block.wanted;
}

}  // namespace

Result<ReplyLayout> ReplyLayout::Of(const ReadFileResponse& reply, const RequestedRange& range) {
  const auto count = static_cast<size_t>(reply.blockinfo_size());
  if (reply.length() > range.length || count > range.pages()) return Status(EIO);
  if (count == 0) return ReplyLayout{.payload_size = reply.length()};

  ReplyLayout layout;
  layout.blocks.reserve(count);
  uint32_t start = range.page_offset();
  uint32_t left = reply.length();
  for (const ReadResponseBlockInfo& info : reply.blockinfo()) {
    // Only the first block can start inside its page. With pages of 8192 bytes, a length of 9000
    // from page offset 1000 gives 7192 and then 1808.
    const uint32_t wanted = std::min<uint32_t>(left, kPageSize - start);
    const ReplyBlock block = Describe(info, start, wanted, !reply.isremote());
    if (!FitsItsPage(block)) return Status(EIO);

    layout.blocks.push_back(block);
    layout.payload_size += block.size;
    layout.verbatim &= !block.codec && block.size == wanted;
    left -= wanted;
    start = 0;
  }
  if (left != 0) return Status(EIO);

  layout.lead = reply.isremote() ? 0 : layout.blocks.front().position;
  layout.payload_size += layout.lead;
  layout.verbatim &= layout.lead == 0;
  return layout;
}

bool ReplyLayout::compressed() const {
  return std::ranges::any_of(blocks,
                             [](const ReplyBlock& block) { return block.codec.has_value(); });
}

}  // namespace vorn::fs
