/*
 * Holds the bytes of single table cells and turns each cell into the encoder calls for a put or a
 * delete. The setters either keep the given pointer or copy into storage made on first use, and
 * qualifierBytes and valueBytes give the encoding helpers one view of both forms. readKeyValue
 * chooses the helper by the mutation's kind and reduces an encoder failure to EINVAL. A put relies
 * on isFirstVersion and isLastVersion, so the cells must be sorted and marked before they are
 * encoded.
 */
#include "table/rows/c_cell.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/trace.h"
#include "rowfmt/rowcol_encoder.h"

namespace vorn::fs {
namespace {

// An encoder step's failure is the row's.
Status Encoded(int code) { return code == 0 ? Status::Ok() : Status(EINVAL); }

// A version of the column and then its value, as a put writes it.
int PutCell(const VornCKeyValue& kv, RowColEncoder& enc) {
  // The column is written only ahead of its first version. Cells a@9, a@5, b@7 give PutColumn(a),
  // PutValue(9, false), PutValue(5, true), PutColumn(b), PutValue(7, true), each PutValue followed
  // by its value or delete marker.
  if (kv.isFirstVersion) {
    if (const int code = enc.PutColumn(kv.qualifierBytes()); code != 0) return code;
  }
  if (const int code = enc.PutValue(kv.timestamp, kv.isLastVersion); code != 0) return code;
  return kv.isDelete ? enc.PutDelete() : enc.PutBinary(kv.valueBytes());
}

// A delete of one column up to the cell's version, or without a qualifier of the whole family.
int DeleteUpTo(const VornCKeyValue& kv, RowColEncoder& enc) {
  if (kv.qualifierLen == 0) return enc.BuildRowDelete(kv.timestamp);
  if (const int code = enc.PutColumn(kv.qualifierBytes()); code != 0) return code;
  // Each delete writes its own column with a single version, so the last-version argument is fixed
  // to true and the cell's own flags are not consulted.
  if (const int code = enc.PutValue(kv.timestamp, true); code != 0) return code;
  return enc.PutDelete();
}

// Differs from DeleteUpTo in its closing marker and in having no whole-family form: an empty
// qualifier goes to PutColumn as it is.
int DeleteExact(const VornCKeyValue& kv, RowColEncoder& enc) {
  if (const int code = enc.PutColumn(kv.qualifierBytes()); code != 0) return code;
  if (const int code = enc.PutValue(kv.timestamp, true); code != 0) return code;
  return enc.PutDeleteExact();
}

}  // namespace

char* duplicateBuffer(const uint8_t* src, uint64_t len, uint64_t pos) {
  if (src == nullptr || pos > len) return nullptr;
  auto* copy = new char[len];
  std::memcpy(copy, src + pos, len);
  return copy;
}

char* duplicateString(const char* src, uint64_t len) {
  if (src == nullptr) return nullptr;
  auto* copy = new char[len + 1];
  std::memcpy(copy, src, len);
  copy[len] = '\0';
  return copy;
}

VornCKeyValue::Owned& VornCKeyValue::owned() {
  if (owned_ == nullptr) owned_ = std::make_unique<Owned>();
  return *owned_;
}

void VornCKeyValue::updateValue(const std::string& v) { (void)checkedUpdateValue(v); }

Status VornCKeyValue::checkedUpdateValue(std::string_view v) {
  if (!copyValue) return Status(EINVAL);
  // `value` is set again after the assignment because assign may move the string's storage.
  // Clearing isIntValue matters too: otherwise valueBytes would go on returning the integer.
  std::string& own = owned().value;
  own.assign(v);
  value = own.data();
  valueLen = own.size();
  isIntValue = false;
  return Status::Ok();
}

namespace {

// A pointer kept, or with a copying cell's `own` the bytes copied into it; nothing for null.
void StoreBytes(const uint8_t* bytes, uint64_t len, const char** to, std::string* own) {
  if (own == nullptr) {
    *to = reinterpret_cast<const char*>(bytes);
    return;
  }
  if (bytes == nullptr) return;
  own->assign(reinterpret_cast<const char*>(bytes), len);
  *to = own->data();
}

}  // namespace

void VornCKeyValue::setQualifier(const uint8_t* q, uint64_t len) {
  qualifierLen = len;
  StoreBytes(q, len, &qualifier, copyValue ? &owned().qualifier : nullptr);
}

void VornCKeyValue::setValue(const uint8_t* v, uint64_t len) {
  valueLen = len;
  StoreBytes(v, len, &value, copyValue ? &owned().value : nullptr);
}

std::string_view VornCKeyValue::valueBytes() const {
  if (!isIntValue) return {value, valueLen};
  // The returned view needs storage that outlives this call, hence the member buffer. The view
  // lasts no longer than the cell, and a later call rewrites the same eight bytes. So this const
  // method writes to the object, and two threads must not call it on one integer cell at once.
  std::memcpy(intBytes_, &intValue, sizeof intBytes_);
  return {intBytes_, sizeof intBytes_};
}

Status VornCKeyValue::readKeyValue(int index, RowColEncoder* enc, DBTimeRange* range,
                                   uint8_t kind) const {
  VORN_DEBUG(LibHdfsApi,
             "index = %lld, firstCell = %lld, lastCell = %lld, timestamp = %lld, type = %lld",
             index, isFirstVersion, isLastVersion, timestamp, kind);
  // INT64_MAX stands for the latest version, not a real time, and would stretch the maximum to the
  // top of the range. The range is widened before encoding, so it includes this cell even when the
  // encoder then fails.
  if (range != nullptr && timestamp != INT64_MAX) {
    range->min = std::min(range->min, timestamp);
    range->max = std::max(range->max, timestamp);
  }
  switch (kind) {
    case put_kind::kPut:
    case put_kind::kPutAsync:
    case put_kind::kPutBuffered:
      if (const int code = PutCell(*this, *enc); code != 0) {
        VORN_ERROR(LibHdfsApi, "Put row failed %lld type %lld", code, kind);
        return Encoded(code);
      }
      return Status::Ok();
    case 20:
    case 25:
    case 28:
      // For these kinds isDelete picks the exact delete of one version; without it the delete
      // reaches back from the cell's timestamp. Kind 24 below does not look at the flag.
      if (const int code = isDelete ? DeleteExact(*this, *enc) : DeleteUpTo(*this, *enc);
          code != 0) {
        VORN_ERROR(LibHdfsApi, "Delete failed %lld type %lld qual %lld del %lld", code, kind,
                   qualifierLen, isDelete);
        return Encoded(code);
      }
      return Status::Ok();
    case 24:
      if (const int code = DeleteUpTo(*this, *enc); code != 0) {
        VORN_ERROR(LibHdfsApi, "Delete async failed %lld type %lld qual %lld", code, kind,
                   qualifierLen);
        return Encoded(code);
      }
      return Status::Ok();
    // Any other kind writes nothing and still reports success, so Ok alone does not mean that
    // bytes were produced.
    default:
      return Status::Ok();
  }
}

void VornCKeyValue::debugPrint() const {
  const std::string q = qualifier != nullptr ? std::string(qualifier, qualifierLen) : "(nil)";
  const std::string v = value != nullptr ? std::string(value, valueLen) : "(nil)";
  VORN_DEBUG(LibHdfsApi, "  KV: Column: %s, Value: %s", q, v);
}

// A strict ordering, as the standard sorts require: two cells with equal qualifier and timestamp
// compare false both ways. Cells a@5, ab@7, a@9 sort to a@9, a@5, ab@7, and a cell at INT64_MAX
// leads its column.
bool sortKeyValueFunc(const VornCKeyValue* a, const VornCKeyValue* b) {
  const int order = a->qualifierBytes().compare(b->qualifierBytes());
  if (order != 0) return order < 0;
  return a->timestamp > b->timestamp;
}

}  // namespace vorn::fs
