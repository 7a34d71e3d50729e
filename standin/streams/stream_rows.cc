/*
 * Splits message keys into their pieces, writes those pieces, and reads a topic's metadata rows.
 * Prefix, Offset and CountChars write the three parts that ParseMessageKey takes apart, so a
 * change of layout on one side must be matched on the other. Topic lookups go from key to tablet
 * to row to decoded document, and a missing tablet or row gives null, none or 0.
 */
#include "standin/streams/stream_rows.h"

#include <cstdio>

#include "base/arena.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_parser.h"

namespace vorn::standin {

bool Hex(std::string_view text, uint64_t* value) {
  uint64_t v = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    v = v << 4 | static_cast<uint64_t>(digit);
  }
  *value = v;
  return !text.empty();
}

std::optional<MessageKey> ParseMessageKey(std::string_view key) {
  // The 't' must stand at index 5 because the id takes three digits, so a partition above 0xfff,
  // which Prefix would print in four, does not parse.
  if (key.size() < 6 || key[0] != kLead || key[1] != 'p' || key[5] != 't') return std::nullopt;
  const size_t colon = key.find(':', 6);
  if (colon == std::string_view::npos) return std::nullopt;
  // For topic "ab" the colon is at 8, the uniquifier at 9 to 16 and the offset at 17, so the key
  // needs at least 33 characters.
  const size_t offset_at = colon + 1 + kUniqDigits;
  if (key.size() < offset_at + kOffsetDigits) return std::nullopt;
  uint64_t offset = 0;
  if (!Hex(key.substr(offset_at, kOffsetDigits), &offset)) return std::nullopt;
  MessageKey parsed{.prefix = std::string(key.substr(0, offset_at)),
                    .offset = static_cast<int64_t>(offset)};
  const std::string_view chars = key.substr(offset_at + kOffsetDigits);
  // With fewer than two characters left the count stays unset, which is distinct from a count of
  // 0.
  if (chars.size() >= 2) {
    uint32_t count = 0;
    int shift = 0;
    // A pair of characters carries one byte, low half first, and a byte carries seven bits of the
    // count, lowest first, with its high bit set when more follow. "<:20" gives 0xac and 0x02, so
    // 44 + (2 << 7) = 300.
    for (size_t i = 0; i + 1 < chars.size() && shift < 32; i += 2, shift += 7) {
      const auto byte = static_cast<uint8_t>((chars[i] & 0xf) | (chars[i + 1] & 0xf) << 4);
      count |= static_cast<uint32_t>(byte & 0x7f) << shift;
      if (byte < 0x80) break;
    }
    parsed.count = count;
  }
  return parsed;
}

std::string Prefix(const std::string& topic, int32_t partition, int32_t uniq) {
  char head[16];
  std::snprintf(head, sizeof head, "%cp%03xt", kLead, static_cast<unsigned>(partition));
  char tail[16];
  // The cast keeps a negative uniquifier to eight digits: -1 becomes ffffffff.
  std::snprintf(tail, sizeof tail, ":%08x", static_cast<uint32_t>(uniq));
  return head + topic + tail;
}

std::string Offset(int64_t offset) {
  char digits[24];
  // Zero padding makes the byte order of keys follow that of nonnegative offsets: 26 becomes
  // 000000000000001a.
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(offset));
  return digits;
}

std::string CountChars(uint32_t count) {
  std::string chars;
  // The body runs once even for 0, which is written as "00".
  do {
    uint8_t byte = count & 0x7f;
    count >>= 7;
    if (count != 0) byte |= 0x80;
    chars.push_back(static_cast<char>('0' + (byte & 0xf)));
    chars.push_back(static_cast<char>('0' + (byte >> 4)));
  } while (count != 0);
  return chars;
}

// The newest block of a family.
const table::StoredBlock* Newest(const table::StoredRow& row, int32_t cfid) {
  const table::StoredBlock* found = nullptr;
  for (const table::StoredBlock& block : row.blocks) {
    if (block.cfid == cfid) found = &block;
  }
  return found;
}

// A topic's uniquifier and partitions from its metadata row.
std::optional<std::pair<int32_t, std::vector<int32_t>>> TopicOf(const table::TableRecord& table,
                                                                const std::string& topic) {
  table::StoredRow scratch;
  const table::StoredBlock* block = TopicMeta(table, topic, scratch);
  if (block == nullptr) return std::nullopt;
  return TopicOfMeta(block->bytes);
}

const table::StoredBlock* TopicMeta(const table::TableRecord& table, const std::string& topic,
                                    table::StoredRow& scratch) {
  const std::string key = std::string(1, kLead) + "T" + topic;
  const table::Tablet* tablet = table.TabletFor(key);
  if (tablet == nullptr) return nullptr;
  const table::StoredRow* row = tablet->rows.Find(key, scratch);
  return row != nullptr ? Newest(*row, kTopicMetaFamily) : nullptr;
}

std::optional<std::pair<int32_t, std::vector<int32_t>>> TopicOfMeta(std::string_view meta) {
  fs::Arena arena;
  const fs::Result<fs::Document*> document = fs::DecodeJsonDocFromBuffer(arena, meta);
  if (!document.ok()) return std::nullopt;
  const fs::DocValue* uniq = (*document)->getValue("v.topicUniq");
  const fs::DocValue* deleted = (*document)->getValue("v.isDeleted");
  const fs::DocValue* feeds = (*document)->getValue("v.feedIds");
  // A missing deletion mark counts as live, but a missing uniquifier means no topic.
  if (uniq == nullptr || (deleted != nullptr && deleted->BoolValue())) return std::nullopt;
  std::vector<int32_t> partitions;
  // Without a feed list the topic is still live, with no partitions.
  if (feeds != nullptr && feeds->IsArray()) {
    for (const fs::DocKeyValue* feed : feeds->GetDocument()->fields().live()) {
      partitions.push_back(static_cast<int32_t>(feed->value.INT64Value()));
    }
  }
  return std::pair(static_cast<int32_t>(uniq->INT64Value()), std::move(partitions));
}

int64_t TopicMadeAt(const table::TableRecord& table, const std::string& topic, int32_t uniq) {
  const std::string key = std::string(1, kLead) + "T" + topic;
  const table::Tablet* tablet = table.TabletFor(key);
  if (tablet == nullptr) return 0;
  table::StoredRow scratch;
  const table::StoredRow* row = tablet->rows.Find(key, scratch);
  if (row == nullptr) return 0;
  for (const table::StoredBlock& block : row->blocks) {  // Oldest first.
    if (block.cfid != kTopicMetaFamily) continue;
    fs::Arena arena;
    const fs::Result<fs::Document*> document = fs::DecodeJsonDocFromBuffer(arena, block.bytes);
    if (!document.ok()) continue;
    const fs::DocValue* held = (*document)->getValue("v.topicUniq");
    // Versions with uniquifiers 1, 1, 2 put at 100, 200, 300 give 100 for 1 and 300 for 2. The
    // deletion mark is not looked at.
    if (held != nullptr && held->INT64Value() == uniq) return block.put_time;
  }
  return 0;
}

}  // namespace vorn::standin
