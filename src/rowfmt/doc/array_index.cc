/*
 * Reads, writes and orders the keys of array elements. Bit 0 of the leading flags byte is the
 * type; an absolute key then has a four-byte index. An associative key uses bits 1 to 3 for the
 * time code, 4 and 5 for the uniquifier code of that time, and 6 and 7 for a length code, followed
 * by the time, a stated length if needed, and the uniquifier bytes. A pending position becomes
 * such bytes only on writing, when the element count is known.
 */
#include "rowfmt/doc/array_index.h"

#include "rowfmt/numbers.h"

namespace vorn::fs {
namespace {

constexpr unsigned kTimeCodeShift = 1;
constexpr unsigned kUniqCodeShift = 4;
constexpr unsigned kLengthCodeShift = 6;

// The length codes below this stand for one to three uniquifier bytes.
constexpr unsigned kStatedLength = 3;

uint8_t GetUniqSize(uint32_t count) {
  constexpr uint32_t kLargestInThreeBytes = 0xffffff;
  // 70000 is above 65535 but fits three bytes, so it gets 3; other counts take the width from
  // ByteWidth.
  return count > UINT16_MAX && count <= kLargestInThreeBytes ? 3 : ByteWidth(count);
}

ArrayIndexDescriptor ResolvePosition(uint32_t position, uint32_t array_count) {
  // After a merge an array can have fewer elements than the largest position among them.
  ArrayIndexDescriptor index{.type = ArrayIndexTypeAssociative,
                             .uniq_length = GetUniqSize(std::max(array_count, position))};
  // Fills from the back, highest byte first, so that keys of equal width compare in position
  // order. Position 5 in an array of 70000 becomes the bytes 0, 0, 5.
  for (size_t i = index.uniq_length; i-- > 0; position >>= 8) {
    index.uniq_bytes[i] = static_cast<char>(position);
  }
  return index;
}

size_t ReadUniquifierLength(ByteReader& reader, unsigned length_code) {
  if (length_code != kStatedLength) return length_code + 1;
  const size_t width = reader.Read<uint8_t>();
  if (width > sizeof(uint32_t)) reader.Reject();
  return reader.ReadNumber(width);
}

}  // namespace

ArrayIndexDescriptor ArrayIndexDescriptor::ParseFromRowCol(ByteReader& reader,
                                                           TimeAndUniq row_time) {
  const unsigned flags = reader.Read<uint8_t>();
  if (BitField(flags, 0, 1) == ArrayIndexTypeAbsolute) return Absolute(reader.Read<uint32_t>());

  const TimeCodes codes{BitField(flags, kTimeCodeShift, 3), BitField(flags, kUniqCodeShift, 2)};
  ArrayIndexDescriptor index{.time = codes.Read(reader, row_time),
                             .type = ArrayIndexTypeAssociative};
  const size_t length = ReadUniquifierLength(reader, BitField(flags, kLengthCodeShift, 2));
  if (length > index.uniq_bytes.size()) reader.Reject();
  index.uniq_length = reader.ReadBytes(length).copy(index.uniq_bytes.data(), length);
  return index;
}

void ArrayIndexDescriptor::RowColSerialize(TimeAndUniq row_time, uint32_t array_count,
                                           RecordBytes& out) const {
  if (type == ArrayIndexTypeAbsolute) {
    out.PutByte(type);
    out.PutNumber(absolute_index(), sizeof(uint32_t));
    return;
  }
  if (pending_position) {
    // The resolved key has no pending position, so this recursion goes one level deep.
    ResolvePosition(absolute_index(), array_count).RowColSerialize(row_time, array_count, out);
    return;
  }

  const TimeCodes codes = TimeCodes::Of(time, row_time);
  // Codes 0 to 2 can only say one to three bytes. A length of 5 gets code 3, then a byte 1 for the
  // width of the length and a byte 5 for the length itself.
  const bool stated = uniq_length == 0 || uniq_length > kStatedLength;
  const unsigned length_code = stated ? kStatedLength : uniq_length - 1;
  out.PutByte(type | codes.time << kTimeCodeShift | codes.uniq << kUniqCodeShift |
              length_code << kLengthCodeShift);
  codes.Write(time, row_time, out);
  if (stated) {
    out.PutByte(sizeof(uniq_length));
    out.PutByte(uniq_length);
  }
  for (const char byte : uniquifier()) {
    out.PutByte(byte);
  }
}

// Absolute keys sort before associative ones, and their index is compared through `time`. As an
// empty uniquifier matches any, equality is not transitive: two keys that differ only in those
// bytes both equal a third that has none.
int ArrayIndexDescriptor::CompareTo(const ArrayIndexDescriptor& other) const {
  if (type != other.type) return type - other.type;
  if (time != other.time) return ThreeWay(time, other.time);
  if (uniq_length == 0 || other.uniq_length == 0) return 0;
  return uniquifier().compare(other.uniquifier());
}

}  // namespace vorn::fs
