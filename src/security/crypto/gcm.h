#pragma once

#include <sys/uio.h>

#include <span>
#include <string_view>

#include "base/status.h"
#include "security/crypto/sizes.h"
#include "vorn/export.h"

// AES-256-GCM with a 16-byte IV and no additional data, straight from the input to the output on
// a cipher context of the calling thread. The result is the number of bytes written; EINVAL for a
// key that is not 32 bytes long, a vector without an address or an output that is too small; EIO
// if OpenSSL fails. An empty input gives an empty output.

namespace vorn::fs {

constexpr size_t getGCMEncryptedBufLen(size_t plain_size) {
  return plain_size + kEncryptionOverhead;
}

// Writes the IV, the ciphertext and the tag. An IV must never be used twice with one key.
VORN_EXPORT Result<size_t> gcmEncrypt(std::string_view key, const CipherBlock& iv,
                                      std::string_view plain, std::span<char> out);
VORN_EXPORT Result<size_t> gcmEncrypt(std::string_view key, const CipherBlock& iv,
                                      std::span<const iovec> plain, std::span<const iovec> out);

// EINVAL also for a body too short for IV and tag, EIO for a tag that does not match.
VORN_EXPORT Result<size_t> gcmDecrypt(std::string_view key, std::string_view body,
                                      std::span<char> out);
VORN_EXPORT Result<size_t> gcmDecrypt(std::string_view key, std::span<const iovec> body,
                                      std::span<const iovec> out);

// Length-preserving: the ciphertext alone. The caller keeps the IV, and nothing is authenticated.
VORN_EXPORT Result<size_t> LPEncrypt(std::string_view key, const CipherBlock& iv,
                                     std::string_view plain, std::span<char> out);
VORN_EXPORT Result<size_t> LPDecrypt(std::string_view key, const CipherBlock& iv,
                                     std::string_view ciphertext, std::span<char> out);

}  // namespace vorn::fs
