/*
 * Computes SHA-256 in one go through OpenSSL and derives keys from it.
 */
#include "security/digest.h"

#include <algorithm>

#include "base/byte_order.h"
#include "proto/security.pb.h"
#include "security/crypto/cipher_context.h"
#include "security/crypto/sizes.h"

namespace vorn::fs {

Result<Sha256Digest> sha256(std::string_view bytes) {
  SHA256_CTX context;
  Sha256Digest digest;
  VORN_TRY(OpenSslStatus(CallOpenSsl(OsslDyn::_SHA256_Init, &context)));
  VORN_TRY(
      OpenSslStatus(CallOpenSsl(OsslDyn::_SHA256_Update, &context, bytes.data(), bytes.size())));
  VORN_TRY(OpenSslStatus(CallOpenSsl(OsslDyn::_SHA256_Final, digest.data(), &context)));
  return digest;
}

Status GetHash(std::string_view bytes, std::span<char> out) {
  // Checked before hashing, so a buffer that is too short stays untouched.
  if (out.size() < sizeof(Sha256Digest)) return Status(ENOSPC);
  VORN_ASSIGN(const Sha256Digest digest, sha256(bytes));
  std::ranges::copy(digest, out.begin());
  return Status::Ok();
}

Status GetTierTokenKey(const Key& key, uint64_t value, Key* out) {
  if (key.key().size() != KeySizeInBytes) return Status(EINVAL);
  std::string input;
  // The value always takes 8 bytes, so 40 bytes are hashed and no two pairs of value and key give
  // the same input.
  AppendLE<uint64_t>(&input, value);
  input += key.key();

  VORN_ASSIGN(const Sha256Digest digest, sha256(input));
  // The digest is 32 bytes long, the size this function itself demands of a key.
  out->set_key(digest.data(), digest.size());
  return Status::Ok();
}

}  // namespace vorn::fs
