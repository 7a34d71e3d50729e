// The requests that change one row: increment, append, check-and-put and the two update-and-gets.
// Counters are 8 bytes, least significant first; a cell that was never written counts as 0, or as
// no bytes. Each change is stored as a new block of the families it touches, which reads merge.
// A condition given as bytes behind the rows is a filter, which the row as it stands must pass.

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "base/status_codes.h"
#include "base/xor_crc32.h"
#include "proto/dbfilters.pb.h"
#include "proto/dbserver.pb.h"
#include "proto/security.pb.h"
#include "rowfmt/byte_writer.h"
#include "rowfmt/cell/parsed_row.h"
#include "rowfmt/rowcol_encoder.h"
#include "standin/table/procedures/procedures.h"
#include "standin/table/row_filter.h"
#include "standin/table/row_reader.h"
#include "standin/table/superseded_blocks.h"

namespace vorn::standin::table {
namespace {

inline constexpr size_t kCounterBytes = 8;

// The condition statuses of the two update-and-gets: the rows of a binary one were applied, the
// condition of a document one failed.
inline constexpr int32_t kBinaryApplied = 1;
inline constexpr int32_t kDocumentFailed = 1;

// The checks that every request on one row makes first.
Status CheckRow(const TableRecord& table, const Tablet& tablet, const std::string& key) {
  if (table.attr.bulkload()) return Status(EOPNOTSUPP);
  if (!tablet.Holds(key)) return Status(ERANGE);
  return Status::Ok();
}

bool KnownFamily(const TableRecord& table, int32_t cfid) {
  return cfid > 0 && cfid < table.next_family_id;
}

// The newest value of one cell, if it has one. The constraint of the read and the decoding's work
// area are the thread's, kept from call to call.
Result<std::optional<std::string>> CellValue(const TableRecord& table, const Tablet& tablet,
                                             const std::string& key, int32_t cfid,
                                             const std::string& column) {
  StoredRow merged;
  const StoredRow* row = tablet.rows.Find(key, merged);
  if (row == nullptr) return std::optional<std::string>();
  thread_local fs::RowConstraint wanted;
  if (wanted.qualifiers_size() == 0) wanted.add_qualifiers()->add_columns();
  fs::Qualifier& qualifier = *wanted.mutable_qualifiers(0);
  qualifier.set_cfid(cfid);
  *qualifier.mutable_columns(0) = column;
  VORN_ASSIGN(const std::vector<FamilyBlock> families, ReadRow(table, key, *row, wanted));
  thread_local fs::ParsedRow parsed;
  for (const FamilyBlock& family : families) {
    parsed.Clear(family.bytes.data());
    if (fs::RowColDecoder(fs::RowColToParsedRow).Decode(family.bytes, &parsed) != 0) {
      return Status(EINVAL);
    }
    size_t first = 0;
    for (const fs::ParsedRow::Column& found : parsed.columns) {
      const std::string_view name(parsed.base + found.qualifier_offset, found.qualifier_length);
      if (name == column && found.num_values > 0 && first < parsed.values.size() &&
          !parsed.values[first].is_delete) {
        const fs::ParsedRow::Value& value = parsed.values[first];
        return std::optional<std::string>(std::string(parsed.base + value.offset, value.length));
      }
      first += found.num_values;
    }
  }
  return std::optional<std::string>();
}

// New values of cells of one family, stored as one block.
using Cells = std::map<std::string, std::string>;

Status StoreCells(Tablet& tablet, const std::string& key, int32_t cfid, const Cells& cells,
                  int64_t time) {
  std::string block;
  fs::RowColEncoder encoder(fs::AppendBytes(&block));
  for (const auto& [column, value] : cells) {
    if (encoder.PutColumn(column) != 0 || encoder.PutValue(time, true) != 0 ||
        encoder.PutBinary(value) != 0) {
      return Status(EINVAL);
    }
  }
  tablet.rows.Own(key).blocks.push_back({cfid, std::move(block), time});
  return Status::Ok();
}

int64_t ReadCounter(const std::string& bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < kCounterBytes; ++i) {
    value |= uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
  }
  return static_cast<int64_t>(value);
}

std::string CounterBytes(int64_t counter) {
  std::string bytes(kCounterBytes, '\0');
  const auto value = static_cast<uint64_t>(counter);
  for (size_t i = 0; i < kCounterBytes; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

size_t CellCount(const fs::RowConstraint& constraint) {
  size_t count = 0;
  for (const fs::Qualifier& family : constraint.qualifiers()) count += family.columns_size();
  return count;
}

// Calls `change(cfid, column, index)` for each cell that the constraint names, in order, and
// stores what it gives back, family by family. Its result is the cell's status.
template <typename Change>
Status ChangeCells(TableRecord& table, Tablet& tablet, const std::string& key,
                   const fs::RowConstraint& constraint, int64_t time, Change change) {
  for (const fs::Qualifier& family : constraint.qualifiers()) {
    if (!KnownFamily(table, family.cfid())) return Status(EINVAL);
  }
  size_t index = 0;
  for (const fs::Qualifier& family : constraint.qualifiers()) {
    Cells changed;
    for (const std::string& column : family.columns()) {
      VORN_ASSIGN(const std::optional<std::string> old,
                  CellValue(table, tablet, key, family.cfid(), column));
      std::optional<std::string> now = change(old, index++);
      if (now) changed[column] = *std::move(now);
    }
    if (!changed.empty()) {
      VORN_TRY(StoreCells(tablet, key, family.cfid(), changed, time));
      std::set<std::string, std::less<>> columns;
      for (const auto& [column, value] : changed) columns.insert(column);
      DropSupersededBlocks(tablet.rows.Own(key), family.cfid(), columns);
    }
  }
  return Status::Ok();
}

// Changes the cells of one row of a binary table that the request names, each by `change`, which
// has one input for each cell. The reply gets the time of the change, and whether the schema has.
template <typename Request, typename Reply, typename Change>
Status ChangeRowCells(Context& context, const Request& request, int inputs, Reply* reply,
                      Change change) {
  return context.WithTablet(request.tablet(), [&](TableRecord& table, Tablet& tablet) {
    VORN_TRY(CheckRow(table, tablet, request.key()));
    if (table.attr.isjson()) return Status(EINVAL);
    if (CellCount(request.constraint()) != size_t(inputs)) return Status(EINVAL);
    if (request.schemavn() < table.schema_version) reply->set_schemachanged(true);
    const int64_t time = table.NextPutTime();
    reply->set_timestamp(time);
    return ChangeCells(table, tablet, request.key(), request.constraint(), time, change);
  });
}

Status Increment(Context& context, const fs::IncrementRequest& request,
                 fs::IncrementResponse* reply) {
  return ChangeRowCells(
      context, request, request.deltas_size(), reply,
      [&](const std::optional<std::string>& old, size_t index) -> std::optional<std::string> {
        fs::IncrementResponse::Cell* cell = reply->add_cells();
        if (old && old->size() != kCounterBytes) {
          cell->set_status(EINVAL);
          return std::nullopt;
        }
        const int64_t value = (old ? ReadCounter(*old) : 0) + request.deltas(int(index));
        cell->set_status(0);
        cell->set_newvalue(value);
        return CounterBytes(value);
      });
}

Status Append(Context& context, const fs::AppendRequest& request, fs::AppendResponse* reply) {
  return ChangeRowCells(context, request, request.values_size(), reply,
                        [&](const std::optional<std::string>& old, size_t index) {
                          std::string value = old.value_or("") + request.values(int(index));
                          if (request.needresult()) reply->add_newvalues(value);
                          return std::optional<std::string>(std::move(value));
                        });
}

// The condition of a check-and-put: with a family, the cell that the family and the qualifier
// name holds exactly the value, or without a value does not exist.
Result<bool> CheckHolds(const TableRecord& table, const Tablet& tablet,
                        const fs::CheckAndPutRequest& request) {
  if (!request.has_familyid()) return true;
  if (!KnownFamily(table, request.familyid())) return Status(EINVAL);
  VORN_ASSIGN(const std::optional<std::string> current,
              CellValue(table, tablet, request.key(), request.familyid(), request.qualifier()));
  if (!request.has_value()) return !current.has_value();
  return current.has_value() && *current == request.value();
}

Status CheckAndPut(Context& context, const fs::CheckAndPutRequest& request,
                   fs::CheckAndPutResponse* reply) {
  return context.WithTablet(request.tablet(), [&](TableRecord& table, Tablet& tablet) {
    VORN_TRY(CheckRow(table, tablet, request.key()));
    if (request.schemavn() < table.schema_version) reply->set_schemachanged(true);
    const std::string& data = request.putdata();
    if (fs::XorCrc32::Compute(request.key() + data) != request.crc()) return Status(EINVAL);
    uint64_t length = 0;
    for (const fs::FamilyValueIndex& family : request.families()) {
      if (!KnownFamily(table, family.cfid())) return Status(EINVAL);
      length += family.cflen();
    }
    if (length != data.size()) return Status(EINVAL);

    VORN_ASSIGN(const bool holds, CheckHolds(table, tablet, request));
    reply->set_putexecuted(holds);
    if (!holds) return Status::Ok();
    if (request.isdelete()) {
      DeleteRow(table, tablet, request.key(), 0);
      return Status::Ok();
    }
    const int64_t time = table.NextPutTime();
    size_t offset = 0;
    for (const fs::FamilyValueIndex& family : request.families()) {
      tablet.rows.Own(request.key())
          .blocks.push_back({family.cfid(), data.substr(offset, family.cflen()), time});
      offset += family.cflen();
    }
    return Status::Ok();
  });
}

}  // namespace

namespace {

// The families of the row as `constraint` reads them, for the reply.
void DescribeRow(const TableRecord& table, const Tablet& tablet, const std::string& key,
                 const fs::RowConstraint& constraint, fs::UpdateAndGetResponse::Row* out) {
  StoredRow merged;
  const StoredRow* row = tablet.rows.Find(key, merged);
  if (row == nullptr) return;
  const Result<std::vector<FamilyBlock>> families = ReadRow(table, key, *row, constraint);
  if (!families.ok()) return;
  for (const FamilyBlock& family : *families) {
    fs::FamilyValueIndex* index = out->add_familyvalues();
    index->set_cfid(family.cfid);
    index->set_cflen(family.bytes.size());
  }
}

// Whether the checked cells of a binary row exist as the entry asks: all of them, or with
// `checkabsent` none.
Result<bool> ColumnsHold(const TableRecord& table, const Tablet& tablet, const std::string& key,
                         const fs::UpdateAndGetRequest::RowWithCondition& entry) {
  for (const fs::Qualifier& family : entry.checkconstraint().qualifiers()) {
    for (const std::string& column : family.columns()) {
      VORN_ASSIGN(const std::optional<std::string> value,
                  CellValue(table, tablet, key, family.cfid(), column));
      if (value.has_value() == entry.checkabsent()) return false;
    }
  }
  return true;
}

// Whether the row passes the filter that a condition carries as bytes; no bytes, no condition.
Result<bool> FilterHolds(const TableRecord& table, const Tablet& tablet, const std::string& key,
                         std::string_view condition) {
  if (condition.empty()) return true;
  fs::FilterMsg message;
  if (!message.ParseFromArray(condition.data(), int(condition.size()))) return Status(EINVAL);
  VORN_ASSIGN(RowFilter filter, RowFilter::Decode(message));
  StoredRow merged;
  return RowPasses(table, key, tablet.rows.Find(key, merged), filter);
}

// The key of a binary entry's rows, each checked against its descriptor and the tablet first, so
// that a refused entry changes nothing. Its status otherwise: EINVAL or ERANGE.
Result<std::string> CheckedKey(const Tablet& tablet,
                               const fs::UpdateAndGetRequest::RowWithCondition& entry,
                               std::string_view rows) {
  std::string key;
  size_t offset = 0;
  for (const fs::CompressedRow& row : entry.compressedrows()) {
    const std::string_view block = rows.substr(offset, row.rowlen());
    offset += row.rowlen();
    if (row.keylen() > row.rowlen() || fs::XorCrc32::Compute(block) != row.crc()) {
      return Status(EINVAL);
    }
    const std::string row_key(block.substr(0, row.keylen()));
    if (!tablet.Holds(row_key)) return Status(ERANGE);
    if (key.empty()) key = row_key;
  }
  return key;
}

// One entry of a binary update-and-get: its rows, of one key, then its condition's bytes. Its
// condition status is 1 when the rows were applied.
void UpdateBinaryRow(TableRecord& table, Tablet& tablet,
                     const fs::UpdateAndGetRequest::RowWithCondition& entry, std::string_view bytes,
                     fs::UpdateAndGetResponse::Row* out) {
  const std::string_view rows = bytes.substr(0, bytes.size() - entry.conditionlen());
  const Result<std::string> key = CheckedKey(tablet, entry, rows);
  Result<bool> holds = key.status();
  if (key.ok()) holds = ColumnsHold(table, tablet, *key, entry);
  if (holds.ok() && *holds) holds = FilterHolds(table, tablet, *key, bytes.substr(rows.size()));
  if (!holds.ok()) {
    out->set_updatestatus(holds.status().code());
    return;
  }
  out->set_conditionstatus(*holds ? kBinaryApplied : 0);
  out->set_updatestatus(0);
  if (*holds) {
    size_t offset = 0;
    for (const fs::CompressedRow& row : entry.compressedrows()) {
      const int stored = StoreRow(table, tablet, row, rows.substr(offset, row.rowlen()));
      if (stored != 0 && out->updatestatus() == 0) out->set_updatestatus(stored);
      offset += row.rowlen();
    }
  }
  DescribeRow(table, tablet, *key, entry.checkconstraint(), out);
}

// The one entry of a document update-and-get: the key, the families' values and the condition's
// bytes, under one checksum. A whole document replaces the row; a mutation joins its versions.
void UpdateDocument(TableRecord& table, Tablet& tablet,
                    const fs::UpdateAndGetRequest::RowWithCondition& entry, std::string_view bytes,
                    const Credentials& who, fs::UpdateAndGetResponse::Row* out) {
  if (entry.compressedrows_size() != 1) {
    out->set_updatestatus(EINVAL);
    return;
  }
  const fs::CompressedRow& row = entry.compressedrows(0);
  uint64_t length = uint64_t{row.keylen()} + entry.conditionlen();
  for (const fs::FamilyValueIndex& family : row.cfindex()) {
    if (!KnownFamily(table, family.cfid())) length = UINT64_MAX;
    if (length != UINT64_MAX) length += family.cflen();
  }
  if (length != bytes.size() || row.rowlen() != bytes.size() ||
      fs::XorCrc32::Compute(bytes) != row.crc()) {
    out->set_updatestatus(EINVAL);
    return;
  }
  const std::string key(bytes.substr(0, row.keylen()));
  if (!tablet.Holds(key)) {
    out->set_updatestatus(ERANGE);
    return;
  }
  if (!MayUseFamilies(table, row.cfindex(), WrittenFamily, fs::FamilyWriteData, who)) {
    out->set_updatestatus(EACCES);
    return;
  }
  const Result<bool> holds =
      FilterHolds(table, tablet, key, bytes.substr(bytes.size() - entry.conditionlen()));
  if (!holds.ok()) {
    out->set_updatestatus(holds.status().code());
    return;
  }
  out->set_conditionstatus(*holds ? 0 : kDocumentFailed);
  out->set_updatestatus(0);
  if (!*holds) {
    DescribeRow(table, tablet, key, entry.readconstraint(), out);
    return;
  }
  if (row.isdelete() || !entry.ismutation()) tablet.rows.Erase(key);
  if (!row.isdelete()) {
    const int64_t time = table.NextPutTime();
    size_t offset = row.keylen();
    for (const fs::FamilyValueIndex& family : row.cfindex()) {
      tablet.rows.Own(key).blocks.push_back(
          {family.cfid(), std::string(bytes.substr(offset, family.cflen())), time});
      offset += family.cflen();
    }
  }
  DescribeRow(table, tablet, key, entry.readconstraint(), out);
}

// The payload holds, for each entry in order, its rows and then its condition's bytes. The length
// of a document's row counts its condition too.
Result<std::vector<std::string_view>> SplitEntries(const fs::UpdateAndGetRequest& request,
                                                   std::string_view plain, bool document) {
  std::vector<std::string_view> entries;
  uint64_t offset = 0;
  for (const fs::UpdateAndGetRequest::RowWithCondition& entry : request.rows()) {
    uint64_t length = document ? 0 : entry.conditionlen();
    for (const fs::CompressedRow& row : entry.compressedrows()) length += row.rowlen();
    if (offset + length > plain.size()) return Status(EINVAL);
    entries.push_back(plain.substr(offset, length));
    offset += length;
  }
  if (offset != plain.size()) return Status(EINVAL);
  return entries;
}

template <bool kDocument>
Status UpdateAndGet(Context& context, const fs::UpdateAndGetRequest& request,
                    fs::UpdateAndGetResponse* reply) {
  VORN_ASSIGN(
      const std::string plain,
      PlainPayload(context, request.has_putencryptkey() ? &request.putencryptkey() : nullptr,
                   request.putencryptlen()));
  VORN_ASSIGN(const std::vector<std::string_view> entries, SplitEntries(request, plain, kDocument));
  return context.WithTablet(request.tablet(), [&](TableRecord& table, Tablet& tablet) {
    if (table.attr.bulkload()) return Status(EOPNOTSUPP);
    if (table.attr.isjson() != kDocument) return Status(EINVAL);
    if (!request.has_putencryptkey() && IsProtected(context, table)) {
      return Status(fs::kErrPlainTextRefused);
    }
    if (request.schemaversion() < table.schema_version) reply->set_updateschema(true);
    for (int i = 0; i < request.rows_size(); ++i) {
      if constexpr (kDocument) {
        UpdateDocument(table, tablet, request.rows(i), entries[i], context.who, reply->add_rows());
      } else {
        UpdateBinaryRow(table, tablet, request.rows(i), entries[i], reply->add_rows());
      }
    }
    return Status::Ok();
  });
}

}  // namespace

void AddRowUpdateProcedures(Procedures& procedures) {
  procedures.Add(fs::IncrementProc, Kind::kAtMaster, Increment);
  procedures.Add(fs::AppendProc, Kind::kAtMaster, Append);
  procedures.Add(fs::CheckAndPutProc, Kind::kAtMaster, CheckAndPut);
  procedures.Add(fs::UpdateAndGetProc, Kind::kAtMaster, UpdateAndGet<false>);
  procedures.Add(fs::JsonUpdateAndGetProc, Kind::kAtMaster, UpdateAndGet<true>);
}

}  // namespace vorn::standin::table
