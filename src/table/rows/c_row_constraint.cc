#include "table/rows/c_row_constraint.h"

#include "proto/dbserver.pb.h"

namespace vorn::fs {

void VornCRowConstraint::encodeRowConstraintMsg(RowConstraint* rc, bool /*isJson*/,
                                                bool /*isStream*/) {
  if (maxVersionsSet) rc->set_maxversions(maxVersions);
  if (minTimestamp != kDefaultMinTimestamp) rc->set_minstamp(minTimestamp);
  if (maxTimestamp != kDefaultMaxTimestamp) rc->set_maxstamp(maxTimestamp);
  for (const auto& family : families) {
    Qualifier* q = rc->add_qualifiers();
    q->set_cfid(family->id);
    for (const auto& kv : family->kvs) q->add_columns(std::string(kv->qualifierBytes()));
  }
}

VornCColumnFamily* VornCRowConstraint::addColumn(const char* family, uint64_t familyLen,
                                                 const uint8_t* qualifier, uint64_t qualifierLen,
                                                 bool setIdAndData, int id, const char* data,
                                                 uint32_t dataLen) {
  const std::string_view name(family, familyLen);
  VornCColumnFamily* found = nullptr;
  for (const auto& candidate : families) {
    if (candidate->name() == name) {
      found = candidate.get();
      break;
    }
  }
  if (found == nullptr) {
    families.push_back(std::make_unique<VornCColumnFamily>(family, familyLen, 0));
    found = families.back().get();
  }
  if (qualifier != nullptr) found->addColumn(qualifier, qualifierLen);
  if (setIdAndData) {
    found->id = id;
    found->encodedData = {data, dataLen};
  }
  return found;
}

}  // namespace vorn::fs

namespace vorn::fs {

VornCKeyValue* VornCRowConstraint::addCell(const char* family, uint64_t familyLen,
                                           const uint8_t* qualifier, uint64_t qualifierLen,
                                           const uint8_t* value, uint64_t valueLen,
                                           int64_t timestamp, bool isDelete) {
  VornCColumnFamily* found = addColumn(family, familyLen, nullptr, 0);
  return found->addColVal(qualifier, qualifierLen, value, valueLen, 0, 0, timestamp, isDelete);
}

VornCKeyValue* VornCRowConstraint::addIncrementCell(const char* family, uint64_t familyLen,
                                                    const uint8_t* qualifier, uint64_t qualifierLen,
                                                    int64_t amount, int64_t timestamp) {
  VornCKeyValue* cell =
      addCell(family, familyLen, qualifier, qualifierLen, nullptr, 0, timestamp, false);
  cell->intValue = amount;
  cell->isIntValue = true;
  return cell;
}

}  // namespace vorn::fs
