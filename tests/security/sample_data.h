/*
 * Supplies the keys, byte strings and conversions that the security tests share. Whatever looks
 * random here comes from seeded generators, so a test sees the same data in each run.
 */
#pragma once

#include <gmock/gmock.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

#include "security/crypto/sizes.h"

namespace vorn::test {

// Both keys are 32 bytes long, the length that sealing accepts; tests shorten them to provoke a
// refusal.
inline const std::string kKey = "0123456789abcdefghijklmnopqrstuv";
inline const std::string kOtherKey = "vutsrqponmlkjihgfedcba9876543210";

// Expects an even number of digits without separators; std::stoi throws when a pair does not start
// with a digit.
inline std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// The first 16 bytes, padded with zeros.
inline fs::CipherBlock BlockOf(std::string_view bytes) {
  fs::CipherBlock block{};
  std::ranges::copy(bytes.substr(0, block.size()), block.begin());
  return block;
}

template <typename Range>
std::string BytesOf(const Range& range) {
  return std::string(range.begin(), range.end());
}

inline std::string SomeBytes(size_t size) {
  // The size is the seed, so calls with equal sizes return equal bytes, and tests may call again
  // instead of keeping a copy.
  std::minstd_rand random(size + 1);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() >> 8);
  return bytes;
}

// `text` with a few characters replaced by, removed or inserted from `alphabet`.
inline std::string Mutated(std::string text, std::string_view alphabet, std::minstd_rand& random) {
  // Makes one to three edits, each removing up to two characters and inserting at most one. The
  // position may equal the size, which appends. The caller's generator moves on, so successive
  // calls differ.
  for (int edits = 1 + random() % 3; edits > 0; --edits) {
    const size_t position = random() % (text.size() + 1);
    const size_t removed = random() % 3;
    const size_t inserted = random() % 2;
    text.replace(position, removed, inserted, alphabet[random() % alphabet.size()]);
  }
  return text;
}

}  // namespace vorn::test
