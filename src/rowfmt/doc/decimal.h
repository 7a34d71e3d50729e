#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::fs {

// A decimal as documents store it: the number `unscaled` / 10^`scale`.
struct DecimalValue {
  int32_t scale = 0;
  int32_t precision = 0;
  std::string_view unscaled;  // Big-endian two's complement; empty is zero.
};

// A decimal as sign and magnitude, for comparing and tracing.
class Decimal {
 public:
  explicit Decimal(int64_t value);
  explicit Decimal(const DecimalValue& value);

  void SetValue(int64_t value) { *this = Decimal(value); }
  void SetValue(const DecimalValue& value) { *this = Decimal(value); }

  // The two readings of stored bytes, chosen by their sign bit.
  void FromPositive(const DecimalValue& value);
  void FromNegetive(const DecimalValue& value);

  // -1, 0 or 1. Exact, whatever the scales.
  int CompareTo(const Decimal& other) const;

  // The unscaled value in hexadecimal, such as "-0x1f". Lives until the value changes.
  const char* AsCStr() const;

  // The same text, written and measured as by snprintf.
  size_t SPrint(char* buffer, size_t size) const;

  // The value in decimal notation with its scale, such as "-1.50" for -150 of scale 2, or "1500"
  // for 15 of scale -2. Lives until the value changes.
  const char* AsDecimalCStr() const;

 private:
  int32_t scale_ = 0;
  int sign_ = 0;
  std::vector<uint32_t> words_;  // Least significant first; the last is not 0.
  mutable std::string text_;
  mutable std::string decimal_text_;
};

}  // namespace vorn::fs
