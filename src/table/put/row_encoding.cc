/*
 * Turns row objects into the bytes and the record of a put request. EncodeRowRecord appends the
 * key, runs the cells through ParseRow or ParseRowNoReleaseRef, which share Encode, and then takes
 * the length and checksum over the finished bytes. CopyPreEncodedRow appends bytes that need no
 * encoder.
 */
#include "table/put/row_encoding.h"

#include <algorithm>

#include "proto/dbserver.pb.h"
#include "rowfmt/rowcol_encoder.h"
#include "table/put/row_pages.h"

namespace vorn::fs {
namespace {

// Records the families of a put request's row.
class RecordFamilies : public FamilySink {
 public:
  explicit RecordFamilies(CompressedRow& rec) : rec_(rec) {}

  void AddFamily(const EncodedFamily& family) override {
    FamilyValueIndex* index = rec_.add_cfindex();
    index->set_cfid(family.id);
    index->set_cflen(family.length);
  }

 private:
  CompressedRow& rec_;
};

Status Encode(ApiCommonPut* put, CompressedRow* rec, FamilySink* families, RowColEncoder* enc,
              uint64_t start, const uint64_t* written, bool isJson) {
  // A row delete never reaches encodeRow; with a null record it leaves no trace and still returns
  // Ok.
  if (put_kind::IsRowDelete(put->getType())) {
    if (rec != nullptr) {
      rec->set_isdelete(true);
      if (!isJson) rec->set_timestamp(static_cast<uint64_t>(put->getTimeStamp()));
    }
    return Status::Ok();
  }
  if (rec == nullptr) return put->encodeRow(nullptr, families, enc, start, written, isJson);
  rec->set_isdelete(false);
  RecordFamilies recorded(*rec);
  return put->encodeRow(rec, &recorded, enc, start, written, isJson);
}

}  // namespace

uint64_t EncodedSizeBound(ApiCommonPut& put) {
  // A negative count is taken as 0, since the cast would turn it into a huge one. Two families,
  // three cells and a row size of 100 give 2 + 21 + 100 = 123.
  const auto counted = [](int n) { return static_cast<uint64_t>(std::max(n, 0)); };
  return counted(put.getNumFamilies()) + 7 * counted(put.getNumCells()) + counted(put.getRowSize());
}

bool IsEmptyRow(ApiCommonPut& put) {
  // Kind 0 without cells is empty; kind 17 is 16 + 1, so it has the bit and is not.
  return put.getNumCells() <= 0 && (put.getType() & put_kind::kNoCellsBit) == 0;
}

Status ParseRow(ApiCommonPut* put, CompressedRow* rec, FamilySink* families, RowColEncoder* enc,
                uint64_t start, const uint64_t* written, bool isJson) {
  const Status status = Encode(put, rec, families, enc, start, written, isJson);
  const uint8_t kind = put->getType();
  // Reached after a failed encoding too, so a plain row's hold goes whatever the status.
  if (put_kind::IsPlain(kind)) put->releaseInternalReference();
  return status;
}

Status ParseRowNoReleaseRef(ApiCommonPut* put, CompressedRow* rec, FamilySink* families,
                            RowColEncoder* enc, uint64_t start, const uint64_t* written,
                            bool isJson) {
  return Encode(put, rec, families, enc, start, written, isJson);
}

Status EncodeRowRecord(ApiCommonPut& put, CompressedRow& rec, RowColEncoder& enc, RowPages& pages,
                       bool isJson, bool release) {
  const uint64_t start = pages.size();
  const std::string_view uuid = put.getTableUuid();
  if (!uuid.empty()) rec.add_tableuuids(uuid.data(), uuid.size());
  const std::string_view key = put.getKey();
  pages.AddBytes(key);
  rec.set_keylen(static_cast<uint32_t>(key.size()));
  // The view in `key` ends here, so its bytes and size are used before.
  put.releaseKey();
  const uint64_t cells = pages.size();
  const Status status =
      release ? ParseRow(&put, &rec, nullptr, &enc, cells, &pages.size(), isJson)
              : ParseRowNoReleaseRef(&put, &rec, nullptr, &enc, cells, &pages.size(), isJson);
  VORN_TRY(status);
  // Counted from `start`, so a key of 10 bytes and cells of 50 give 60.
  rec.set_rowlen(static_cast<uint32_t>(pages.size() - start));
  rec.set_crc(pages.Checksum(start, pages.size()));
  return Status::Ok();
}

void CopyPreEncodedRow(const PreEncodedRow& row, CompressedRow& rec, RowPages& pages) {
  const uint64_t start = pages.size();
  // CopyFrom replaces all that `rec` held, so the crc tested below is the producer's.
  if (row.record != nullptr) rec.CopyFrom(*row.record);
  for (const iovec& iov : row.iovs) {
    pages.AddBytes({static_cast<const char*>(iov.iov_base), iov.iov_len});
  }
  if (rec.crc() == 0) rec.set_crc(pages.Checksum(start, pages.size()));
}

}  // namespace vorn::fs
