#include "streams/support/stored_messages.h"

#include <gtest/gtest.h>

#include "base/arena.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_parser.h"
#include "standin/cluster.h"
#include "standin/streams/stream_rows.h"
#include "standin/table/shared.h"
#include "streams/core/message_row.h"
#include "streams/core/quorel_client.h"
#include "support/status_matchers.h"
#include "table/scan/scanner.h"

namespace vorn::test {

std::vector<StoredRow> StoredRows(standin::Cluster& cluster, fs::QuorelClient& client,
                                  const fs::Fid& stream, const std::string& path,
                                  const std::string& topic, int32_t partition, int32_t uniq) {
  std::vector<std::pair<std::string, std::string>> rows;  // Key, the messages family's bytes.
  const std::string prefix = standin::Prefix(topic, partition, uniq);
  EXPECT_OK(cluster.tables().shared().store.With(stream, [&](standin::table::TableRecord& t) {
    for (const auto& [start, tablet] : t.tablets) {
      for (auto row = tablet.rows.From(prefix); row.Valid(); row.Next()) {
        if (!row.key().starts_with(prefix)) break;
        const standin::table::StoredBlock* block =
            standin::Newest(row.row(), standin::kMessagesFamily);
        if (block != nullptr) rows.emplace_back(row.key(), block->bytes);
      }
    }
    return fs::Status::Ok();
  }));
  std::vector<StoredRow> stored;
  EXPECT_OK(client.WithStream(path, true, [&](fs::QuorelStreamInfo& info) {
    for (auto& [key, bytes] : rows) {
      std::string whole = key + bytes;
      int family = standin::kMessagesFamily;
      int length = static_cast<int>(bytes.size());
      const fs::ScannedRow scanned = {.key_len = key.size(),
                                      .value_len = bytes.size(),
                                      .bytes = whole.data(),
                                      .family_ids = &family,
                                      .family_lens = &length,
                                      .num_families = 1};
      fs::Arena arena;
      fs::MessageRow row;
      VORN_TRY(fs::DecodeScannedRow(info.inode(), arena, scanned, &row));
      StoredRow& out = stored.emplace_back(StoredRow{.first = row.first_offset});
      const fs::Result<fs::Document*> document = fs::DecodeJsonDocFromBuffer(arena, bytes);
      out.idempotent = document.ok() && (*document)->getValue("i") != nullptr &&
                       (*document)->getValue("s") != nullptr;
      if (const fs::DocValue* p = document.ok() ? (*document)->getValue("p") : nullptr) {
        out.producer = std::string(p->GetBytes());
      }
      for (size_t i = 0; i < row.messages.size(); ++i) {
        out.messages.push_back({.offset = row.OffsetOf(i),
                                .value = std::string(row.messages[i].value),
                                .timestamp = row.messages[i].timestamp});
      }
    }
    return fs::Status::Ok();
  }));
  return stored;
}

}  // namespace vorn::test
