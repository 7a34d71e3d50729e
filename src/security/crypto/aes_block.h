#pragma once

#include <span>
#include <string_view>

#include "base/status.h"
#include "security/crypto/sizes.h"
#include "vorn/export.h"

// The pieces that AES and GCM are made of, for programs that compute a key stream themselves.

namespace vorn::fs {

// One AES-256 block. EINVAL for a key that is not 32 bytes long, EIO if OpenSSL fails.
VORN_EXPORT Result<CipherBlock> AESEncrypt(std::string_view key, const CipherBlock& in);

// The product in GF(2^128), as GHASH defines it (NIST SP 800-38D).
VORN_EXPORT CipherBlock gf_mult(const CipherBlock& x, const CipherBlock& y);

// Adds one to the last four bytes, a big-endian number, modulo 2^32.
VORN_EXPORT void inc32(CipherBlock& block);

// Adds one to a big-endian number of any length, which wraps to zero.
void IncrementBigEndian(std::span<uint8_t> number);

inline constexpr size_t kMaxRoundKeyWords = 60;

// The key expansion of FIPS 197. Writes 4 * (rounds + 1) big-endian words and returns the number of
// rounds: 10, 12 or 14 for a key of 16, 24 or 32 bytes, and 0 for any other.
VORN_EXPORT int rijndaelKeySetupEnc(std::span<uint32_t, kMaxRoundKeyWords> round_keys,
                                    std::string_view key);

}  // namespace vorn::fs
