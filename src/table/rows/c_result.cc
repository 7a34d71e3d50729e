/*
 * Turns server replies into column families and cells. A get reply is decoded in place, or for a
 * document only the families' offsets are noted, so its bytes must outlive the result, which
 * keepArenas can ensure; a compressed row is decoded block by block through AddBlocks. Increment
 * and append replies carry bare values, so populateFamilyQualifierNames must first copy the
 * request's families, whose order then decides which cell takes which value. Decoded families know
 * only their ids until populateFamilyNames looks up the names.
 */
#include "table/rows/c_result.h"

#include <algorithm>
#include <cerrno>

#include "base/error_text.h"
#include "base/trace.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/cell/parsed_row.h"
#include "table/rows/arena_chain.h"
#include "table/rows/c_row_constraint.h"
#include "table/rows/table_admin.h"

namespace vorn::fs {
namespace {

// The most column and value records that a thread's decoding keeps for the next row.
constexpr size_t kKeptRecords = 1024;

// One family's block of cells, decoded with offsets from its first byte.
Status DecodeBlock(std::string_view block, ParsedRow* parsed) {
  parsed->Clear(block.data());
  if (RowColDecoder(RowColToParsedRow).Decode(block, parsed) != 0) return Status(EINVAL);
  return Status::Ok();
}

bool Inside(std::string_view data, int32_t offset, int32_t length) {
  // Negative numbers are refused before the conversion to unsigned, and the sum is made in 64 bits
  // so that two large 32-bit values cannot overflow. In 10 bytes, offset 6 with length 4 fits and
  // length 5 does not.
  return offset >= 0 && length >= 0 && uint64_t(offset) + uint64_t(length) <= data.size();
}

// Decodes the blocks of a row's families, which follow one another from `data`, and adds each as a
// family; EINVAL when they run past its `size` bytes. `family(i)` gives a block's id and length,
// `decoded(i, status, parsed)` logs each block's decoding and gives its status for the call.
// The decoding's work area is the thread's, kept from row to row: a batch of results then makes
// no column and value lists for each row. Nothing in here waits, so no other fiber of the thread
// can come between.
template <typename Family, typename Decoded, typename Add>
Status AddBlocks(const char* data, uint64_t size, int count, Family family, Decoded decoded,
                 Add add) {
  thread_local ParsedRow parsed;
  uint64_t offset = 0;
  for (int i = 0; i < count; ++i) {
    const auto [id, length] = family(i);
    // Tested before the view is made, so a block that runs past the row is never read.
    if (offset + length > size) return Status(EINVAL);
    const std::string_view block(data + offset, length);
    VORN_TRY(decoded(i, DecodeBlock(block, &parsed), parsed));
    // The add step must take what it needs from parsed now, because the next block overwrites it.
    VORN_TRY(add(block, parsed, id));
    offset += length;
  }
  // The capacity is what the thread would hold on to. A row of 5000 values makes it exceed the
  // limit, and the work area is replaced by an empty one.
  if (parsed.values.capacity() > kKeptRecords) parsed = ParsedRow();
  return Status::Ok();
}

}  // namespace

VornCResult::~VornCResult() {
  if (arenas_ != nullptr) arenas_->Release();
}

void VornCResult::keepArenas(ArenaChain* chain) {
  // A result has one hold at most, which the destructor gives back once. Retaining the same chain
  // again would therefore leave a count that nobody releases; null keeps the present hold.
  if (chain == nullptr || chain == arenas_) return;
  chain->Retain();
  if (arenas_ != nullptr) arenas_->Release();
  arenas_ = chain;
}

Status VornCResult::setResultFromParsedRow(std::string_view data, const ParsedRow& pr, int familyId,
                                           bool keepFamilyDeletes) {
  if (familyId == 0) return Status(EINVAL);
  auto family = std::make_unique<VornCColumnFamily>(nullptr, 0, familyId);
  // The values form one flat list in column order, and this index runs on across columns: with
  // counts of 2 and 1, the first column takes values 0 and 1 and the second takes value 2.
  size_t value = 0;
  for (const ParsedRow::Column& column : pr.columns) {
    // The count is tested for a negative number before it is converted to size_t, where it would
    // become huge.
    if (!Inside(data, column.qualifier_offset, column.qualifier_length) || column.num_values < 0 ||
        value + size_t(column.num_values) > pr.values.size()) {
      return Status(EINVAL);
    }
    for (int32_t v = 0; v < column.num_values; ++v, ++value) {
      const ParsedRow::Value& cell = pr.values[value];
      if (!Inside(data, cell.offset, cell.length)) return Status(EINVAL);
      // A delete with an empty qualifier names no column and so stands for the whole family.
      // Skipping it still advances the value index in the loop header, which keeps later columns
      // matched to their values.
      const bool family_delete = column.qualifier_length == 0 && cell.is_delete;
      if (family_delete && !keepFamilyDeletes) continue;
      family->addColVal(reinterpret_cast<const uint8_t*>(data.data() + column.qualifier_offset),
                        column.qualifier_length,
                        reinterpret_cast<const uint8_t*>(data.data() + cell.offset), cell.length,
                        cell.is_delete, cell.is_delete_exact, cell.cell_time, false);
    }
  }
  // Added only when all its cells have passed, so a bad block leaves no half-filled family.
  columnFamilies.push_back(std::move(family));
  return Status::Ok();
}

Status VornCResult::extractResult(const char* data, const CompressedRow* row) {
  clearFamilies();
  // data must hold rowlen bytes, which cannot be checked here. The key length is tested so that
  // the subtraction below cannot wrap.
  if (row == nullptr || data == nullptr || row->keylen() > row->rowlen()) return Status(EINVAL);
  key = {data, row->keylen()};
  // The key comes first and the family blocks follow it: with rowlen 100 and keylen 20, the blocks
  // share the last 80 bytes.
  const char* blocks = data + row->keylen();
  const uint64_t size = row->rowlen() - row->keylen();
  const auto family = [row](int i) {
    return std::pair<int32_t, uint64_t>(row->cfindex(i).cfid(), row->cfindex(i).cflen());
  };
  const auto decoded = [this](int i, Status status, const ParsedRow& parsed) {
    if (!status.ok()) {
      VORN_ERROR(LibHdfsApi, "decode record %s failed at FamilyValueIndex %lld with error %lld",
                 DumpPrintableString(key), i, status.code());
      return status;
    }
    VORN_DEBUG(LibHdfsApi, "record %s, Colinfo size: %lld, Volinfo size: %lld",
               DumpPrintableString(key), parsed.columns.size(), parsed.values.size());
    return Status::Ok();
  };
  columnFamilies.reserve(static_cast<size_t>(row->cfindex_size()));
  VORN_TRY(AddBlocks(blocks, size, row->cfindex_size(), family, decoded,
                     [this](std::string_view block, const ParsedRow& parsed, int id) {
                       // With true, deletes of a whole family become cells too. If a later block
                       // fails, the families added so far stay in the result.
                       return setResultFromParsedRow(block, parsed, id, true);
                     }));
  VORN_DEBUG(LibHdfsApi, "ExtractResult: Got row with #cells %lld, #columns %lld", CountCells(),
             getFamilyCount());
  return Status::Ok();
}

Status VornCResult::extractResult(const char* data, const GetResponse_Row& row) {
  if (isRowcolCF) return Status(EINVAL);
  clearFamilies();
  // Neither the offset nor the family lengths are checked against the size of data here; the
  // caller must have done so, as VornCGet::setResult does.
  const char* blocks = data + row.offset();
  uint64_t total = 0;
  for (const FamilyValueIndex& family : row.families()) total += family.cflen();
  if (isJson) {
    if (rowBuffer != nullptr) return Status(EINVAL);
    uint64_t offset = 0;
    for (const FamilyValueIndex& family : row.families()) {
      if (family.cfid() == 0) return Status(EINVAL);
      // Offsets count from the row's first block, not from the start of the reply: families of 30
      // and 50 bytes get 0 and 30, and rowBufferLen becomes 80.
      setCFInfoForJsonGet(family.cfid(), static_cast<int>(offset));
      offset += family.cflen();
    }
    // Set only after every family id was accepted, so a refused document leaves rowBuffer null.
    rowBuffer = blocks;
    rowBufferLen = total;
    return Status::Ok();
  }
  // The cells stay in the reply's bytes, where the get's arena chain keeps them.
  moreInPlace_.reserve(static_cast<size_t>(std::max(row.families_size() - 1, 0)));
  uint64_t offset = 0;
  for (const FamilyValueIndex& family : row.families()) {
    const std::string_view block(blocks + offset, family.cflen());
    DecodedCounts counts;
    // Families added before a failing one stay in the result, so the status must be looked at
    // before the cells are used.
    if (const Status added = addCellsInPlace(block.data(), block, family.cfid(), false, &counts);
        !added.ok()) {
      VORN_ERROR(LibHdfsApi, "Decoder failed");
      return added;
    }
    VORN_DEBUG(LibHdfsApi, "Colinfo size: %d, Volinfo size: %d\n", counts.columns, counts.values);
    offset += family.cflen();
  }
  VORN_DEBUG(LibHdfsApi, "ExtractResult: Got row with #cells %lld, #columns %lld", CountCells(),
             getFamilyCount());
  return Status::Ok();
}

Status VornCResult::extractResult(const IncrementResponse& resp) {
  // The families must be the request's own, copied beforehand; cells decoded in place are not in
  // columnFamilies and could not take new values.
  if (isRowcolCF || isJson || inPlaceCount_ != 0 ||
      resp.cells_size() != static_cast<int>(getCellCount())) {
    VORN_ERROR(LibHdfsApi, "Invalid response for increment: %lld cells for %lld", resp.cells_size(),
               getCellCount());
    return Status(EINVAL);
  }
  Status last;
  int first = 0;
  for (size_t i = 0; i < columnFamilies.size(); ++i) {
    auto& family = static_cast<VornCColumnFamily&>(*columnFamilies[i]);
    if (const Status taken = family.processResponse(resp, first); !taken.ok()) {
      VORN_ERROR(LibHdfsApi, "Error in increment operation for column family: %lld", i);
      // One failing family does not stop the others; the last failure is what the caller gets.
      last = taken;
    }
    // Advanced after a failure as well, or later families would read their neighbours' values.
    // Families of 2 and 3 cells read from 0 and from 2.
    first += static_cast<int>(family.getCellCount());
  }
  return last;
}

Status VornCResult::extractResult(const AppendResponse& resp) {
  if (isRowcolCF || isJson || inPlaceCount_ != 0 ||
      resp.newvalues_size() != static_cast<int>(getCellCount())) {
    return Status(EINVAL);
  }
  int k = 0;
  for (const auto& family : columnFamilies) {
    for (const auto& kv : static_cast<VornCColumnFamily&>(*family).kvs) {
      // Unlike the increment, this stops at the first value that is refused, with earlier cells
      // already changed; takeAppendResult then discards the whole result.
      VORN_TRY(kv->checkedUpdateValue(resp.newvalues(k++)));
    }
  }
  return Status::Ok();
}

Status VornCResult::populateFamilyQualifierNames(const VornCRowConstraint& rc) {
  // Only an empty result may be filled, as extra families would shift the positions that reply
  // values are matched by.
  if (getFamilyCount() != 0 || isRowcolCF) return Status(EINVAL);
  for (const auto& family : rc.families) {
    columnFamilies.push_back(std::make_unique<VornCColumnFamily>(*family));
  }
  return Status::Ok();
}

Status VornCResult::populateFamilyNames(Inode& table, std::map<int, SharedStringRef>* cache) {
  for (size_t i = 0; i < getFamilyCount(); ++i) {
    VornColumnFamily* family = familyAt(i);
    if (family->id == 0) return Status(EINVAL);
    // A family that already has a name keeps it, so the method can be called again after a
    // failure.
    if (family->family != nullptr) continue;
    if (cache != nullptr) {
      // The cache is keyed by family id alone, so one cache must serve a single table.
      if (const auto found = cache->find(family->id); found != cache->end()) {
        family->sharedFamily = found->second;
        continue;
      }
    }
    std::optional<std::string> name = apiCommonGetFamilyName(table, family->id);
    if (!name) return Status(EINVAL);
    // The name is shared, so results filled through the same cache refer to one string instead of
    // copying it.
    family->sharedFamily = std::make_shared<const std::string>(*std::move(name));
    if (cache != nullptr) cache->emplace(family->id, family->sharedFamily);
  }
  return Status::Ok();
}

void VornCResult::setCFInfoForJsonGet(int familyId, int offset) {
  auto family = std::make_unique<VornCColumnFamily>(nullptr, 0, familyId);
  family->jsonOffset = offset;
  columnFamilies.push_back(std::move(family));
}

int VornCResult::getJsonCFOffset(size_t i) const {
  const auto* family = dynamic_cast<const VornCColumnFamily*>(getFamily(i));
  // -1 tells that the family is of another type and has no document offset.
  return family != nullptr ? family->jsonOffset : -1;
}

// i must be below getFamilyCount(), because the family is used without a check.
int VornCResult::getCfId(size_t i) const { return getFamily(i)->id; }

uint32_t VornCResult::getCellCount() const { return CountCells(); }

uint32_t VornCResult::CountCells() const {
  uint32_t cells = 0;
  for (size_t i = 0; i < getFamilyCount(); ++i) cells += getFamily(i)->getCellCount();
  return cells;
}

VornCKeyValue* VornCResult::getKeyValue(size_t family, uint32_t i) const {
  if (family >= getFamilyCount()) return nullptr;
  const auto* cells = dynamic_cast<const VornCColumnFamily*>(getFamily(family));
  // Null also for a family that is not a VornCColumnFamily, even if its cells are counted by
  // CountCells. The cell returned still belongs to the result and goes with its family.
  if (cells == nullptr || i >= cells->kvs.size()) return nullptr;
  return cells->kvs[i].get();
}

}  // namespace vorn::fs
