#pragma once

#include <sys/uio.h>

#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "security/crypto/sizes.h"

// Encryption of RPC bodies, file data and tickets with AES-256-GCM. An encrypted body is a 16-byte
// IV, the ciphertext and a 16-byte tag; nothing encrypts to nothing.
//
// Any thread may call these. They take no lock, never wait, and (the forms that return a string
// aside) allocate and copy nothing. `key` is the bytes of a key, as in Key::key(). The result is
// the number of bytes written, or:
//   EINVAL  the key is not 32 bytes long, or a buffer or vector has no address
//   EIO     OpenSSL is missing or failed, or the body does not pass its check

namespace vorn::fs {

inline constexpr size_t kMaxPlainSize = size_t{256} << 20;

enum class SizeLimit {
  kUsual,   // kMaxPlainSize
  kLifted,  // whatever leaves the encrypted size within a signed 32-bit length
};

constexpr size_t GetEncryptedSize(size_t plain_size) {
  return plain_size == 0 ? 0 : plain_size + kEncryptionOverhead;
}

// 0 also for a size too small to be that of an encrypted body.
constexpr size_t GetDecryptedSize(size_t encrypted_size) {
  return encrypted_size < kEncryptionOverhead ? 0 : encrypted_size - kEncryptionOverhead;
}

// These also fail with E2BIG beyond the size limit and ENOSPC if `out` is too small. The plain text
// may already lie where its ciphertext will go, kIvSize bytes into `out`.
Result<size_t> Encrypt(std::string_view key, std::string_view plain, std::span<char> out,
                       SizeLimit limit = SizeLimit::kUsual);
Result<size_t> Encrypt(std::string_view key, std::span<const iovec> plain,
                       std::span<const iovec> out);
Result<std::string> EncryptToString(std::string_view key, std::string_view plain,
                                    SizeLimit limit = SizeLimit::kUsual);

// These also fail with EINVAL if `body` cannot hold IV and tag or `out` is too small. `out` may be
// the ciphertext itself, kIvSize bytes into `body`. After a failure `out` holds rubbish, so do not
// decrypt in place what you may want to try with another key.
Result<size_t> Decrypt(std::string_view key, std::string_view body, std::span<char> out);
Result<size_t> Decrypt(std::string_view key, std::span<const iovec> body,
                       std::span<const iovec> out);
Result<std::string> DecryptToString(std::string_view key, std::string_view body);

// Any bytes may be ciphertext; only decryption can tell.
constexpr bool ValidEncryptedData(std::string_view) { return true; }

}  // namespace vorn::fs
