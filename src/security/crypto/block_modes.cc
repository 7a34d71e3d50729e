/*
 * Encrypts and decrypts whole buffers with AES-256 in counter mode or XTS, giving as many bytes as
 * it takes. The public functions fix the direction, RunCounterMode and RunXts check the keys and
 * choose the cipher, and Run drives one CipherContext from start to finish.
 */
#include "security/crypto/block_modes.h"

#include <algorithm>
#include <string>

#include "security/crypto/cipher_context.h"

namespace vorn::fs {
namespace {

// Borrows the key and the iv, so both have to outlive the call to Run.
struct Pass {
  const EVP_CIPHER* cipher;
  Direction direction;
  const char* key;
  const CipherBlock& iv;
};

Result<size_t> Run(const Pass& pass, std::string_view in, std::span<char> out) {
  if (out.size() < in.size()) return Status(EINVAL);
  if (in.empty()) return in.size();

  CipherContext context(pass.direction);
  VORN_TRY(context.SelectCipher(pass.cipher));
  VORN_TRY(context.Start(pass.key, pass.iv.data()));
  // `done` may step past the end after a short last piece, which ends the loop.
  for (size_t done = 0; done < in.size(); done += CipherContext::kMaxUpdateSize) {
    const size_t piece = std::min(in.size() - done, CipherContext::kMaxUpdateSize);
    VORN_TRY(context.Update(&in[done], &out[done], piece));
  }
  VORN_TRY(context.Finish());
  return in.size();
}

Result<size_t> RunCounterMode(Direction direction, std::string_view key, const CipherBlock& iv,
                              std::string_view in, std::span<char> out) {
  // Only the pointer is passed on, so this is the one place where the key's length is checked.
  if (key.size() != KeySizeInBytes) return Status(EINVAL);
  return Run({CallOpenSsl(OsslDyn::_EVP_aes_256_ctr), direction, key.data(), iv}, in, out);
}

Result<size_t> RunXts(Direction direction, const XtsKeys& keys, const CipherBlock& tweak,
                      std::string_view in, std::span<char> out) {
  if (keys.key1.size() != KeySizeInBytes || keys.key2.size() != KeySizeInBytes) {
    return Status(EINVAL);
  }
  // OpenSSL takes the data key from the first half and the tweak key from the second. Swapping the
  // two would make data that is already encrypted unreadable.
  const std::string key = std::string(keys.key2).append(keys.key1);
  return Run({CallOpenSsl(OsslDyn::_EVP_aes_256_xts), direction, key.data(), tweak}, in, out);
}

}  // namespace

Result<size_t> FPEncrypt(std::string_view key, const CipherBlock& iv, std::string_view in,
                         std::span<char> out) {
  return RunCounterMode(Direction::kEncrypt, key, iv, in, out);
}

Result<size_t> FPDecrypt(std::string_view key, const CipherBlock& iv, std::string_view in,
                         std::span<char> out) {
  return RunCounterMode(Direction::kDecrypt, key, iv, in, out);
}

Result<size_t> XTSEncrypt(const XtsKeys& keys, const CipherBlock& tweak, std::string_view in,
                          std::span<char> out) {
  return RunXts(Direction::kEncrypt, keys, tweak, in, out);
}

Result<size_t> XTSDecrypt(const XtsKeys& keys, const CipherBlock& tweak, std::string_view in,
                          std::span<char> out) {
  return RunXts(Direction::kDecrypt, keys, tweak, in, out);
}

}  // namespace vorn::fs
