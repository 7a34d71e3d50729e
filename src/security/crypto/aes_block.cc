/*
 * Provides single AES block encryption, multiplication for GHASH, big-endian counters and the AES
 * key schedule. AESEncrypt calls OpenSSL, while the rest is computed here. The key schedule draws
 * on an S-box that is built at compile time from Double and AffineMap.
 */
#include "security/crypto/aes_block.h"

#include <bit>

#include "base/byte_order.h"
#include "security/openssl/ossl_dyn.h"

namespace vorn::fs {
namespace {

// Multiplication by x in the field of AES, GF(2^8).
constexpr uint8_t Double(uint8_t value) {
  constexpr uint8_t kReduction = 0x1b;
  // The cast drops the bit shifted out and the reduction makes up for it: 0x80 becomes 0x1b.
  return static_cast<uint8_t>((value << 1) ^ ((value & 0x80) != 0 ? kReduction : 0));
}

constexpr uint8_t AffineMap(uint8_t value) {
  constexpr uint8_t kOffset = 0x63;
  return value ^ std::rotl(value, 1) ^ std::rotl(value, 2) ^ std::rotl(value, 3) ^
         std::rotl(value, 4) ^ kOffset;
}

// The S-box maps each byte's inverse. 3 generates the field, so 3^i has the inverse 3^(255 - i).
constexpr std::array<uint8_t, 256> kSBox = [] {
  std::array<uint8_t, 256> power{1};
  // Multiplies by 3 as p + 2p, where adding is XOR: 1, 3, 5, 15 and so on.
  for (size_t i = 1; i < power.size(); ++i) power[i] = power[i - 1] ^ Double(power[i - 1]);

  // Zero has no inverse and is no power of 3, so its entry is set apart.
  std::array<uint8_t, 256> box{AffineMap(0)};
  // Stops at 254 because 3^255 is 1 again, the same as 3^0.
  for (size_t i = 0; i < 255; ++i) box[power[i]] = AffineMap(power[255 - i]);
  return box;
}();

uint32_t SubWord(uint32_t word) {
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    result |= uint32_t{kSBox[(word >> shift) & 0xff]} << shift;
  }
  return result;
}

// Multiplication by x in the field of GHASH, whose bit order makes it a shift to the right.
void Double(CipherBlock& block) {
  constexpr uint8_t kReduction = 0xe1;
  // Read before the loop, which shifts this bit out.
  const bool overflows = (block.back() & 1) != 0;
  // Runs from the last byte down, so that block[i - 1] still has its old value when its low bit is
  // carried over.
  for (size_t i = block.size() - 1; i > 0; --i) {
    block[i] = static_cast<uint8_t>((block[i] >> 1) | (block[i - 1] << 7));
  }
  block[0] = (block[0] >> 1) ^ (overflows ? kReduction : 0);
}

}  // namespace

Result<CipherBlock> AESEncrypt(std::string_view key, const CipherBlock& in) {
  if (key.size() != KeySizeInBytes) return Status(EINVAL);

  // Unlike the rest of OpenSSL, this call returns 0 for success.
  AES_KEY expanded;
  constexpr int kKeyBits = KeySizeInBytes * 8;
  if (CallOpenSsl(OsslDyn::_AES_set_encrypt_key, Unsigned(key.data()), kKeyBits, &expanded) != 0) {
    return Status(EIO);
  }
  CipherBlock out{};
  CallOpenSsl(OsslDyn::_AES_encrypt, in.data(), out.data(), &expanded);
  return out;
}

CipherBlock gf_mult(const CipherBlock& x, const CipherBlock& y) {
  CipherBlock product{};
  CipherBlock term = y;
  // `term` is y times a growing power of x, added for each set bit. The highest bit of the first
  // byte stands for 1, so an x of 0x80 followed by zeros returns y.
  for (const uint8_t byte : x) {
    for (uint8_t bit = 0x80; bit != 0; bit >>= 1) {
      const uint8_t mask = (byte & bit) != 0 ? 0xff : 0;
      for (size_t i = 0; i < product.size(); ++i) product[i] ^= term[i] & mask;
      Double(term);
    }
  }
  return product;
}

// The carry stops at these four bytes: ff ff ff ff becomes zero and the first twelve stay as they
// are.
void inc32(CipherBlock& block) { IncrementBigEndian(std::span(block).last<4>()); }

void IncrementBigEndian(std::span<uint8_t> number) {
  for (auto byte = number.rbegin(); byte != number.rend(); ++byte) {
    // A byte that did not wrap ends the carry: 00 ff becomes 01 00.
    if (++*byte != 0) return;
  }
}

int rijndaelKeySetupEnc(std::span<uint32_t, kMaxRoundKeyWords> round_keys, std::string_view key) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) return 0;
  const size_t key_words = key.size() / 4;
  // A 32-byte key has 8 words and 14 rounds, which makes 60 round-key words and just fills the
  // span.
  const size_t rounds = key_words + 6;

  for (size_t i = 0; i < key_words; ++i) round_keys[i] = LoadBE<uint32_t>(&key[4 * i]);

  uint8_t round_constant = 1;
  for (size_t i = key_words; i < 4 * (rounds + 1); ++i) {
    uint32_t word = round_keys[i - 1];
    if (i % key_words == 0) {
      word = SubWord(std::rotl(word, 8)) ^ (uint32_t{round_constant} << 24);
      round_constant = Double(round_constant);
    } else if (key_words == 8 && i % key_words == 4) {
      // Only 32-byte keys have this extra substitution, halfway between two round constants.
      word = SubWord(word);
    }
    round_keys[i] = round_keys[i - key_words] ^ word;
  }
  return static_cast<int>(rounds);
}

}  // namespace vorn::fs
