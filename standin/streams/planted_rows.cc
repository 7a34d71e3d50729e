/*
 * Writes message rows directly into a stream's table, with offsets and times chosen by the caller,
 * so no producer sequence or next offset is consulted. PlantRow builds the key, then the document
 * in an arena, and adds the serialized bytes as a block under the store's lock. The other
 * functions frame a change-data value and mark a container record as a snapshot's.
 */
#include "standin/streams/planted_rows.h"

#include <cerrno>

#include "base/arena.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_writer.h"
#include "standin/catalog.h"
#include "standin/streams/stream_rows.h"
#include "standin/table/shared.h"
#include "standin/table/table_service.h"

namespace vorn::standin {
namespace {

// Lowest byte first: 258 becomes 02 01 00 00. Bits above the low 32 are dropped.
std::string LittleEndian32(size_t n) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(n >> (8 * i));
  return bytes;
}

// A snapshot id that no real snapshot has.
constexpr uint32_t kMarkedSnapshot = 0xffffffffu;

}  // namespace

fs::Status PlantRow(TableService& tables, const fs::Fid& stream, const PlantedRow& row) {
  std::string key = Prefix(row.topic, row.partition, row.uniq) + Offset(row.first);
  if (row.count_in_key) {
    // The last message's position plus its delta, plus one. Three messages whose last has delta 2
    // end at first + 2 + 2, so they span 5 offsets.
    const int64_t spanned = row.messages.empty() ? 0
                                                 : static_cast<int64_t>(row.messages.size()) +
                                                       row.messages.back().offset_delta;
    key += CountChars(static_cast<uint32_t>(spanned));
  }
  fs::Arena arena;
  fs::Document* document = fs::Document::NewRoot(arena);
  // The document keeps views of its paths and values, so they live in the arena.
  const auto kept = [&arena](const std::string& text) { return arena.Copy(text); };
  for (size_t m = 0; m < row.messages.size(); ++m) {
    const PlantedMessage& message = row.messages[m];
    const std::string path = "m[" + std::to_string(m) + "]";
    VORN_TRY(document->setBinary(kept(path + ".v"), kept(message.value)));
    if (message.key) VORN_TRY(document->setBinary(kept(path + ".k"), kept(*message.key)));
    VORN_TRY(document->set(kept(path + ".d"), int64_t{0}));
    if (message.offset_delta != 0) {
      VORN_TRY(document->set(kept(path + ".e"), message.offset_delta));
    }
  }
  // Counts the messages present, not the offsets spanned: 3 in a row whose key says 5.
  VORN_TRY(document->set("c", static_cast<int64_t>(row.messages.size())));
  document->root_times().row_time = {.time = row.time};
  VORN_ASSIGN(const std::string_view bytes, fs::SerializeToArena(*document, arena));
  return tables.shared().store.With(stream, [&](table::TableRecord& table) {
    table::Tablet* tablet = table.TabletFor(key);
    if (tablet == nullptr) return fs::Status(ERANGE);
    // The bytes are copied because the arena goes away with this call. A row already at the key
    // gets a further block.
    tablet->rows.Own(key).blocks.push_back({.cfid = kMessagesFamily,
                                            .bytes = std::string(bytes),
                                            .put_time = table.NextPutTime(),
                                            .own_time = row.time});
    return fs::Status::Ok();
  });
}

std::string ChangeRecordValue(const fs::RawChangeData& change, std::string_view row_bytes) {
  const std::string described = change.SerializeAsString();
  // A description of 5 bytes and a row of 3 give 05 00 00 00 03 00 00 00 and then the 8 bytes, 16
  // in all.
  return LittleEndian32(described.size()) + LittleEndian32(row_bytes.size()) + described +
         std::string(row_bytes);
}

bool MarkSnapshotContainer(Catalog& catalog, uint32_t cid) {
  return catalog.containers.Update(cid, [cid](ContainerRecord& container) {
    container.snapshot_id = kMarkedSnapshot;
    container.read_write_cid = cid;
  });
}

}  // namespace vorn::standin
