/*
 * Cuts, trims, converts and copies byte strings. Split, Tokenize, SplitOnce and Trim return views
 * into the caller's text, which must outlive them. Split repeats SplitOnce until no separator is
 * left, RemoveWhitespace joins what Tokenize finds, and Atoi narrows what ParseLeadingNumber
 * reads.
 */
#include "base/strings.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace vorn::fs {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (const auto halves = SplitOnce(text, separator)) {
    pieces.push_back(halves->first);
    text = halves->second;
  }
  // The remainder is added even when empty, so "a," gives "a" and "", and an empty text gives one
  // empty piece.
  pieces.push_back(text);
  return pieces;
}

std::vector<std::string_view> Tokenize(std::string_view text, std::string_view delimiters) {
  std::vector<std::string_view> tokens;
  size_t start = text.find_first_not_of(delimiters);
  while (start != std::string_view::npos) {
    const size_t end = text.find_first_of(delimiters, start);
    // For the last token `end` is npos; substr cuts the oversized count, and the next search from
    // npos ends the loop.
    tokens.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(delimiters, end);
  }
  return tokens;
}

std::optional<std::pair<std::string_view, std::string_view>> SplitOnce(std::string_view text,
                                                                       char separator) {
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair(text.substr(0, at), text.substr(at + 1));
}

std::string_view Trim(std::string_view text, std::string_view characters) {
  text.remove_prefix(std::min(text.find_first_not_of(characters), text.size()));
  // If nothing is left, find_last_not_of gives npos, and adding 1 wraps to 0, an empty result.
  return text.substr(0, text.find_last_not_of(characters) + 1);
}

std::string RemoveWhitespace(std::string_view text) { return Join(Tokenize(text), ""); }

std::string ToLower(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), LowerAscii);
  return lower;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, LowerAscii, LowerAscii);
}

bool IsAllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string ToHex(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The bytes are read as unsigned so that the shift gives an index from 0 to 15, also for bytes
  // above 0x7f.
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xf];
  }
  return hex;
}

size_t CopyToBuffer(std::string_view text, char* buffer, size_t size) {
  if (size == 0) return 0;
  const size_t copied = text.copy(buffer, size - 1);
  buffer[copied] = '\0';
  return copied;
}

std::optional<int64_t> ParseLeadingNumber(std::string_view text, int base) {
  // strtoll needs a terminator, which a view need not have.
  const std::string terminated(text);
  char* end = nullptr;
  const int64_t value = std::strtoll(terminated.c_str(), &end, base);
  if (end == terminated.c_str()) return std::nullopt;
  return value;
}

int Atoi(std::string_view text) {
  // Clamping comes before the narrowing cast: "3000000000" gives 2147483647 and does not wrap.
  return static_cast<int>(
      std::clamp<int64_t>(ParseLeadingNumber(text).value_or(0), INT_MIN, INT_MAX));
}

size_t safe_itoa(int64_t value, char* buffer, size_t size) {
  if (size == 0) return 0;
  char text[sizeof("-9223372036854775808")];
  const char* end = std::to_chars(text, text + sizeof(text), value).ptr;
  // Keeps the tail of the digits: 12345 in a buffer of 4 becomes "345".
  const size_t kept = std::min<size_t>(end - text, size - 1);
  return CopyToBuffer({end - kept, kept}, buffer, size);
}

}  // namespace vorn::fs
