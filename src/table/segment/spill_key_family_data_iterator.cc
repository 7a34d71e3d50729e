/*
 * Steps through the value triples of a row's key entry and fetches each value's bytes, either from
 * the inline area behind the triples or from the chunks the spill holds for that family. Both ways
 * end in the scratch buffer that the returned view points into.
 */
#include "table/segment/spill_key_family_data_iterator.h"

#include <algorithm>

#include "table/segment/coding.h"
#include "table/segment/iov_handler.h"
#include "table/segment/spill.h"

namespace vorn::fs {

Result<bool> SpillKeyFamilyDataIterator::GetNext(uint32_t* familyId, std::string_view* value) {
  if (spill_->fmtVersion() == kKeyEntryFormat0) return Status(EINVAL);
  const std::string_view entry = row_->entryView();
  if (entry.size() < SpillKeyEntryDesc::kHeadLength) return Status(EINVAL);
  const uint32_t word0 = DecodeFixed32(entry.data());
  const uint32_t count = word0 & SpillKeyEntryDesc::kCountMask;
  if (next_ > spill_->families().size() || next_ > count) return Status(EINVAL);
  if (next_ == count) return false;
  const uint64_t head = SpillKeyEntryDesc::kHeadLength + SpillKeyEntryDesc::kTripleLength * count;
  const char* triple =
      entry.data() + SpillKeyEntryDesc::kHeadLength + SpillKeyEntryDesc::kTripleLength * next_;
  // The count comes from the entry itself, so the whole triple table must fit before a triple is
  // decoded.
  if (head > entry.size()) return Status(EINVAL);
  const uint32_t w = DecodeFixed32(triple);
  const uint32_t offset = DecodeFixed32(triple + 4);
  const uint32_t length = DecodeFixed32(triple + 8);
  *familyId = w & SpillKeyEntryDesc::kFamilyMask;

  // Growing to twice the larger size keeps regrowth rare: a scratch of 10 bytes and a value of 30
  // give 60.
  if (scratch_->size() < length) scratch_->resize(2 * std::max<size_t>(scratch_->size(), length));
  if ((w & SpillKeyEntryDesc::kInlineBit) != 0) {
    const uint64_t inlineLength =
        (word0 >> SpillKeyEntryDesc::kInlineShift) & SpillKeyEntryDesc::kCountMask;
    // The sum is taken in 64 bits, since a 32-bit one could wrap and pass.
    if (uint64_t{offset} + length > inlineLength || head + inlineLength > entry.size()) {
      return Status(EINVAL);
    }
    scratch_->replace(0, length, entry.data() + head + offset, length);
  } else {
    const Spill::FamilyWriter* family = spill_->FindFamilyWriter(static_cast<int32_t>(*familyId));
    if (family == nullptr) return Status(EINVAL);
    IOVHandler data;
    data.SetUp(family->dataWriter.iovs());
    VORN_TRY(data.CopyOut(scratch_->data(), length, offset));
  }
  // Not reached on failure, so a further call meets the same value again.
  ++next_;
  *value = {scratch_->data(), length};
  return true;
}

}  // namespace vorn::fs
