// A scanned row into a result: copied once, every value kept, the cells described by offsets into
// the copy. A get's cells are described the same way, by offsets into the reply.

#include <cerrno>
#include <cstring>

#include "base/trace.h"
#include "rowfmt/cell/parsed_row.h"
#include "table/rows/c_result.h"
#include "table/scan/scanner.h"

namespace vorn::fs {

Status VornCResult::addCellsInPlace(const char* rowStart, std::string_view data,
                                    const ParsedRow& pr, int familyId, bool keepFamilyDeletes) {
  if (familyId == 0) return Status(EINVAL);
  auto family = std::make_unique<VornCRowcolColumnFamily>(static_cast<uint32_t>(pr.values.size()));
  family->id = familyId;
  family->rowBuffer = rowStart;
  const uint64_t base = static_cast<uint64_t>(data.data() - rowStart);
  const auto inside = [&](int32_t offset, int32_t length) {
    return offset >= 0 && length >= 0 && uint64_t(offset) + uint64_t(length) <= data.size();
  };
  size_t value = 0;
  for (const ParsedRow::Column& column : pr.columns) {
    if (!inside(column.qualifier_offset, column.qualifier_length) || column.num_values < 0 ||
        value + size_t(column.num_values) > pr.values.size()) {
      return Status(EINVAL);
    }
    for (int32_t v = 0; v < column.num_values; ++v, ++value) {
      const ParsedRow::Value& cell = pr.values[value];
      if (!inside(cell.offset, cell.length)) return Status(EINVAL);
      if (!keepFamilyDeletes && column.qualifier_length == 0 && cell.is_delete) continue;
      family->addCell(static_cast<uint32_t>(base + column.qualifier_offset),
                      static_cast<uint32_t>(column.qualifier_length),
                      static_cast<uint32_t>(base + cell.offset), static_cast<uint32_t>(cell.length),
                      cell.cell_time);
    }
  }
  columnFamilies.push_back(std::move(family));
  return Status::Ok();
}

Status VornCResult::parseScannedRow(ScannedRow& row, ParsedRow& scratch, bool /*isJson*/) {
  if (!isRowcolCF || rowBuffer != nullptr) return Status(EINVAL);
  const uint64_t size = row.key_len + row.value_len;
  ownRow_ = std::make_unique<char[]>(size == 0 ? 1 : size);
  if (size != 0) std::memcpy(ownRow_.get(), row.bytes, size);
  rowBuffer = ownRow_.get();
  rowBufferLen = size;
  key = {rowBuffer, row.key_len};
  uint64_t offset = row.key_len;
  for (int i = 0; i < row.num_families; ++i) {
    const auto length = static_cast<uint64_t>(row.family_lens[i]);
    if (offset + length > size) return Status(EINVAL);
    const std::string_view block(rowBuffer + offset, length);
    scratch.Clear(block.data());
    if (RowColDecoder(RowColToParsedRow).Decode(block, &scratch) != 0) {
      VORN_ERROR(LibHdfsApi, "Decoder failed");
      return Status(EINVAL);
    }
    VORN_TRY(addCellsInPlace(rowBuffer, block, scratch, row.family_ids[i], true));
    offset += length;
  }
  VORN_DEBUG(LibHdfsApi, "ExtractResult: Got row with #cells %lld, #columns %lld", CountCells(),
             columnFamilies.size());
  VORN_DEBUG(LibHdfsApi, "cells: %d, columns: %d", CountCells(), columnFamilies.size());
  return Status::Ok();
}

}  // namespace vorn::fs
