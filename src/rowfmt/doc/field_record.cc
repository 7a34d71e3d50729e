/*
 * Codes the head of a field record, and scalar values, in both directions. A head is a type byte,
 * a size descriptor, the times, and then an array index or an order number; outside arrays the key
 * follows. Small numbers sit in descriptor bits and larger ones spill into extra bytes, so the
 * readers must take these in the order the writers put them.
 */
#include "rowfmt/doc/field_record.h"

#include <bit>

#include "base/arena.h"
#include "rowfmt/diagnostics.h"
#include "rowfmt/numbers.h"

namespace vorn::fs {
namespace {

// The three bits above the type come back from ParseFieldHead as the op type; EncodeFieldHead
// leaves them 0.
constexpr unsigned kTypeBits = 5;

// Some bits of a descriptor byte that hold a small number, or say how many bytes after the
// descriptor hold a larger one.
class SizePart {
 public:
  explicit constexpr SizePart(unsigned bits) : bits_(bits) {}

  // With 8 bits the limit is 251, so 300, which takes two bytes, is stored as 253 here and
  // PutExtra adds the two bytes.
  unsigned InByte(uint32_t number) const {
    if (bits_ == 0) return 0;
    return number <= Limit() ? number : Limit() + ByteWidth(number);
  }

  void PutExtra(uint32_t number, RecordBytes& out) const {
    if (number > Limit()) out.PutNumber(number, ByteWidth(number));
  }

  // The distance above the limit is the byte count: 253 - 251 gives 2. A part of one bit or none
  // has no escapes and returns its bits as they are.
  uint32_t Read(unsigned in_byte, ByteReader& reader) const {
    return in_byte <= Limit() ? in_byte : reader.ReadNumber(in_byte - Limit());
  }

 private:
  // The top four values are the escapes, in a part that has room for them.
  uint32_t Limit() const { return bits_ <= 1 ? UINT32_MAX : (1u << bits_) - 5; }

  unsigned bits_;
};

constexpr SizePart kOrderPart(8);

// One byte with the key length in its low bits and the value size in its high bits.
class KeyValueSizeDescriptor {
 public:
  KeyValueSizeDescriptor(DocType type, bool in_array)
      : key_bits_(in_array ? 0 : KeyBits(type)), key_(key_bits_), value_(8 - key_bits_) {}

  void Serialize(uint32_t key_length, uint32_t value_size, RecordBytes& out) const {
    // A string with a 3-byte key and a 20-byte value gets 3 | 12 << 4, that is 195: the value part
    // has 4 bits and a limit of 11, and 12 announces one more byte, which holds 20.
    out.PutByte(key_.InByte(key_length) | value_.InByte(value_size) << key_bits_);
    key_.PutExtra(key_length, out);
    value_.PutExtra(value_size, out);
  }

  std::pair<uint32_t, uint32_t> Deserialize(ByteReader& reader) const {
    const unsigned byte = reader.Read<uint8_t>();
    const uint32_t key_length = key_.Read(BitField(byte, 0, key_bits_), reader);
    return {key_length, value_.Read(byte >> key_bits_, reader)};
  }

 private:
  // A boolean's value fits the one bit left over. Where 8 bits go to the key the value size is not
  // stored, and the type alone has to give it.
  static unsigned KeyBits(DocType type) {
    if (type == DocType::kBoolean) return 7;
    return type == DocType::kString || type >= DocType::kDecimal ? 4 : 8;
  }

  // Declared first because the two parts are built from it.
  unsigned key_bits_;
  SizePart key_;
  SizePart value_;
};

// The descriptor byte of a decimal: the width codes of precision and scale, then the length.
constexpr unsigned kScaleCodeShift = 2;
constexpr unsigned kDecimalLengthShift = 4;
constexpr size_t kDecimalLengthFollows = 15;

void EncodeDecimalHead(const DecimalValue& decimal, RecordBytes& out) {
  // Taken as unsigned, a negative number gets the four-byte form.
  const unsigned precision_code = WidthCode(decimal.precision);
  const unsigned scale_code = WidthCode(decimal.scale);
  // A length of exactly 15 also takes the long form, since 15 in these bits tells the reader that
  // four more bytes hold it.
  const size_t length = std::min(decimal.unscaled.size(), kDecimalLengthFollows);

  out.PutByte(precision_code | scale_code << kScaleCodeShift | length << kDecimalLengthShift);
  if (length == kDecimalLengthFollows) out.PutNumber(decimal.unscaled.size(), sizeof(uint32_t));
  out.PutNumber(decimal.precision, WidthOfCode(precision_code));
  out.PutNumber(decimal.scale, WidthOfCode(scale_code));
}

DocValue ParseDecimal(ByteReader& reader, Arena& arena) {
  const unsigned descriptor = reader.Read<uint8_t>();
  size_t length = descriptor >> kDecimalLengthShift;
  if (length == kDecimalLengthFollows) length = reader.Read<uint32_t>();

  DecimalValue decimal;
  decimal.precision = reader.ReadNumber(WidthOfCode(BitField(descriptor, 0, 2)));
  decimal.scale = reader.ReadNumber(WidthOfCode(BitField(descriptor, kScaleCodeShift, 2)));
  decimal.unscaled = arena.Copy(reader.ReadBytes(length));
  return DocValue::OfDecimal(arena, decimal);
}

// 1, 2, 4 and 8 for the four integer types, in their order.
size_t IntegerWidth(DocType type) {
  return size_t{1} << (static_cast<int>(type) - static_cast<int>(DocType::kByte));
}

}  // namespace

Status CheckStoredType(DocType type) {
  if (type >= DocType::kNull && type <= DocType::kArray) return Status::Ok();
  return RefuseInput("Invalid type (%u) in the json document\n", type);
}

// A boolean matches no branch and leaves both parts empty, as EncodeFieldHead puts it into the
// size descriptor.
EncodedScalar::EncodedScalar(const DocValue& value) {
  const DocType type = value.GetType();
  if (value.HasBytes()) {
    tail = value.GetBytes();
  } else if (value.IsInteger()) {
    fixed.PutNumber(value.INT64Value(), IntegerWidth(type));
  } else if (value.IsTemporal()) {
    // The width varies with the number, so the value size in the head is what tells ParseScalar
    // how much to read.
    fixed.PutNumber(value.INT64Value(), ByteWidth(value.INT64Value()));
  } else if (type == DocType::kFloat) {
    fixed.PutNumber(std::bit_cast<uint32_t>(value.FloatValue()), sizeof(float));
  } else if (type == DocType::kDouble) {
    fixed.PutNumber(std::bit_cast<uint64_t>(value.DoubleValue()), sizeof(double));
  } else if (type == DocType::kDecimal) {
    EncodeDecimalHead(value.GetDecimal(), fixed);
    tail = value.GetDecimal().unscaled;
  }
}

Status EncodeFieldHead(const DocKeyValue& field, uint32_t value_size, const FieldContext& context,
                       RecordBytes& out) {
  const DocType type = field.value.GetType();
  VORN_TRY(CheckStoredType(type));
  // The array branch below follows array_index, and the other writes none, so field and context
  // must agree before a byte is written.
  if (field.IsArrayElement() != context.in_array) return Status(EINVAL);
  if (context.in_array && !field.key.empty()) return Status(EINVAL);
  if (type == DocType::kBoolean) value_size = field.value.BoolValue();

  out.PutByte(static_cast<uint8_t>(type));
  KeyValueSizeDescriptor(type, context.in_array).Serialize(field.key.size(), value_size, out);
  VORN_TRY(field.times.RowColSerialize(context.parent_time, context.keep_field_times, out));
  if (context.in_array) {
    field.array_index->RowColSerialize(context.row_time, context.array_count, out);
  } else {
    out.PutByte(kOrderPart.InByte(field.order_index));
    kOrderPart.PutExtra(field.order_index, out);
  }
  return Status::Ok();
}

Result<FieldHead> ParseFieldHead(uint8_t type_byte, ByteReader& reader, const FieldContext& context,
                                 Arena& arena, DocKeyValue& field) {
  const auto type = static_cast<DocType>(BitField(type_byte, 0, kTypeBits));
  VORN_TRY(CheckStoredType(type));

  const auto [key_length, value_size] =
      KeyValueSizeDescriptor(type, context.in_array).Deserialize(reader);
  // What was read for a boolean is the value itself, and no value bytes follow it.
  field.value_size = type == DocType::kBoolean ? 0 : value_size;
  field.times.ParseFromRowCol(reader, context.parent_time);
  if (context.in_array) {
    const auto index = ArrayIndexDescriptor::ParseFromRowCol(reader, context.row_time);
    field.array_index = arena.New<ArrayIndexDescriptor>(index);
  } else {
    field.order_index = kOrderPart.Read(reader.Read<uint8_t>(), reader);
    field.key = reader.ReadBytes(key_length);
  }
  // One test covers all the reads above, so nothing read so far may be relied on before it.
  VORN_TRY(reader.status());
  return FieldHead{type, static_cast<uint8_t>(type_byte >> kTypeBits), value_size};
}

DocValue ParseScalar(const FieldHead& head, ByteReader& reader, Arena& arena) {
  switch (head.type) {
    case DocType::kNull:
      return DocValue::Null();
    case DocType::kBoolean:
      return DocValue::Bool(head.value_size != 0);
    case DocType::kString:
      return DocValue::Utf8(reader.ReadBytes(head.value_size));
    case DocType::kBinary:
      return DocValue::Binary(reader.ReadBytes(head.value_size));
    case DocType::kByte:
      return DocValue::Int8(reader.Read<int8_t>());
    case DocType::kShort:
      return DocValue::Int16(reader.Read<int16_t>());
    case DocType::kInt:
      return DocValue::Int32(reader.Read<int32_t>());
    case DocType::kLong:
      return DocValue::Int64(reader.Read<int64_t>());
    case DocType::kFloat:
      return DocValue::Float(std::bit_cast<float>(reader.Read<uint32_t>()));
    case DocType::kDouble:
      return DocValue::Double(std::bit_cast<double>(reader.Read<uint64_t>()));
    case DocType::kDecimal:
      return ParseDecimal(reader, arena);
    default:
      // The temporal types, whose width varies. Maps and arrays would also end up here, so the
      // caller must have handled them.
      return DocValue::Integer(head.type, reader.ReadNumber(head.value_size));
  }
}

}  // namespace vorn::fs
