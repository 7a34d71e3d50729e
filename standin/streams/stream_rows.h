#pragma once

// The rows of a stream's table as the stand-in reads them, with code of its own: message keys and
// their pieces, and a topic's metadata.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/table/table_store.h"

namespace vorn::standin {

inline constexpr char kLead = '\x03';
inline constexpr int32_t kMessagesFamily = 1;
inline constexpr int32_t kTopicMetaFamily = 2;  // As a stream's creation numbers it.
inline constexpr size_t kOffsetDigits = 16;
inline constexpr size_t kUniqDigits = 8;

// ---- Keys ----

struct MessageKey {
  std::string prefix;  // Through the uniquifier.
  int64_t offset = 0;
  std::optional<uint32_t> count;  // From the count characters after the offset.
};

// Lowercase hexadecimal; false for an empty text or another character.
bool Hex(std::string_view text, uint64_t* value);
std::optional<MessageKey> ParseMessageKey(std::string_view key);
// The partition's sequence prefix: lead, 'p', the id in three digits, 't', topic, ':', uniquifier.
std::string Prefix(const std::string& topic, int32_t partition, int32_t uniq);
std::string Offset(int64_t offset);
std::string CountChars(uint32_t count);

// ---- Rows ----

// The newest block of a family.
const table::StoredBlock* Newest(const table::StoredRow& row, int32_t cfid);

// A live topic's uniquifier and partitions from its metadata row; none when it is missing or
// marked deleted.
std::optional<std::pair<int32_t, std::vector<int32_t>>> TopicOf(const table::TableRecord& table,
                                                                const std::string& topic);
// The newest version of a topic's metadata row, or null; and what TopicOf reads from it. The row
// may be built in `scratch`.
const table::StoredBlock* TopicMeta(const table::TableRecord& table, const std::string& topic,
                                    table::StoredRow& scratch);
std::optional<std::pair<int32_t, std::vector<int32_t>>> TopicOfMeta(std::string_view meta);
// The put time at which the topic was made with this uniquifier: that of the oldest version of its
// metadata row that holds it; 0 when none does.
int64_t TopicMadeAt(const table::TableRecord& table, const std::string& topic, int32_t uniq);

}  // namespace vorn::standin
