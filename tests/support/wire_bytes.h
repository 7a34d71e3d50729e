#pragma once

// The bytes of a message as a peer received them, written as hexadecimal text ("10 00 18 01"), so
// that a test can set them against the bytes it expects and a failure shows which field differs.

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vorn::test {

inline std::string Hex(std::string_view bytes) {
  std::string text;
  for (const char byte : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<uint8_t>(byte));
    if (!text.empty()) text += ' ';
    text += digits;
  }
  return text;
}

// The fields of an encoded message in the order they came, less those numbered in `left_out`: the
// ones that change from run to run, such as file ids and credentials. "damaged" for bytes that are
// no message.
inline std::string HexWithout(std::string_view message, std::initializer_list<uint32_t> left_out) {
  size_t at = 0;
  const auto varint = [&](uint64_t* value) {
    *value = 0;
    for (int shift = 0; at < message.size() && shift < 64; shift += 7) {
      const auto byte = static_cast<uint8_t>(message[at++]);
      *value |= uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  };

  std::string kept;
  while (at < message.size()) {
    const size_t start = at;
    uint64_t tag = 0;
    uint64_t value = 0;
    if (!varint(&tag)) return "damaged";
    switch (tag & 7) {
      case 0:
        if (!varint(&value)) return "damaged";
        break;
      case 1:
        at += 8;
        break;
      case 2:
        if (!varint(&value) || value > message.size() - at) return "damaged";
        at += value;
        break;
      case 5:
        at += 4;
        break;
      default:
        return "damaged";
    }
    if (at > message.size()) return "damaged";
    bool wanted = true;
    for (const uint32_t field : left_out) wanted = wanted && (tag >> 3) != field;
    if (wanted) kept += message.substr(start, at - start);
  }
  return Hex(kept);
}

}  // namespace vorn::test
