#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "table/put/row_objects.h"
#include "table/rows/c_cell.h"
#include "table/rows/c_column_family.h"

namespace vorn::fs {

class AppendResponse;
class ArenaChain;
class CompressedRow;
class GetResponse_Row;
class IncrementResponse;
class Inode;
class VornCRowConstraint;

// The row that a get, a scan, an increment, an append or an object-store index put gave back, as
// families of cells. Filled once. The cells of a get's or a compressed row's result point into the
// reply's bytes, which live in the get's arena chain: a result that is kept beyond the chain's
// owner holds a reference to it (keepArenas). A scanned row is copied, and the copy is the
// result's own.
//
// One thread at a time. Malformed replies are EINVAL, never a stop.
class VornCResult : public ApiCommonResult {
 public:
  VornCResult() = default;
  VornCResult(const VornCResult&) = delete;
  VornCResult& operator=(const VornCResult&) = delete;
  ~VornCResult() override;

  // A scanned row: copied, every value kept, delete markers too. EINVAL when it does not decode.
  Status parseScannedRow(ScannedRow& row, ParsedRow& scratch, bool isJson) override;
  // A row in the form of a put request: its bytes, key first, and its record. Family-level delete
  // markers are kept as cells.
  Status extractResult(const char* data, const CompressedRow* row) override;
  // A get's reply row, whose bytes begin at `data` (the key, then the families). A document
  // result only notes where each family's bytes are.
  Status extractResult(const char* data, const GetResponse_Row& row);
  // The new counter values; the result must have the increment's shape
  // (populateFamilyQualifierNames).
  Status extractResult(const IncrementResponse& resp);
  // The new values of an append.
  Status extractResult(const AppendResponse& resp);

  // Gives the result the shape of a constraint's families: their names, ids and qualifiers.
  // EINVAL when it holds families already or is a scan's.
  Status populateFamilyQualifierNames(const VornCRowConstraint& rc);

  // Gives every family its name by id, from `cache` when it has it, else from the table's schema,
  // and enters what it looked up. EINVAL for an id the schema does not know after one refresh, or
  // a family of id 0.
  Status populateFamilyNames(Inode& table, std::map<int, SharedStringRef>* cache);

  // Document results: an empty family of that id whose bytes start at `offset` of rowBuffer.
  void setCFInfoForJsonGet(int familyId, int offset);
  int getJsonCFOffset(size_t i) const;
  int getCfId(size_t i) const;

  size_t getFamilyCount() const { return inPlaceCount_ + columnFamilies.size(); }
  const VornColumnFamily* getFamily(size_t i) const {
    if (i >= inPlaceCount_) return columnFamilies[i - inPlaceCount_].get();
    return i == 0 ? &firstInPlace_ : &moreInPlace_[i - 1];
  }
  uint32_t getCellCount() const;
  // The i-th cell of a family of cells; null past the end or for a scan's family.
  VornCKeyValue* getKeyValue(size_t family, uint32_t i) const;

  // The cell of that family id and qualifier: ENOENT when the row has neither. A family of id 0
  // is EINVAL.
  Status getCell(int32_t familyId, std::string_view qualifier, VornCCell* cell) const;
  // The cell at a position, counted family by family in the row's order: ERANGE past the last.
  Status getCellAt(uint32_t position, VornCCell* cell) const;

  // Keeps the reply bytes that the cells point into for as long as the result lives.
  void keepArenas(ArenaChain* chain);

  std::string_view tableNamespace;
  std::string_view tableName;
  std::string_view key;
  const char* rowBuffer = nullptr;  // A scanned row's copy (owned), or a document's family bytes.
  uint64_t rowBufferLen = 0;
  // The families of an increment's, an append's, a put request's or a document's result; a get's
  // and a scan's keep theirs in place and come before these.
  std::vector<std::unique_ptr<VornColumnFamily>> columnFamilies;
  std::vector<std::unique_ptr<char[]>> cellBuffers;  // The C interface's, freed with the result.
  bool isRowcolCF = false;
  bool isJson = false;
  uint64_t schemaVn = 0;
  std::string versionId;  // From an object-store index put.

 private:
  // Adds one family of cells from a decoded block; EINVAL for positions outside `data`.
  Status setResultFromParsedRow(std::string_view data, const ParsedRow& pr, int familyId,
                                bool keepFamilyDeletes);
  // What a block's decoding met, for the trace.
  struct DecodedCounts {
    size_t columns = 0;
    size_t values = 0;
  };
  // Adds the family of `block` with cells that stay in its bytes, by their offsets from `base`,
  // decoded straight into the family's records. EINVAL when the block does not decode, holds a
  // value in an external file or lies beyond 4 GiB of `base`.
  Status addCellsInPlace(const char* base, std::string_view block, int familyId,
                         bool keepFamilyDeletes, DecodedCounts* counts = nullptr);
  // Drops every family, keeping the room of those in place.
  void clearFamilies();
  VornColumnFamily* familyAt(size_t i) {
    return const_cast<VornColumnFamily*>(std::as_const(*this).getFamily(i));
  }
  uint32_t CountCells() const;

  std::unique_ptr<char[]> ownRow_;
  ArenaChain* arenas_ = nullptr;  // A reference, when kept.
  // The families of a get's or a scan's row: the first in place, since most rows have one, so that
  // a result of one family costs no allocation of its own; the others in one allocation.
  VornCRowcolColumnFamily firstInPlace_;
  std::vector<VornCRowcolColumnFamily> moreInPlace_;
  size_t inPlaceCount_ = 0;
};

}  // namespace vorn::fs
