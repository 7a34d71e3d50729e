#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/arena.h"
#include "streams/core/message_row.h"
#include "table/scan/scanner.h"

namespace vorn::fs {

class ConsumerTopic;

// One message of a fetched row. Its views point into the row's buffer or arena.
struct FetchedMessage {
  std::string_view key;
  std::string_view value;
  int64_t timestamp = 0;
  int64_t offset_delta = 0;
  std::span<const MessageRow::Header> headers;
};

// A fetched message row as the feed's decoder leaves it in the scanner's row (`parsed`): made in
// the buffer's arena, and gone with the buffer. A poll moves `next` on as it hands messages out.
struct FetchedRow {
  std::string_view topic;
  int32_t partition = 0;
  int64_t first_offset = 0;
  int64_t update_time = 0;
  int8_t timestamp_type = 0;
  std::string_view producer;  // Empty when the row names none.
  int32_t key_count = -1;     // The message count of the row key, -1 when it has none.
  std::span<FetchedMessage> messages;
  uint32_t next = 0;

  int64_t OffsetOf(size_t i) const {
    return first_offset + static_cast<int64_t>(i) + messages[i].offset_delta;
  }
};

// The scanner's decoder of one partition: message rows, and for a change-data topic whose
// consumer wants texts, the JSON of each change. A row that does not decode keeps EINVAL (a
// message row) or EIO (a change) as its result, and hands out nothing.
class FeedRowDecoder : public ScanRowDecoder {
 public:
  // `topic` gives the change-data maps, or null for a topic of plain messages.
  FeedRowDecoder(std::shared_ptr<const ConsumerTopic> topic, std::string stream, std::string name,
                 int32_t partition);

  int Decode(Table& table, Arena& arena, ScannedRow& row) override;
  // Just after the row: its offset plus its message count.
  std::string Successor(std::string_view key) override;

  static const FetchedRow* RowOf(const ScannedRow& row) {
    return static_cast<const FetchedRow*>(row.parsed);
  }

 private:
  const std::shared_ptr<const ConsumerTopic> topic_;
  const std::string stream_;
  const std::string name_;
  const int32_t partition_;
  // Where a row's document is decoded. The scanner decodes one row at a time, under its lock.
  Arena work_;
};

// The key just after a message row: its offset plus its message count, or the key and a zero byte
// for a key of another layout.
std::string QuorelGetNextKey(std::string_view key);

// The message row of a scanned row in the arena, without change-data decoding. EINVAL when it does
// not decode.
Result<FetchedRow*> DecodeFetchedRow(Inode& table, Arena& arena, const ScannedRow& row);

}  // namespace vorn::fs
