#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vorn::fs {

class Arena;
class CompressedRow;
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

// What one batch's row is written from. The views must outlive the encoding.
struct MessageRowSource {
  struct Record {
    std::string_view key;  // None when empty.
    std::string_view value;
    int64_t timestamp = -1;  // -1 when the record has none.
    std::span<const MessageRow::Header> headers;
    bool expires_producer_id = false;  // The record that ends an idempotent producer's id.
  };
  struct ProducerSequence {
    uint32_t producer_id = 0;
    int32_t sequence = 0;
  };

  std::string_view row_key;  // The partition's message key.
  std::string_view client_id;
  int8_t timestamp_type = 0;   // The topic's QuorelTimestampType.
  int64_t max_timestamp = -1;  // The batch's, or -1 when unset.
  std::optional<ProducerSequence> idempotent;
  std::span<const Record> records;
};

// A row ready for a put: its bytes, key first, and what its descriptor tells the server.
struct EncodedMessageRow {
  std::string_view bytes;  // In the arena.
  uint32_t key_len = 0;
  int32_t family_id = 0;
  uint32_t family_len = 0;
  uint32_t checksum = 0;
  // The row's time, only for a topic whose records carry their creation time: the batch's latest
  // record time, else `now`; the batch takes it as its latest time.
  std::optional<uint64_t> row_time;

  // The descriptor of the row in a put request.
  void Describe(CompressedRow* row) const;
};

// Writes the row of one batch into the messages family of the stream's table. Header keys must not
// be empty. ENOENT without a messages family, else the codec's error.
Status EncodeMessageRow(Inode& table, Arena& arena, const MessageRowSource& source, int64_t now_ms,
                        EncodedMessageRow* out);

}  // namespace vorn::fs
