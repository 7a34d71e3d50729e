#include "standin/table/row_reader.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/arena.h"
#include "rowfmt/byte_writer.h"
#include "rowfmt/cell/parsed_row.h"
#include "rowfmt/cell/rowcol_parser.h"
#include "rowfmt/doc/document_writer.h"
#include "rowfmt/doc/time_descriptor.h"
#include "rowfmt/reduce/binary_reducer.h"
#include "rowfmt/reduce/json_reducer.h"
#include "rowfmt/reduce/reduce_emitter.h"
#include "rowfmt/rowcol_encoder.h"
#include "standin/table/row_filter.h"

namespace vorn::standin::table {

bool MergeOneVersion(const fs::ReducerInput& input, int32_t max_versions, std::string* out) {
  using State = fs::RowColParseCtx::State;
  fs::RowColParseCtx ctx{.reader = fs::ByteReader(input.bytes)};
  if (input.time.is_set) ctx.defaults = input.time;
  ctx.defaults.input_rank = 0;
  const size_t start = out->size();
  const auto decline = [&] {
    out->resize(start);
    return false;
  };
  fs::ReduceEmitterV2 emitter(fs::AppendBytes(out), {});
  bool in_column = false;
  int32_t counted = 0;
  for (;;) {
    int parsed = 0;
    do {
      parsed = fs::RowColParseNext(ctx);
    } while (parsed == 0 && ctx.state == State::kVersionBase);
    if (parsed != 0 || !ctx.reader.ok()) return decline();
    if (ctx.state == State::kEnd) break;
    if (ctx.state == State::kColumn) {
      if (in_column) emitter.EndColumn();
      emitter.BeginColumn(ctx.qualifier);
      in_column = true;
      counted = 0;
      continue;
    }
    if (ctx.state != State::kValue) return decline();
    const fs::CellEntry& entry = ctx.entry;
    // Before the first column only the row's marker: a delete anywhere is the merge's to weigh.
    if (fs::IsDelete(entry.kind) || (entry.kind == fs::CellKind::kRowMarker) == in_column) {
      return decline();
    }
    if (!in_column) continue;
    // As the merge's limits have it without a time range: versions of negative or the latest
    // time are neither counted nor written.
    const int64_t time = entry.time.cell_time;
    if (time < 0 || time == INT64_MAX || counted >= max_versions) continue;
    ++counted;
    emitter.Add(entry);
  }
  if (in_column) emitter.EndColumn();
  emitter.EndRow();
  return true;
}

namespace {

// The family of a document table that holds the document's id.
constexpr int32_t kDefaultFamily = 1;
constexpr std::string_view kIdField = "_id";

const fs::Qualifier* Wanted(const fs::RowConstraint& constraint, int32_t cfid) {
  for (const fs::Qualifier& qualifier : constraint.qualifiers()) {
    if (qualifier.cfid() == cfid) return &qualifier;
  }
  return nullptr;
}

// Appends the merge to `out`, which on failure may hold part of it. A family put once and read
// whole, as most reads of most rows are, is written from its one version without the merge.
fs::Status MergeCells(std::span<const fs::ReducerInput> inputs, const fs::RowConstraint& constraint,
                      const fs::Qualifier* qualifier, std::string* out) {
  const bool whole = (qualifier == nullptr || qualifier->columns().empty()) &&
                     !constraint.has_minstamp() && !constraint.has_maxstamp() &&
                     !constraint.getdeletes();
  if (whole && inputs.size() == 1 &&
      MergeOneVersion(inputs.front(), constraint.maxversions(), out)) {
    return fs::Status::Ok();
  }
  fs::BinaryReduceOptions options;
  options.max_versions = constraint.maxversions();
  if (constraint.has_minstamp()) options.min_cell_time = constraint.minstamp();
  if (constraint.has_maxstamp()) options.max_cell_time = constraint.maxstamp();
  options.keep_deletes = constraint.getdeletes();
  if (qualifier != nullptr) {
    for (const std::string& column : qualifier->columns()) options.columns.push_back(column);
    std::ranges::sort(options.columns);
  }
  if (fs::BinaryRowColReducerV2(std::move(options)).Reduce(inputs, nullptr, fs::AppendBytes(out)) <
      0) {
    return fs::Status(EINVAL);
  }
  return fs::Status::Ok();
}

// Whether a stored document says that it holds a delete marker, which a read leaves out unless it
// asks for deletes. Bytes that are no document are left for the client to refuse.
bool HasDeletes(std::string_view document) {
  if (document.empty()) return false;
  const auto first = static_cast<uint8_t>(document.front());
  return (first & fs::RootTimeDescriptor::kReserved) == 0 &&
         (first & fs::RootTimeDescriptor::kHasDeletes) != 0;
}

// A single version without a projection or delete markers is returned as it was put, which may
// be compressed by the client.
fs::Result<std::string> MergeDocuments(std::span<const fs::ReducerInput> inputs,
                                       std::vector<fs::ProjectedPath> projection,
                                       const fs::RowConstraint& constraint) {
  if (inputs.size() == 1 && projection.empty() &&
      (constraint.getdeletes() || !HasDeletes(inputs.front().bytes))) {
    return std::string(inputs.front().bytes);
  }
  fs::Arena arena;
  fs::JsonRCRV2 reducer({.keep_deletes = constraint.getdeletes(),
                         .projection = std::move(projection),
                         .positional_arrays = true});
  const fs::Result<fs::Document*> document = reducer.ReduceJson(arena, inputs);
  if (!document.ok()) return fs::Status(EINVAL);
  std::string merged;
  if (*document == nullptr) return merged;
  fs::ByteWriter writer(fs::AppendBytes(&merged));
  if (!fs::RowColSerialize(**document, writer).ok()) return fs::Status(EINVAL);
  return merged;
}

// The field paths of a document family that a read projects on; none for the whole family.
std::vector<fs::ProjectedPath> Projection(const fs::RowConstraint& constraint,
                                          const fs::Qualifier* qualifier) {
  std::vector<fs::ProjectedPath> paths;
  if (constraint.idonlyprojection()) {
    paths.push_back({kIdField});
  } else if (qualifier != nullptr) {
    for (const std::string& path : qualifier->columns()) paths.push_back({path});
  }
  return paths;
}

// The rows whose merged families a row keeps: those of a stream other than its message rows,
// which a consumer reads once. A stream's topic metadata, cursors and assignments are small and
// read again and again.
bool KeepsMerged(const TableRecord& table, std::string_view key) {
  constexpr std::string_view kMessageRows = "\x03p";
  return table.attr.isstream() && !key.starts_with(kMessageRows);
}

// The family's merge for the projection, kept in the row until it changes.
fs::Result<std::string> MergeKeptDocuments(const StoredRow& row, int32_t cfid,
                                           std::span<const fs::ReducerInput> inputs,
                                           std::vector<fs::ProjectedPath> projection,
                                           const fs::RowConstraint& constraint) {
  std::string key(reinterpret_cast<const char*>(&cfid), sizeof cfid);
  key += constraint.getdeletes() ? '1' : '0';
  for (const fs::ProjectedPath& path : projection) {
    key += std::to_string(path.path.size()) + ':';
    key += path.path;
  }
  const int64_t newest = row.blocks.empty() ? 0 : row.blocks.back().put_time;
  const auto kept = row.merged.find(key);
  if (kept != row.merged.end() && kept->second.blocks == row.blocks.size() &&
      kept->second.newest_put == newest) {
    return kept->second.bytes;
  }
  VORN_ASSIGN(std::string merged, MergeDocuments(inputs, std::move(projection), constraint));
  row.merged[std::move(key)] = {.blocks = row.blocks.size(), .newest_put = newest, .bytes = merged};
  return merged;
}

bool IsDelete(const fs::ParsedRow::Value& cell) { return cell.is_delete || cell.is_delete_exact; }

// The cells of the binary families of a row, as filters see them, and where each came from.
struct Cells {
  std::vector<fs::ParsedRow> families;  // Parallel to the blocks.
  std::vector<FilterCell> cells;
};

fs::Status ParseCells(const std::vector<FamilyBlock>& blocks, Cells* out) {
  out->families.resize(blocks.size());
  for (size_t f = 0; f < blocks.size(); ++f) {
    fs::ParsedRow& parsed = out->families[f];
    parsed.Clear(blocks[f].bytes.data());
    if (fs::RowColDecoder(fs::RowColToParsedRow).Decode(blocks[f].bytes, &parsed) != 0) {
      return fs::Status(EINVAL);
    }
    size_t value = 0;
    for (const fs::ParsedRow::Column& column : parsed.columns) {
      const std::string_view qualifier(parsed.base + column.qualifier_offset,
                                       column.qualifier_length);
      for (int32_t i = 0; i < column.num_values; ++i, ++value) {
        const fs::ParsedRow::Value& cell = parsed.values[value];
        if (IsDelete(cell)) continue;
        out->cells.push_back({qualifier, {parsed.base + cell.offset, size_t(cell.length)}});
      }
    }
  }
  return fs::Status::Ok();
}

std::string LengthAsValue(size_t length) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[3 - i] = static_cast<char>(length >> (8 * i));
  return bytes;
}

// Writes one family anew with the cells that the verdicts keep, from `next` on. Deletes stay.
fs::Result<std::string> Rewrite(const fs::ParsedRow& parsed, std::span<const CellVerdict> verdicts,
                                size_t& next) {
  std::string deletes;
  std::string columns;
  fs::RowColEncoder encoder(fs::AppendBytes(&columns));
  size_t value = 0;
  for (const fs::ParsedRow::Column& column : parsed.columns) {
    const std::span<const fs::ParsedRow::Value> cells(parsed.values.data() + value,
                                                      size_t(column.num_values));
    value += cells.size();
    std::vector<std::pair<const fs::ParsedRow::Value*, const CellVerdict*>> kept;
    for (const fs::ParsedRow::Value& cell : cells) {
      const CellVerdict* verdict = IsDelete(cell) ? nullptr : &verdicts[next++];
      if (verdict == nullptr || verdict->keep) kept.emplace_back(&cell, verdict);
    }
    const bool row_delete =
        column.qualifier_length == 0 && !kept.empty() &&
        std::ranges::all_of(kept, [](const auto& entry) { return entry.first->is_delete; });
    if (row_delete) {
      for (const auto& [cell, verdict] : kept) {
        fs::RowColEncoder alone(fs::AppendBytes(&deletes));
        if (alone.BuildRowDelete(cell->cell_time) != 0) return fs::Status(EINVAL);
      }
      continue;
    }
    if (kept.empty()) continue;
    if (encoder.PutColumn(
            {parsed.base + column.qualifier_offset, size_t(column.qualifier_length)}) != 0) {
      return fs::Status(EINVAL);
    }
    for (size_t i = 0; i < kept.size(); ++i) {
      const auto& [cell, verdict] = kept[i];
      int written = encoder.PutValue(cell->cell_time, i + 1 == kept.size());
      if (IsDelete(*cell)) {
        written |= cell->is_delete_exact ? encoder.PutDeleteExact() : encoder.PutDelete();
      } else if (verdict->length_as_value) {
        written |= encoder.PutBinary(LengthAsValue(size_t(cell->length)));
      } else {
        written |= encoder.PutBinary(
            verdict->key_only ? std::string_view()
                              : std::string_view(parsed.base + cell->offset, size_t(cell->length)));
      }
      if (written != 0) return fs::Status(EINVAL);
    }
  }
  return deletes + columns;
}

bool Unchanged(std::span<const CellVerdict> verdicts) {
  return std::ranges::all_of(verdicts, [](const CellVerdict& verdict) {
    return verdict.keep && !verdict.key_only && !verdict.length_as_value;
  });
}

// The row as filters see it, over the blocks and cells, which must outlive it.
fs::Status SeeRow(const TableRecord& table, std::string_view key,
                  const std::vector<FamilyBlock>& blocks, Cells* cells, FilterRow* row) {
  row->key = key;
  row->exists = !blocks.empty();
  if (table.attr.isjson()) {
    for (const FamilyBlock& block : blocks) row->documents.emplace_back(block.cfid, block.bytes);
    return fs::Status::Ok();
  }
  VORN_TRY(ParseCells(blocks, cells));
  row->cells = cells->cells;
  return fs::Status::Ok();
}

fs::Status ApplyFilter(const TableRecord& table, std::string_view key, RowFilter& filter,
                       std::vector<FamilyBlock>* blocks) {
  FilterRow row;
  Cells cells;
  VORN_TRY(SeeRow(table, key, *blocks, &cells, &row));
  std::vector<CellVerdict> verdicts;
  if (!filter.Apply(row, &verdicts)) {
    blocks->clear();
    return fs::Status::Ok();
  }
  if (table.attr.isjson() || Unchanged(verdicts)) return fs::Status::Ok();
  size_t next = 0;
  std::vector<FamilyBlock> kept;
  for (size_t f = 0; f < blocks->size(); ++f) {
    VORN_ASSIGN(std::string bytes, Rewrite(cells.families[f], verdicts, next));
    if (!bytes.empty()) kept.push_back({(*blocks)[f].cfid, std::move(bytes)});
  }
  *blocks = std::move(kept);
  return fs::Status::Ok();
}

// Calls `merge(cfid, inputs)` for each family of the row in the order of the ids, with its stored
// versions newest first, until one fails. What a put left untimed ("latest") has the time of that
// put, as cell time too: a server stamps such cells when it writes them, so that a later put,
// delete or append goes over them. The versions are gathered in work areas of the thread, which a
// read of one row at a time uses again without allocating.
template <typename Merge>
fs::Status ForEachFamily(const StoredRow& row, Merge merge) {
  thread_local std::vector<std::pair<int32_t, fs::ReducerInput>> tagged;
  thread_local std::vector<fs::ReducerInput> inputs;
  tagged.clear();
  for (auto block = row.blocks.rbegin(); block != row.blocks.rend(); ++block) {
    const int64_t time = block->own_time != 0 ? block->own_time : block->put_time;
    tagged.emplace_back(
        block->cfid,
        fs::ReducerInput{
            block->bytes,
            {.entry_time = time, .cell_time = time, .uniq = block->uniq, .is_set = true}});
  }
  // Most rows hold one family, or their families in order already; sorting takes a buffer.
  constexpr auto kId = &std::pair<int32_t, fs::ReducerInput>::first;
  if (!std::ranges::is_sorted(tagged, {}, kId)) std::ranges::stable_sort(tagged, {}, kId);
  inputs.clear();
  for (const auto& [cfid, input] : tagged) inputs.push_back(input);
  for (size_t first = 0; first < inputs.size();) {
    size_t end = first + 1;
    while (end < inputs.size() && tagged[end].first == tagged[first].first) ++end;
    VORN_TRY(merge(tagged[first].first,
                   std::span<const fs::ReducerInput>(inputs.data() + first, end - first)));
    first = end;
  }
  return fs::Status::Ok();
}

// Appends to `out` the family as the constraint asks for it; nothing when it is not wanted or
// nothing of it is left.
fs::Status MergeFamily(const TableRecord& table, std::string_view key, const StoredRow& row,
                       const fs::RowConstraint& constraint, int32_t cfid,
                       std::span<const fs::ReducerInput> inputs, std::string* out) {
  const bool all = constraint.qualifiers().empty() || constraint.readallcfs();
  const fs::Qualifier* qualifier = Wanted(constraint, cfid);
  if (!all && qualifier == nullptr) return fs::Status::Ok();
  if (!table.attr.isjson()) return MergeCells(inputs, constraint, qualifier, out);
  if (constraint.idonlyprojection() && cfid != kDefaultFamily) return fs::Status::Ok();
  VORN_ASSIGN(
      const std::string merged,
      KeepsMerged(table, key)
          ? MergeKeptDocuments(row, cfid, inputs, Projection(constraint, qualifier), constraint)
          : MergeDocuments(inputs, Projection(constraint, qualifier), constraint));
  out->append(merged);
  return fs::Status::Ok();
}

// Whether a read asks nothing of a binary table's rows but their newest versions, every family.
bool IsPlainRead(const TableRecord& table, const fs::RowConstraint& constraint) {
  return !table.attr.isjson() && constraint.qualifiers().empty() && !constraint.has_minstamp() &&
         !constraint.has_maxstamp() && !constraint.getdeletes();
}

// What an earlier plain read of as many versions found of the row as it stands, or null.
const StoredRow::ReadsAsStored* EarlierRead(const StoredRow& row,
                                            const fs::RowConstraint& constraint) {
  const std::optional<StoredRow::ReadsAsStored>& known = row.reads_as_stored;
  const bool same = known && !row.blocks.empty() && known->blocks == row.blocks.size() &&
                    known->newest_put == row.blocks.back().put_time &&
                    known->versions == constraint.maxversions();
  return same ? &*known : nullptr;
}

// Calls `take(cfid, bytes)` for each family of what an earlier read found, in the order of the
// family ids, as a merge gives them: the row's blocks, one a family, or the kept merge.
template <typename Take>
void ForEachEarlierFamily(const StoredRow& row, const StoredRow::ReadsAsStored& earlier,
                          Take take) {
  if (earlier.merge) {
    size_t offset = 0;
    for (const auto& [cfid, length] : earlier.families) {
      take(cfid, std::string_view(*earlier.merge).substr(offset, length));
      offset += length;
    }
    return;
  }
  thread_local std::vector<const StoredBlock*> ordered;
  ordered.clear();
  for (const StoredBlock& block : row.blocks) ordered.push_back(&block);
  if (!std::ranges::is_sorted(ordered, {}, &StoredBlock::cfid)) {
    std::ranges::sort(ordered, {}, [](const StoredBlock* block) { return block->cfid; });
  }
  for (const StoredBlock* block : ordered) take(block->cfid, std::string_view(block->bytes));
}

// Notes, after a plain read that gave `merged(i)` as the bytes of the i-th of `count` families,
// whether each family was one block that merged into itself.
template <typename Merged>
void NoteReadAsStored(const StoredRow& row, const fs::RowConstraint& constraint, size_t count,
                      Merged merged) {
  row.reads_as_stored.reset();
  if (row.blocks.empty() || count != row.blocks.size()) return;
  for (size_t i = 0; i < count; ++i) {
    const auto [cfid, bytes] = merged(i);
    const auto block = std::ranges::find(row.blocks, cfid, &StoredBlock::cfid);
    if (block == row.blocks.end() || block->bytes != bytes) return;
  }
  row.reads_as_stored = StoredRow::ReadsAsStored{.blocks = row.blocks.size(),
                                                 .newest_put = row.blocks.back().put_time,
                                                 .versions = constraint.maxversions()};
}

// Keeps the merge of a plain read, `merge` with the families in it, when it is not the blocks.
void KeepMerge(const StoredRow& row, const fs::RowConstraint& constraint, std::string_view merge,
               const std::vector<FamilyLength>& families) {
  if (row.reads_as_stored || row.blocks.empty()) return;
  StoredRow::ReadsAsStored kept{.blocks = row.blocks.size(),
                                .newest_put = row.blocks.back().put_time,
                                .versions = constraint.maxversions(),
                                .merge = std::string(merge)};
  kept.families.reserve(families.size());
  for (const FamilyLength& family : families)
    kept.families.emplace_back(family.cfid, family.length);
  row.reads_as_stored = std::move(kept);
}

}  // namespace

fs::Result<std::vector<FamilyBlock>> ReadRow(const TableRecord& table, std::string_view key,
                                             const StoredRow& row,
                                             const fs::RowConstraint& constraint,
                                             RowFilter* filter) {
  std::vector<FamilyBlock> families;
  const bool plain = IsPlainRead(table, constraint);
  const StoredRow::ReadsAsStored* earlier = plain ? EarlierRead(row, constraint) : nullptr;
  if (earlier != nullptr) {
    families.reserve(row.blocks.size());
    ForEachEarlierFamily(row, *earlier, [&](int32_t cfid, std::string_view bytes) {
      families.push_back({cfid, std::string(bytes)});
    });
  } else {
    VORN_TRY(ForEachFamily(row, [&](int32_t cfid, std::span<const fs::ReducerInput> inputs) {
      std::string merged;
      VORN_TRY(MergeFamily(table, key, row, constraint, cfid, inputs, &merged));
      if (!merged.empty()) families.push_back({cfid, std::move(merged)});
      return fs::Status::Ok();
    }));
    if (plain) {
      NoteReadAsStored(row, constraint, families.size(), [&](size_t i) {
        return std::pair<int32_t, std::string_view>(families[i].cfid, families[i].bytes);
      });
    }
  }
  if (filter != nullptr && !families.empty()) {
    VORN_TRY(ApplyFilter(table, key, *filter, &families));
  }
  return families;
}

fs::Status AppendRow(const TableRecord& table, std::string_view key, const StoredRow& row,
                     const fs::RowConstraint& constraint, std::string* plain,
                     std::vector<FamilyLength>* families, bool keep) {
  families->clear();
  const size_t start = plain->size();
  const bool plain_read = IsPlainRead(table, constraint);
  if (const auto* earlier = plain_read ? EarlierRead(row, constraint) : nullptr) {
    ForEachEarlierFamily(row, *earlier, [&](int32_t cfid, std::string_view bytes) {
      plain->append(bytes);
      families->push_back({cfid, bytes.size()});
    });
    return fs::Status::Ok();
  }
  const fs::Status merged =
      ForEachFamily(row, [&](int32_t cfid, std::span<const fs::ReducerInput> inputs) {
        const size_t before = plain->size();
        VORN_TRY(MergeFamily(table, key, row, constraint, cfid, inputs, plain));
        if (plain->size() != before) families->push_back({cfid, plain->size() - before});
        return fs::Status::Ok();
      });
  if (!merged.ok()) {
    plain->resize(start);
    families->clear();
  } else if (plain_read) {
    size_t offset = start;
    NoteReadAsStored(row, constraint, families->size(), [&](size_t i) {
      const FamilyLength& family = (*families)[i];
      const std::string_view bytes(plain->data() + offset, family.length);
      offset += family.length;
      return std::pair<int32_t, std::string_view>(family.cfid, bytes);
    });
    if (keep) KeepMerge(row, constraint, std::string_view(*plain).substr(start), *families);
  }
  return merged;
}

fs::Result<bool> RowPasses(const TableRecord& table, std::string_view key, const StoredRow* row,
                           RowFilter& filter) {
  std::vector<FamilyBlock> blocks;
  if (row != nullptr) {
    VORN_ASSIGN(blocks, ReadRow(table, key, *row, fs::RowConstraint()));
  }
  FilterRow seen;
  Cells cells;
  VORN_TRY(SeeRow(table, key, blocks, &cells, &seen));
  std::vector<CellVerdict> verdicts;
  return filter.Apply(seen, &verdicts);
}

}  // namespace vorn::standin::table
