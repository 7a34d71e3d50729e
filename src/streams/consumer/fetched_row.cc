#include "streams/consumer/fetched_row.h"

#include <algorithm>

#include "base/arena.h"
#include "rowfmt/doc/doc_value.h"
#include "streams/consumer/consumer_state.h"
#include "streams/core/cdc_record.h"
#include "streams/core/quorel_key_format.h"
#include "table/core/table.h"

namespace vorn::fs {
namespace {

// Views that a decoding left in its work area, which goes after the row, are copied into the arena
// that keeps the row; views into the row's own bytes stay as they are. Only a document whose body
// was stored compressed leaves bytes in the work area.
class Lasting {
 public:
  Lasting(Arena& arena, const ScannedRow& row)
      : arena_(arena), begin_(row.bytes), end_(row.bytes + row.key_len + row.value_len) {}

  std::string_view operator()(std::string_view bytes) const {
    if (bytes.empty() || (bytes.data() >= begin_ && bytes.data() + bytes.size() <= end_)) {
      return bytes;
    }
    return arena_.Copy(bytes);
  }

  void Settle(MessageRow& decoded) const {
    decoded.topic = (*this)(decoded.topic);
    for (MessageRow::Message& message : decoded.messages) {
      message.key = (*this)(message.key);
      message.value = (*this)(message.value);
      for (MessageRow::Header& header : message.headers) {
        header = {(*this)(header.key), (*this)(header.value)};
      }
    }
  }

 private:
  Arena& arena_;
  const char* const begin_;
  const char* const end_;
};

// The row as the arena keeps it: no part of it needs destroying. `decoded` is settled.
FetchedRow* Keep(Arena& arena, const Lasting& lasting, const MessageRow& decoded) {
  FetchedRow* row = arena.New<FetchedRow>();
  row->topic = decoded.topic;
  row->partition = decoded.partition;
  row->first_offset = decoded.first_offset;
  row->update_time = decoded.update_time;
  row->timestamp_type = decoded.timestamp_type;
  if (decoded.producer != nullptr && decoded.producer->HasBytes()) {
    row->producer = lasting(decoded.producer->GetBytes());
  }
  if (decoded.key_count) row->key_count = static_cast<int32_t>(*decoded.key_count);
  row->messages = arena.NewArray<FetchedMessage>(decoded.messages.size());
  for (size_t i = 0; i < decoded.messages.size(); ++i) {
    const MessageRow::Message& from = decoded.messages[i];
    std::span<MessageRow::Header> headers = arena.NewArray<MessageRow::Header>(from.headers.size());
    std::copy(from.headers.begin(), from.headers.end(), headers.begin());
    row->messages[i] = {.key = from.key,
                        .value = from.value,
                        .timestamp = from.timestamp,
                        .offset_delta = from.offset_delta,
                        .headers = headers};
  }
  return row;
}

}  // namespace

Result<FetchedRow*> DecodeFetchedRow(Inode& table, Arena& arena, const ScannedRow& row) {
  MessageRow decoded;
  VORN_TRY(DecodeScannedRow(table, arena, row, &decoded));
  return Keep(arena, Lasting(arena, row), decoded);
}

FeedRowDecoder::FeedRowDecoder(std::shared_ptr<const ConsumerTopic> topic, std::string stream,
                               std::string name, int32_t partition)
    : topic_(std::move(topic)),
      stream_(std::move(stream)),
      name_(std::move(name)),
      partition_(partition) {}

int FeedRowDecoder::Decode(Table& table, Arena& arena, ScannedRow& row) {
  row.parsed = nullptr;
  if (row.decoder_result != 0) return row.decoder_result;
  // The row's document is read here only: it is made in the decoder's work area, emptied after each
  // row, so that the buffer keeps the row's messages and not the document they were read from.
  struct Emptied {
    Arena& work;
    ~Emptied() { work.FreeMem(); }
  } emptied{work_};
  MessageRow decoded;
  if (const Status status = DecodeScannedRow(table.inode(), work_, row, &decoded); !status.ok()) {
    return EINVAL;
  }
  const Lasting lasting(arena, row);
  lasting.Settle(decoded);
  int result = 0;
  if (topic_ != nullptr) {
    // The texts of the changes are made in the buffer's arena, which keeps them.
    const Status changes =
        DecodeCDCRecord(arena, topic_->change_data_maps(),
                        {.stream = stream_, .topic = name_, .partition = partition_}, &decoded);
    result = changes.code();
  }
  row.parsed = Keep(arena, lasting, decoded);
  return result;
}

std::string FeedRowDecoder::Successor(std::string_view key) { return QuorelGetNextKey(key); }

std::string QuorelGetNextKey(std::string_view key) {
  const uint32_t count = std::max<uint32_t>(QuorelKeyFormat::DecodeMsgCount(key), 1);
  Result<std::string> next = QuorelKeyFormat::GetNextMsgKey(key, count);
  if (next.ok()) return *std::move(next);
  return std::string(key) + std::string(1, '\0');
}

}  // namespace vorn::fs
