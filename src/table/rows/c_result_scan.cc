// A scanned row into a result: copied once, every value kept, the cells described by offsets into
// the copy. A get's cells are described the same way, by offsets into the reply.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/trace.h"
#include "rowfmt/cell/cell_entry.h"
#include "rowfmt/cell/rowcol_parser.h"
#include "table/rows/c_result.h"
#include "table/scan/scanner.h"

namespace vorn::fs {

namespace {

// The most cell records that a thread's decoding keeps for the next family.
constexpr size_t kKeptCells = 1024;

// The cells of a family after its first, as a thread's decoding gathers them: kept from family
// to family, so that a family of many cells costs one allocation, its own. Nothing that fills it
// waits, so no other fiber of the thread can come between.
std::vector<VornCRowcolColumnFamily::Cell>& LaterCells() {
  thread_local std::vector<VornCRowcolColumnFamily::Cell> cells;
  return cells;
}

}  // namespace

Status VornCResult::addCellsInPlace(const char* base, std::string_view block, int familyId,
                                    bool keepFamilyDeletes, DecodedCounts* counts) {
  if (familyId == 0) return Status(EINVAL);
  const auto start = static_cast<uint64_t>(block.data() - base);
  if (start + block.size() > UINT32_MAX) return Status(EINVAL);
  const auto offset = [base](std::string_view bytes) {
    return static_cast<uint32_t>(bytes.data() - base);
  };
  // Most families hold one cell, which needs no list.
  VornCRowcolColumnFamily::Cell first{};
  size_t cells = 0;
  std::vector<VornCRowcolColumnFamily::Cell>* later = nullptr;
  DecodedCounts seen;
  const char* column = nullptr;
  const int decoded =
      RowColForEachCell(block, [&](std::string_view qualifier, const CellEntry& entry) {
        if (entry.kind == CellKind::kExtFile) return false;
        ++seen.values;
        // A row's deletes before the first column each stand as a column of their own.
        if (qualifier.data() != column || qualifier.data() == nullptr) ++seen.columns;
        column = qualifier.data();
        const bool familyDelete = qualifier.empty() && entry.kind == CellKind::kDelete;
        if (familyDelete && !keepFamilyDeletes) return true;
        const std::string_view value = IsDelete(entry.kind) ? std::string_view() : entry.value();
        const VornCRowcolColumnFamily::Cell cell{
            .qualOffset = qualifier.empty() ? uint32_t(start) : offset(qualifier),
            .qualLen = static_cast<uint32_t>(qualifier.size()),
            .valueOffset = value.empty() ? uint32_t(start) : offset(value),
            .valueLen = static_cast<uint32_t>(value.size()),
            .timestamp = entry.time.cell_time};
        if (cells++ == 0) {
          first = cell;
          return true;
        }
        if (later == nullptr) {
          later = &LaterCells();
          later->clear();
        }
        later->push_back(cell);
        return true;
      });
  if (counts != nullptr) *counts = seen;
  if (decoded == 0) {
    VornCRowcolColumnFamily& family =
        inPlaceCount_ == 0 ? firstInPlace_ : moreInPlace_.emplace_back();
    ++inPlaceCount_;
    family.setCells(
        base, familyId, cells, first,
        later != nullptr ? std::span(*later) : std::span<const VornCRowcolColumnFamily::Cell>());
  }
  if (later != nullptr && later->capacity() > kKeptCells) *later = {};
  return decoded == 0 ? Status::Ok() : Status(EINVAL);
}

void VornCResult::clearFamilies() {
  columnFamilies.clear();
  moreInPlace_.clear();
  if (inPlaceCount_ != 0) firstInPlace_ = VornCRowcolColumnFamily();
  inPlaceCount_ = 0;
}

Status VornCResult::parseScannedRow(ScannedRow& row, ParsedRow& /*scratch*/, bool /*isJson*/) {
  if (!isRowcolCF || rowBuffer != nullptr) return Status(EINVAL);
  const uint64_t size = row.key_len + row.value_len;
  ownRow_ = std::make_unique<char[]>(size == 0 ? 1 : size);
  if (size != 0) std::memcpy(ownRow_.get(), row.bytes, size);
  rowBuffer = ownRow_.get();
  rowBufferLen = size;
  key = {rowBuffer, row.key_len};
  uint64_t offset = row.key_len;
  moreInPlace_.reserve(static_cast<size_t>(std::max(row.num_families - 1, 0)));
  for (int i = 0; i < row.num_families; ++i) {
    const auto length = static_cast<uint64_t>(row.family_lens[i]);
    if (offset + length > size) return Status(EINVAL);
    const std::string_view block(rowBuffer + offset, length);
    if (const Status added = addCellsInPlace(rowBuffer, block, row.family_ids[i], true);
        !added.ok()) {
      VORN_ERROR(LibHdfsApi, "Decoder failed");
      return added;
    }
    offset += length;
  }
  VORN_DEBUG(LibHdfsApi, "ExtractResult: Got row with #cells %lld, #columns %lld", CountCells(),
             columnFamilies.size());
  VORN_DEBUG(LibHdfsApi, "cells: %d, columns: %d", CountCells(), columnFamilies.size());
  return Status::Ok();
}

}  // namespace vorn::fs
