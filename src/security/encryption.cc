/*
 * Puts size limits and the choice of IV in front of the GCM functions. Encryption runs through one
 * function that checks everything and draws an IV from the thread's sequence; decryption goes
 * straight to GCM, which finds the IV in the body.
 */
#include "security/encryption.h"

#include <limits>

#include "security/crypto/gcm.h"
#include "security/crypto/iov_cursor.h"
#include "security/crypto/thread_iv.h"

namespace vorn::fs {
namespace {

constexpr size_t LargestPlainSize(SizeLimit limit) {
  // The lifted limit is 2,147,483,615 bytes, which with IV and tag comes to exactly the largest
  // signed 32-bit number.
  return limit == SizeLimit::kUsual ? kMaxPlainSize
                                    : std::numeric_limits<int32_t>::max() - kEncryptionOverhead;
}

Result<size_t> DoEncrypt(std::string_view key, std::span<const iovec> plain,
                         std::span<const iovec> out, SizeLimit limit) {
  if (key.size() != KeySizeInBytes) return Status(EINVAL);
  VORN_ASSIGN(const size_t size, findTotalLengthIov(plain));
  if (size == 0) return size;
  if (size > LargestPlainSize(limit)) return Status(E2BIG);

  VORN_ASSIGN(const size_t capacity, findTotalLengthIov(out));
  // Tested here because gcmEncrypt() would report the same shortage as EINVAL.
  if (capacity < GetEncryptedSize(size)) return Status(ENOSPC);

  // Drawn after the checks, so a refused call uses up no IV.
  VORN_ASSIGN(const CipherBlock iv, GetAndUpdateIV(size));
  return gcmEncrypt(key, iv, plain, out);
}

}  // namespace

Result<size_t> Encrypt(std::string_view key, std::string_view plain, std::span<char> out,
                       SizeLimit limit) {
  return DoEncrypt(key, OneVector(plain), OneVector(out), limit);
}

Result<size_t> Encrypt(std::string_view key, std::span<const iovec> plain,
                       std::span<const iovec> out) {
  return DoEncrypt(key, plain, out, SizeLimit::kUsual);
}

Result<std::string> EncryptToString(std::string_view key, std::string_view plain, SizeLimit limit) {
  // Checked before the string is allocated, not only in Encrypt().
  if (plain.size() > LargestPlainSize(limit)) return Status(E2BIG);
  std::string body(GetEncryptedSize(plain.size()), '\0');
  VORN_TRY(Encrypt(key, plain, body, limit));
  return body;
}

Result<size_t> Decrypt(std::string_view key, std::string_view body, std::span<char> out) {
  return gcmDecrypt(key, body, out);
}

Result<size_t> Decrypt(std::string_view key, std::span<const iovec> body,
                       std::span<const iovec> out) {
  return gcmDecrypt(key, body, out);
}

Result<std::string> DecryptToString(std::string_view key, std::string_view body) {
  // A body of 1 to 31 bytes gets an empty string here and is then refused with EINVAL.
  std::string plain(GetDecryptedSize(body.size()), '\0');
  VORN_TRY(Decrypt(key, body, plain));
  return plain;
}

}  // namespace vorn::fs
