#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "table/rows/c_cell.h"

namespace vorn::fs {

class AppendRequest;
class CheckAndPutRequest;
class CompressedRow;
class FamilySink;
class IncrementResponse;
class Qualifier;
class RowColEncoder;
class RowPages;

// A column family of a mutation, a row constraint or a result: its name, its id and its cells.
// Used by one thread at a time, as the object that holds it is.
class VornColumnFamily {
 public:
  virtual ~VornColumnFamily() = default;

  virtual uint32_t getCellCount() const = 0;
  // ERANGE past the last cell.
  virtual Status getCellAt(uint32_t index, VornCCell* cell) const = 0;
  // The first cell whose qualifier has exactly these bytes, in stored order; ENOENT.
  virtual Status getCell(std::string_view qualifier, VornCCell* cell) const = 0;

  // The caller's name when one was given, else the shared one; empty before either.
  std::string_view name() const {
    if (family != nullptr) return {family, familyLen};
    return sharedFamily != nullptr ? std::string_view(*sharedFamily) : std::string_view();
  }

  const char* family = nullptr;  // The caller's, not owned.
  uint64_t familyLen = 0;
  int32_t id = 0;  // 0 until known; a family of id 0 is never sent.
  SharedStringRef sharedFamily;
};

// A family whose cells are VornCKeyValue objects.
class VornCColumnFamily : public VornColumnFamily {
 public:
  VornCColumnFamily() = default;
  VornCColumnFamily(const char* name, uint64_t nameLen, int32_t familyId, bool copy = false)
      : makeCopy(copy) {
    family = name;
    familyLen = nameLen;
    id = familyId;
  }
  // The shape of a constraint's family for the result of an increment or append: a copy of its
  // name, the same id, and a copy of each qualifier with no value.
  explicit VornCColumnFamily(const VornCColumnFamily& shape);
  VornCColumnFamily& operator=(const VornCColumnFamily&) = delete;
  ~VornCColumnFamily() override = default;

  uint32_t getCellCount() const override { return static_cast<uint32_t>(kvs.size()); }
  Status getCellAt(uint32_t index, VornCCell* cell) const override;
  Status getCell(std::string_view qualifier, VornCCell* cell) const override;

  // The family's cells in a put request's row, after `*prevEnd` bytes of it; `curEnd` is the
  // encoder's counter. Adds the family to `rec`, or to `families` for a bulk-loaded row.
  Status encodeColumnFamily(uint32_t* index, CompressedRow* rec, FamilySink* families,
                            RowColEncoder* enc, uint64_t* prevEnd, const uint64_t* curEnd,
                            uint8_t kind) const;
  // The family's cells in a conditional put, into `buf`, and its entry into `req`.
  Status encodeColumnFamily(uint32_t* index, uint64_t* prevEnd, RowColEncoder* enc, RowPages* buf,
                            CheckAndPutRequest* req, uint8_t kind) const;
  // The family's encoded bytes as they stand, into a put request's row.
  Status getCFData(CompressedRow* rec, RowColEncoder* enc, uint64_t* prevEnd,
                   const uint64_t* curEnd) const;

  // The family's columns into `q` and their values into the append request.
  void readKeyValues(Qualifier* q, AppendRequest* req) const;
  // The new values of this family's counters, reply cells first, first + 1 ...; the last
  // failing cell's status, after every value was taken. EINVAL when the reply is short.
  Status processResponse(const IncrementResponse& resp, int first);

  // Before a mutation's send: cells by column, newest first, each column's first and last cells
  // marked, so that the encoder writes a column's name once.
  void preparePutRequest();
  // The family and its cells, at DEBUG.
  void debugPrint() const;

  // Appends a cell that copies its bytes when the family does.
  VornCKeyValue* addColVal(const uint8_t* q, uint64_t qlen, const uint8_t* v, uint64_t vlen,
                           uint32_t resultDelete, uint32_t resultDeleteExact, int64_t ts,
                           bool isDelete);
  // Appends a cell with only a qualifier, unless one with it is there.
  void addColumn(const uint8_t* q, uint64_t len);

  std::vector<std::unique_ptr<VornCKeyValue>> kvs;
  bool makeCopy = false;
  int32_t jsonOffset = -1;       // Of a document result: where its bytes start in the row buffer.
  std::string_view encodedData;  // Of a document mutation: the family already encoded.
};

// A family read straight out of encoded bytes, whose cells stay there: a scanned row's in the
// result's copy of the row, a get's in the reply.
class VornCRowcolColumnFamily : public VornColumnFamily {
 public:
  // A cell, by offsets from rowBuffer.
  struct Cell {
    uint32_t qualOffset, qualLen, valueOffset, valueLen;
    int64_t timestamp;
  };

  uint32_t getCellCount() const override { return count_; }
  Status getCellAt(uint32_t index, VornCCell* cell) const override;
  Status getCell(std::string_view qualifier, VornCCell* cell) const override;

  // Makes the family that of `familyId`, with `count` cells: `first`, then `later` (empty for
  // fewer than two). No allocation for a family of one cell, one for more.
  void setCells(const char* buffer, int32_t familyId, size_t count, const Cell& first,
                std::span<const Cell> later);

  const char* rowBuffer = nullptr;  // Not owned.

 private:
  const Cell& cellAt(uint32_t index) const { return index == 0 ? first_ : rest_[index - 1]; }

  // The first cell in place, since most families of a get's row hold one; the others in one
  // allocation.
  Cell first_{};
  std::vector<Cell> rest_;
  uint32_t count_ = 0;
};

// The order of a mutation's families: by id.
bool sortColumnFamilyFunc(const VornCColumnFamily* a, const VornCColumnFamily* b);

}  // namespace vorn::fs
