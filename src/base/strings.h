#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn/export.h"

namespace vorn::fs {

// A byte string that is not owned.
using StringRef = std::string_view;

inline constexpr std::string_view kWhitespace = " \t\n\v\f\r";

// The text of a C string that may be null.
inline std::string_view ViewOf(const char* text) { return text != nullptr ? text : ""; }

// The pieces between separators, empty ones included: "a,,b" gives "a", "" and "b".
std::vector<std::string_view> Split(std::string_view text, char separator);

// The non-empty pieces between any of the delimiters, as strtok gives them.
std::vector<std::string_view> Tokenize(std::string_view text,
                                       std::string_view delimiters = kWhitespace);

// What stands before and after the first separator, if there is one.
std::optional<std::pair<std::string_view, std::string_view>> SplitOnce(std::string_view text,
                                                                       char separator);

template <typename Range>
std::string Join(const Range& pieces, std::string_view separator) {
  std::string joined;
  std::string_view before;
  for (const auto& piece : pieces) {
    joined.append(before).append(piece);
    before = separator;
  }
  return joined;
}

std::string_view Trim(std::string_view text, std::string_view characters = kWhitespace);
std::string RemoveWhitespace(std::string_view text);

// These know ASCII only, whatever the host's locale.
std::string ToLower(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// True for one or more decimal digits and nothing else.
bool IsAllDigits(std::string_view text);

// Two lower-case digits for each byte.
std::string ToHex(std::string_view bytes);

// Copies as snprintf does: at most size - 1 characters and a terminator, nothing for size 0.
// Returns the number of characters copied.
size_t CopyToBuffer(std::string_view text, char* buffer, size_t size);

// Strict: the whole text must be a number that fits T.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, int base = 10) {
  T value{};
  const char* end = text.data() + text.size();
  const std::from_chars_result result = std::from_chars(text.data(), end, value, base);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

// Lenient, as strtoll: skips white space, saturates, and ignores what follows the number. Base 0
// reads 0x as hexadecimal and a leading 0 as octal. Nothing when there is no digit.
std::optional<int64_t> ParseLeadingNumber(std::string_view text, int base = 10);

// As atoi, but saturating.
int Atoi(std::string_view text);

// Writes a number in decimal; safe in a signal handler. A text too long for the buffer loses its
// leading characters. Returns the number of characters before the terminator.
VORN_EXPORT size_t safe_itoa(int64_t value, char* buffer, size_t size);

}  // namespace vorn::fs
