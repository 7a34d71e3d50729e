#include "rowfmt/doc/decimal.h"

#include <algorithm>
#include <cstdio>

#include "base/format.h"
#include "rowfmt/doc/decimal_digits.h"
#include "rowfmt/numbers.h"

namespace vorn::fs {
namespace {

using Words = std::vector<uint32_t>;

constexpr int kWordBits = 32;

void Trim(Words& words) {
  while (!words.empty() && words.back() == 0) {
    words.pop_back();
  }
}

// words = words * factor + addend
void MultiplyAdd(Words& words, uint32_t factor, uint32_t addend) {
  uint64_t carry = addend;
  for (uint32_t& word : words) {
    carry += uint64_t{word} * factor;
    word = static_cast<uint32_t>(carry);
    carry >>= kWordBits;
  }
  if (carry != 0) words.push_back(static_cast<uint32_t>(carry));
}

// Compares a * 10^exponent with b. Neither is zero.
int CompareScaled(Words a, int64_t exponent, const Words& b) {
  constexpr int64_t kDigitsPerStep = 9;
  // Stopping as soon as `a` is the longer bounds the work, however far apart the scales are.
  for (; exponent > 0 && a.size() <= b.size(); exponent -= kDigitsPerStep) {
    uint32_t factor = 1;
    for (int64_t i = 0; i < std::min(exponent, kDigitsPerStep); ++i) {
      factor *= 10;
    }
    MultiplyAdd(a, factor, 0);
  }
  if (a.size() != b.size()) return ThreeWay(a.size(), b.size());
  const auto [in_a, in_b] = std::mismatch(a.rbegin(), a.rend(), b.rbegin());
  return in_a == a.rend() ? 0 : ThreeWay(*in_a, *in_b);
}

// The big-endian `bytes` as words, each byte complemented if asked.
Words WordsOf(std::string_view bytes, bool complement) {
  Words words(bytes.size() / sizeof(uint32_t) + 1);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<uint8_t>(bytes[bytes.size() - 1 - i] ^ (complement ? 0xff : 0));
    words[i / sizeof(uint32_t)] |= uint32_t{byte} << (8 * (i % sizeof(uint32_t)));
  }
  Trim(words);
  return words;
}

}  // namespace

Decimal::Decimal(int64_t value) : sign_(ThreeWay<int64_t>(value, 0)) {
  const uint64_t magnitude = value < 0 ? WrappingSub(0, value) : value;
  words_ = {static_cast<uint32_t>(magnitude), static_cast<uint32_t>(magnitude >> kWordBits)};
  Trim(words_);
}

Decimal::Decimal(const DecimalValue& value) {
  const std::string_view bytes = value.unscaled;
  if (!bytes.empty() && static_cast<int8_t>(bytes.front()) < 0) {
    FromNegetive(value);
  } else {
    FromPositive(value);
  }
}

void Decimal::FromPositive(const DecimalValue& value) {
  scale_ = value.scale;
  text_.clear();
  words_ = WordsOf(value.unscaled, /*complement=*/false);
  sign_ = !words_.empty();
}

// The magnitude of a negative number is its complement plus one.
void Decimal::FromNegetive(const DecimalValue& value) {
  scale_ = value.scale;
  text_.clear();
  words_ = WordsOf(value.unscaled, /*complement=*/true);
  MultiplyAdd(words_, 1, 1);
  Trim(words_);
  sign_ = -1;
}

int Decimal::CompareTo(const Decimal& other) const {
  if (sign_ != other.sign_ || sign_ == 0) return ThreeWay(sign_, other.sign_);
  const int64_t exponent = int64_t{other.scale_} - scale_;
  if (exponent < 0) return -other.CompareTo(*this);
  return sign_ * CompareScaled(words_, exponent, other.words_);
}

const char* Decimal::AsCStr() const {
  if (!text_.empty()) return text_.c_str();

  text_ = sign_ < 0 ? "-0x" : "0x";
  if (words_.empty()) text_ += '0';
  for (auto word = words_.rbegin(); word != words_.rend(); ++word) {
    StrAppendFormat(&text_, word == words_.rbegin() ? "%x" : "%08x", *word);
  }
  return text_.c_str();
}

namespace {
constexpr int64_t kMostPaddingZeros = 64;
}  // namespace

const char* Decimal::AsDecimalCStr() const {
  if (!decimal_text_.empty()) return decimal_text_.c_str();

  // The magnitude in groups of nine digits, written from the highest.
  const DecimalLimbs groups = DecimalGroups(words_);
  std::string digits = groups.empty() ? "0" : std::to_string(groups.back());
  digits.reserve(groups.size() * 9 + 2);
  for (size_t i = groups.size(); i-- > 1;) StrAppendFormat(&digits, "%09u", groups[i - 1]);

  // Beyond a few dozen zeros of padding the scale is written as an exponent, so that a stored
  // scale cannot make the text as large as it likes.
  const int64_t scale = scale_;
  const int64_t padding = scale > 0 ? scale + 1 - static_cast<int64_t>(digits.size()) : -scale;
  if (digits == "0" && scale <= 0) {
  } else if (padding > kMostPaddingZeros) {
    StrAppendFormat(&digits, "E%lld", static_cast<long long>(-scale));
  } else if (scale > 0) {
    if (padding > 0) digits.insert(0, static_cast<size_t>(padding), '0');
    digits.insert(digits.size() - static_cast<size_t>(scale), 1, '.');
  } else {
    digits.append(static_cast<size_t>(-scale), '0');
  }
  decimal_text_ = (sign_ < 0 ? "-" : "") + digits;
  return decimal_text_.c_str();
}

size_t Decimal::SPrint(char* buffer, size_t size) const {
  return std::snprintf(buffer, size, "%s", AsCStr());
}

}  // namespace vorn::fs
