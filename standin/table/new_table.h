#pragma once

#include <string>

#include "proto/dbserver.pb.h"
#include "standin/fileserver/file.h"
#include "standin/table/shared.h"

namespace vorn::standin::table {

// What a new table starts with.
struct TableStart {
  fs::TableAttr attr = {};
  fs::TableAces aces = {};
  std::string first_end = {};  // Of its first tablet; empty for all keys.
  uint32_t first_cid = 0;      // Where its first tablet lies.
};

// The record of a table that was just made as `file`: one tablet, and for a JSON table the family
// "default" at the root of its documents.
TableRecord NewTableRecord(Shared& shared, const fileserver::File& file, const Fid& parent,
                           const TableStart& start);

// A family as the table keeps it: with its id, and with its name in both places.
fs::ColumnFamilyAttr NewFamily(const fs::ColumnFamilyAttr& given, const std::string& name,
                               int32_t id);

}  // namespace vorn::standin::table
