#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rowfmt/doc/decimal.h"

namespace vorn::fs {

class Arena;
class Document;

// The numbers are stored, and are those of the schema's JsonValueType.
enum class DocType : uint8_t {
  kUnknown = 0,
  kNull = 1,
  kBoolean = 2,
  kString = 3,
  kByte = 4,
  kShort = 5,
  kInt = 6,
  kLong = 7,
  kFloat = 8,
  kDouble = 9,
  kDecimal = 10,
  kDate = 11,       // Days since 1970-01-01.
  kTime = 12,       // Milliseconds since midnight.
  kTimestamp = 13,  // Milliseconds since the epoch.
  kInterval = 14,   // Milliseconds.
  kBinary = 15,
  kMap = 16,
  kArray = 17,
};

// A typed value: small, and copied freely. It refers to, and never owns, the bytes of a string or
// binary, a decimal or a nested document.
class DocValue {
 public:
  DocValue() = default;

  static DocValue Null() { return {DocType::kNull, {}}; }
  static DocValue Bool(bool value) { return Integer(DocType::kBoolean, value); }
  static DocValue Int8(int8_t value) { return Integer(DocType::kByte, value); }
  static DocValue Int16(int16_t value) { return Integer(DocType::kShort, value); }
  static DocValue Int32(int32_t value) { return Integer(DocType::kInt, value); }
  static DocValue Int64(int64_t value) { return Integer(DocType::kLong, value); }
  static DocValue Float(float value) { return {DocType::kFloat, {.single = value}}; }
  static DocValue Double(double value) { return {DocType::kDouble, {.real = value}}; }
  static DocValue Date(int64_t days) { return Integer(DocType::kDate, days); }
  static DocValue Time(int64_t millis) { return Integer(DocType::kTime, millis); }
  static DocValue Timestamp(int64_t millis) { return Integer(DocType::kTimestamp, millis); }
  static DocValue Interval(int64_t millis) { return Integer(DocType::kInterval, millis); }
  static DocValue Utf8(std::string_view text) { return Bytes(DocType::kString, text); }
  static DocValue Binary(std::string_view bytes) { return Bytes(DocType::kBinary, bytes); }

  // Copies the record, but not its bytes, into `arena`.
  static DocValue OfDecimal(Arena& arena, const DecimalValue& value);

  // A map or an array, as `document` is.
  static DocValue OfDocument(Document* document);

  // For the boolean, integer and temporal types. `value` must fit the type.
  static DocValue Integer(DocType type, int64_t value) { return {type, {.integer = value}}; }

  DocType GetType() const { return type_; }
  bool IsArray() const { return type_ == DocType::kArray; }
  bool IsDocument() const { return IsIn(DocType::kMap, DocType::kArray); }
  bool IsInteger() const { return IsIn(DocType::kByte, DocType::kLong); }
  bool IsNumber() const { return IsIn(DocType::kByte, DocType::kDouble); }
  bool IsTemporal() const { return IsIn(DocType::kDate, DocType::kInterval); }
  bool HasBytes() const { return type_ == DocType::kString || type_ == DocType::kBinary; }

  // Each of these serves only the types that its name or comment says.
  bool BoolValue() const { return payload_.integer != 0; }
  int64_t INT64Value() const { return payload_.integer; }  // Integer and temporal types.
  float FloatValue() const { return payload_.single; }
  double DoubleValue() const;                                              // Any number.
  std::string_view GetBytes() const { return {payload_.bytes, length_}; }  // String or binary.
  const DecimalValue& GetDecimal() const { return *payload_.decimal; }
  Document* GetDocument() const { return payload_.document; }

  // Bits 5 to 7 of the stored type byte, where change records keep their operation. Never written.
  uint8_t op_type() const { return op_type_; }
  void set_op_type(uint8_t op_type) { op_type_ = op_type; }

  bool IsComparable() const { return IsIn(DocType::kBoolean, DocType::kBinary); }
  bool IsComparableTo(const DocValue& other) const;

  // Negative, 0 or positive; 0 also where a NaN is involved. Requires IsComparableTo.
  int CompareTo(const DocValue& other) const;

  // Numbers are equal across widths. A NaN equals only a NaN.
  bool Equals(const DocValue& other) const;

  // As Equals, but the types must be the same too, at every depth.
  bool StronglyEquals(const DocValue& other) const;

  // A copy that refers to nothing outside `arena`.
  DocValue CopyToArena(Arena& arena) const;

 private:
  union Payload {
    int64_t integer = 0;
    float single;
    double real;
    const char* bytes;
    const DecimalValue* decimal;
    Document* document;
  };

  DocValue(DocType type, Payload payload, size_t length = 0)
      : payload_(payload), length_(length), type_(type) {}

  static DocValue Bytes(DocType type, std::string_view bytes) {
    return {type, {.bytes = bytes.data()}, bytes.size()};
  }

  bool IsIn(DocType first, DocType last) const { return type_ >= first && type_ <= last; }
  int CompareNumber(const DocValue& other) const;

  Payload payload_;
  size_t length_ = 0;
  DocType type_ = DocType::kUnknown;
  uint8_t op_type_ = 0;
};

}  // namespace vorn::fs
