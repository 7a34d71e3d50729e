#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vorn::fs {

class Arena;
class DocValue;
class Inode;
struct ScannedRow;

// A message row of a stream's table, taken apart: where its messages stand and what each holds.
// The views point into the row's bytes and the arena it was decoded in.
struct MessageRow {
  struct Header {
    std::string_view key;
    std::string_view value;
  };
  struct Message {
    std::string_view key;
    std::string_view value;
    int64_t timestamp = 0;
    int64_t offset_delta = 0;
    std::vector<Header> headers;
  };

  std::string_view topic;
  int32_t partition = 0;
  int64_t first_offset = 0;   // From the key.
  int64_t update_time = 0;    // Of the row, in milliseconds.
  int8_t timestamp_type = 0;  // A QuorelTimestampType.
  const DocValue* producer = nullptr;
  std::optional<uint32_t> key_count;  // The message count that the key carries.
  std::vector<Message> messages;

  // Message i's offset.
  int64_t OffsetOf(size_t i) const {
    return first_offset + static_cast<int64_t>(i) + messages[i].offset_delta;
  }
};

// Decodes a scanned row of the messages family. EINVAL for a key of another layout, a document
// that does not decode, a row without its list of messages, or a message without a value.
Status DecodeScannedRow(Inode& table, Arena& arena, const ScannedRow& row, MessageRow* out);

}  // namespace vorn::fs
