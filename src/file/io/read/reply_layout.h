#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/page_list.h"
#include "base/status.h"

namespace vorn::fs {

class ReadFileResponse;

// The bytes that one request asks for, counted from the start of their chunk.
struct RequestedRange {
  uint32_t page_offset() const { return offset % kPageSize; }
  size_t pages() const { return (page_offset() + size_t{length} + kPageSize - 1) / kPageSize; }

  uint64_t offset = 0;
  uint32_t length = 0;
};

// One page of a reply's data.
struct ReplyBlock {
  uint32_t size = 0;      // In the payload.
  uint32_t position = 0;  // At which the checksum takes the first of those bytes to stand.
  uint32_t checksum = 0;
  std::optional<uint32_t> codec = {};

  // The part of the block, once it is expanded, that belongs to the reader.
  uint32_t skip = 0;
  uint32_t wanted = 0;
};

// Where the reader's bytes are in the payload of a read reply, once that is decrypted. Its sizes
// have been checked against the request, so it may be trusted with the reader's memory.
struct ReplyLayout {
  // EIO for a reply that does not fit the range.
  static Result<ReplyLayout> Of(const ReadFileResponse& reply, const RequestedRange& range);

  bool compressed() const;

  uint32_t lead = 0;  // Payload bytes before the first block.
  std::vector<ReplyBlock> blocks = {};
  size_t payload_size = 0;
  bool verbatim = true;  // The payload is the reader's bytes and nothing else.
};

}  // namespace vorn::fs
