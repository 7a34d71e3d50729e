#pragma once

// Rows that tests put straight into a stream's table, beside what the producer writes: message
// rows with the offset deltas that a compacted partition's rows carry, change-data records of a
// table's change log, and a stream's container marked as one of a snapshot. A row that is no
// message row at all is TableService::PutRow at a message key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {
class RawChangeData;
}  // namespace vorn::fs

namespace vorn::standin {

class Catalog;
class TableService;

// One message of a planted row. A compacted partition's rows keep only some of their messages; the
// offset of message i is the row's first offset plus i plus its delta ("e").
struct PlantedMessage {
  std::string value;
  std::optional<std::string> key;
  int64_t offset_delta = 0;
};

// A message row at `first` of a partition, its document stamped `time`.
struct PlantedRow {
  std::string topic;
  int32_t partition = 0;
  int32_t uniq = 1;
  int64_t first = 0;
  std::vector<PlantedMessage> messages;
  int64_t time = 1000;
  // The key ends in the row's message count: the offsets it spans, the compacted ones included.
  bool count_in_key = true;
};

// Puts the row into the stream's table; a new row wakes the fetches that wait for one.
fs::Status PlantRow(TableService& tables, const fs::Fid& stream, const PlantedRow& row);

// The value of one change-data message: the length of the change's description and of the changed
// row's bytes, both as little-endian 32-bit numbers, then the two.
std::string ChangeRecordValue(const fs::RawChangeData& change, std::string_view row_bytes);

// Makes the container one of a snapshot (read-only) for the clients that look it up from now on.
// False when there is no such container.
bool MarkSnapshotContainer(Catalog& catalog, uint32_t cid);

}  // namespace vorn::standin
