/*
 * Encodes a family's cells into put, conditional put and append requests, and hands out cells of
 * results by index or qualifier. The put encoders find a family's length from how far the output
 * has grown since the previous family, so families of one row share `prevEnd` and must be written
 * one after another. preparePutRequest has to run before encoding, as it sorts the cells and sets
 * the version flags the cell encoder reads. Results come either as cell objects filled from a
 * reply or as offsets into a row buffer.
 */
#include "table/rows/c_column_family.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "base/trace.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/rowcol_encoder.h"
#include "table/put/row_pages.h"

namespace vorn::fs {

VornCColumnFamily::VornCColumnFamily(const VornCColumnFamily& shape) : makeCopy(true) {
  // A copy of the name: the result outlives its mutation, and the caller may free the name with it.
  id = shape.id;
  // `family` stays null in the new object, so name() falls through to this shared string. A name
  // that is already shared needs no copy, only another holder.
  sharedFamily = shape.family != nullptr ? std::make_shared<const std::string>(shape.name())
                                         : shape.sharedFamily;
  kvs.reserve(shape.kvs.size());
  for (const auto& kv : shape.kvs) {
    // Cells keep the shape's order, because processResponse matches reply cells to them by
    // position.
    auto cell = std::make_unique<VornCKeyValue>(true);
    cell->setQualifier(reinterpret_cast<const uint8_t*>(kv->qualifier), kv->qualifierLen);
    kvs.push_back(std::move(cell));
  }
}

Status VornCColumnFamily::getCellAt(uint32_t index, VornCCell* cell) const {
  if (index >= getCellCount()) {
    VORN_ERROR(LibHdfsApi, "Invalid index %d, only %d cells present", index, getCellCount());
    return Status(ERANGE);
  }
  const VornCKeyValue& kv = *kvs[index];
  cell->setFamily(name());
  cell->familyId = static_cast<uint32_t>(id);
  cell->setQualifier(kv.qualifierBytes());
  cell->setValue(kv.valueBytes());
  cell->timestamp = kv.timestamp;
  return Status::Ok();
}

// A linear search that stops at the first match. In a family sorted by preparePutRequest that is
// the column's newest version.
Status VornCColumnFamily::getCell(std::string_view qualifier, VornCCell* cell) const {
  for (uint32_t i = 0; i < kvs.size(); ++i) {
    if (kvs[i]->qualifierBytes() == qualifier) return getCellAt(i, cell);
  }
  return Status(ENOENT);
}

Status VornCColumnFamily::encodeColumnFamily(uint32_t* index, CompressedRow* rec,
                                             FamilySink* families, RowColEncoder* enc,
                                             uint64_t* prevEnd, const uint64_t* curEnd,
                                             uint8_t kind) const {
  // Checked before anything is touched, so a family without an id leaves the request, the encoder
  // and the counters as they were.
  if (id == 0) return Status(EINVAL);
  FamilyValueIndex* entry = nullptr;
  EncodedFamily encoded{.id = id};
  if (rec != nullptr) {
    // The entry is added ahead of the cells. If a cell fails, it stays in `rec` without a length
    // and `prevEnd` does not move, so the row cannot simply be continued.
    entry = rec->add_cfindex();
    entry->set_cfid(id);
  }
  enc->Reset();
  for (const auto& kv : kvs) {
    // Times are gathered only when there is no `rec`, since only the EncodedFamily given to
    // `families` carries them.
    const Status written = kv->readKeyValue(static_cast<int>(*index), enc,
                                            rec != nullptr ? nullptr : &encoded.times, kind);
    if (!written.ok()) {
      VORN_ERROR(LibHdfsApi, "Encoding cf: %s failed %d at %d\n", name(), written.code(), *index);
      return written;
    }
    ++*index;
  }
  // `curEnd` points at a live counter that has moved while the cells were written. With `prevEnd`
  // at 100 and the counter now at 160, the family's length is 60 and the next family starts from
  // 160.
  encoded.length = static_cast<uint32_t>(*curEnd - *prevEnd);
  if (entry != nullptr) {
    entry->set_cflen(encoded.length);
  } else if (families != nullptr) {
    families->AddFamily(encoded);
  }
  *prevEnd = *curEnd;
  return Status::Ok();
}

Status VornCColumnFamily::encodeColumnFamily(uint32_t* index, uint64_t* prevEnd, RowColEncoder* enc,
                                             RowPages* buf, CheckAndPutRequest* req,
                                             uint8_t kind) const {
  if (id == 0) return Status(EINVAL);
  enc->Reset();
  for (const auto& kv : kvs) {
    const Status written = kv->readKeyValue(static_cast<int>(*index), enc, nullptr, kind);
    if (!written.ok()) {
      VORN_ERROR(JniCommon, "Encoding cf: %s failed %d at %d\n", name(), written.code(), *index);
      return written;
    }
    ++*index;
  }
  // Unlike in the put overload, the entry is added only after every cell was written, so a failing
  // cell leaves `req` without one. The length comes from the growth of `buf`, which therefore has
  // to be where `enc` writes.
  FamilyValueIndex* entry = req->add_families();
  entry->set_cfid(id);
  entry->set_cflen(static_cast<uint32_t>(buf->size() - *prevEnd));
  *prevEnd = buf->size();
  return Status::Ok();
}

Status VornCColumnFamily::getCFData(CompressedRow* rec, RowColEncoder* enc, uint64_t* prevEnd,
                                    const uint64_t* curEnd) const {
  if (id == 0) return Status(EINVAL);
  FamilyValueIndex* entry = rec->add_cfindex();
  entry->set_cfid(id);
  // With no encoded bytes the family still gets its entry, whose length is whatever the counter
  // has advanced since `prevEnd`, zero if nothing else was written.
  if (!encodedData.empty()) enc->CopyEncodedBuffer(encodedData);
  entry->set_cflen(static_cast<uint32_t>(*curEnd - *prevEnd));
  *prevEnd = *curEnd;
  return Status::Ok();
}

// Columns go into the family's own `q` but values into one list on the request, so a value is
// paired with its column by order alone. Both must be added in the same loop, and families in the
// order of their qualifiers.
void VornCColumnFamily::readKeyValues(Qualifier* q, AppendRequest* req) const {
  q->set_cfid(id);
  for (const auto& kv : kvs) {
    q->add_columns(std::string(kv->qualifierBytes()));
    req->add_values(std::string(kv->valueBytes()));
  }
}

Status VornCColumnFamily::processResponse(const IncrementResponse& resp, int first) {
  // The whole span is checked before any cell changes. With `first` 2, three cells and a reply of
  // four, 5 > 4 gives EINVAL. The sum is taken in size_t, after negatives are ruled out, so it
  // cannot overflow an int.
  if (first < 0 || static_cast<size_t>(first) + kvs.size() > size_t(resp.cells_size())) {
    return Status(EINVAL);
  }
  Status last;
  for (size_t i = 0; i < kvs.size(); ++i) {
    const IncrementResponse::Cell& cell = resp.cells(first + static_cast<int>(i));
    if (cell.status() != 0) {
      VORN_ERROR(LibHdfsApi, "Error in increment operation for cell %lld", first + i);
      // The loop goes on after a failure, and a later failure replaces an earlier one: statuses 5,
      // 0, 7 return 7. A failing cell still takes the reply's newvalue below.
      last = Status(cell.status());
    }
    kvs[i]->intValue = cell.newvalue();
    // From here on valueBytes returns the eight bytes of intValue instead of the stored value.
    kvs[i]->isIntValue = true;
  }
  return last;
}

// The returned pointer stays good while more cells are added or the family is sorted, because the
// vector holds owning pointers and moves only those. The family keeps ownership.
VornCKeyValue* VornCColumnFamily::addColVal(const uint8_t* q, uint64_t qlen, const uint8_t* v,
                                            uint64_t vlen, uint32_t resultDelete,
                                            uint32_t resultDeleteExact, int64_t ts, bool isDelete) {
  auto cell = std::make_unique<VornCKeyValue>(makeCopy);
  cell->setQualifier(q, qlen);
  cell->setValue(v, vlen);
  cell->resultDelete = resultDelete;
  cell->resultDeleteExact = resultDeleteExact;
  cell->timestamp = ts;
  cell->isDelete = isDelete;
  kvs.push_back(std::move(cell));
  return kvs.back().get();
}

void VornCColumnFamily::addColumn(const uint8_t* q, uint64_t len) {
  const std::string_view wanted(reinterpret_cast<const char*>(q), len);
  for (const auto& kv : kvs) {
    if (kv->qualifierBytes() == wanted) return;
  }
  auto cell = std::make_unique<VornCKeyValue>(makeCopy);
  cell->setQualifier(q, len);
  kvs.push_back(std::move(cell));
}

Status VornCRowcolColumnFamily::getCellAt(uint32_t index, VornCCell* cell) const {
  // cellAt does no bounds check of its own, so this test is what keeps the index inside the stored
  // cells.
  if (index >= getCellCount()) {
    VORN_ERROR(LibHdfsApi, "Invalid index %d, only %d cells present", index, getCellCount());
    return Status(ERANGE);
  }
  const Cell& found = cellAt(index);
  cell->setFamily(name());
  cell->familyId = static_cast<uint32_t>(id);
  cell->setQualifier({rowBuffer + found.qualOffset, found.qualLen});
  cell->setValue({rowBuffer + found.valueOffset, found.valueLen});
  cell->timestamp = found.timestamp;
  return Status::Ok();
}

// Compares the qualifiers in place in the row buffer and fills `cell` only on a match, so with
// ENOENT it is unchanged.
Status VornCRowcolColumnFamily::getCell(std::string_view qualifier, VornCCell* cell) const {
  for (uint32_t i = 0; i < count_; ++i) {
    const Cell& found = cellAt(i);
    if (std::string_view(rowBuffer + found.qualOffset, found.qualLen) == qualifier) {
      return getCellAt(i, cell);
    }
  }
  return Status(ENOENT);
}

// Replaces all earlier cells, so one object can serve again for another row; the family's name is
// left alone. `buffer` must outlive the family's use, and a nonzero `count` must equal 1 +
// later.size(), because cellAt reads index 2 as rest_[1] without a check.
void VornCRowcolColumnFamily::setCells(const char* buffer, int32_t familyId, size_t count,
                                       const Cell& first, std::span<const Cell> later) {
  rowBuffer = buffer;
  id = familyId;
  count_ = static_cast<uint32_t>(count);
  first_ = count != 0 ? first : Cell{};
  rest_.assign(later.begin(), later.end());
}

bool sortColumnFamilyFunc(const VornCColumnFamily* a, const VornCColumnFamily* b) {
  return a->id < b->id;
}

}  // namespace vorn::fs

namespace vorn::fs {

void VornCColumnFamily::preparePutRequest() {
  // A stable sort allocates its work area even for one cell.
  if (kvs.size() > 1) {
    // Stability keeps cells with the same column and timestamp in the order they were added.
    std::stable_sort(kvs.begin(), kvs.end(), [](const auto& a, const auto& b) {
      return sortKeyValueFunc(a.get(), b.get());
    });
  }
  // Looking only at neighbours works because the sort has put equal columns together. For a@9,
  // a@5, b@7 the first/last flags become true/false, false/true and true/true.
  for (size_t i = 0; i < kvs.size(); ++i) {
    const std::string_view column = kvs[i]->qualifierBytes();
    kvs[i]->isFirstVersion = i == 0 || kvs[i - 1]->qualifierBytes() != column;
    kvs[i]->isLastVersion = i + 1 == kvs.size() || kvs[i + 1]->qualifierBytes() != column;
  }
}

void VornCColumnFamily::debugPrint() const {
  // Tested once up front so that, with debug tracing off, the cells are not walked and their
  // strings are not built.
  if (!TraceEnabled(Module::LibTableApi, TraceLevel::kDebug)) return;
  VORN_DEBUG(LibTableApi, "ColumnFamily: Id: %lld, Name: %s", static_cast<long long>(id), name());
  for (const auto& kv : kvs) kv->debugPrint();
}

}  // namespace vorn::fs
