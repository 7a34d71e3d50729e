/*
 * Drives an OpenSSL EVP context in the direction fixed at construction. SelectCipher() must come
 * first, as it creates the context that the other calls use; then come any settings through
 * Control(), Start() with the key and IV, Update() for the data and Finish().
 */
#include "security/crypto/cipher_context.h"

namespace vorn::fs {

void CipherContext::Free::operator()(EVP_CIPHER_CTX* context) const {
  CallOpenSsl(OsslDyn::_EVP_CIPHER_CTX_free, context);
}

Status CipherContext::SelectCipher(const EVP_CIPHER* cipher) {
  if (cipher == nullptr) return Status(EIO);
  context_.reset(CallOpenSsl(OsslDyn::_EVP_CIPHER_CTX_new));
  // Without a key or an IV this only selects the cipher, so that the IV length can still be set
  // before Start().
  return context_ ? Init(cipher, nullptr, nullptr) : Status(EIO);
}

Status CipherContext::Start(const char* key, const uint8_t* iv) { return Init(nullptr, key, iv); }

Status CipherContext::Init(const EVP_CIPHER* cipher, const char* key, const uint8_t* iv) {
  auto& init = Pick(OsslDyn::_EVP_EncryptInit_ex, OsslDyn::_EVP_DecryptInit_ex);
  return OpenSslStatus(CallOpenSsl(init, context_.get(), cipher, nullptr, Unsigned(key), iv));
}

Status CipherContext::Update(const char* in, char* out, size_t size) {
  if (size > kMaxUpdateSize) return Status(EIO);
  auto& update = Pick(OsslDyn::_EVP_EncryptUpdate, OsslDyn::_EVP_DecryptUpdate);
  const int length = static_cast<int>(size);
  int written = 0;
  const int result =
      CallOpenSsl(update, context_.get(), Unsigned(out), &written, Unsigned(in), length);
  // A short count is a failure too, since callers advance by the full size.
  return written == length ? OpenSslStatus(result) : Status(EIO);
}

Status CipherContext::Finish() {
  auto& finish = Pick(OsslDyn::_EVP_EncryptFinal_ex, OsslDyn::_EVP_DecryptFinal_ex);
  // Modes that keep the length have nothing left to write, but OpenSSL wants a buffer.
  unsigned char unused[EVP_MAX_BLOCK_LENGTH];
  int written = 0;
  return OpenSslStatus(CallOpenSsl(finish, context_.get(), unused, &written));
}

Status CipherContext::Control(int command, int argument, void* data) {
  return OpenSslStatus(
      CallOpenSsl(OsslDyn::_EVP_CIPHER_CTX_ctrl, context_.get(), command, argument, data));
}

}  // namespace vorn::fs
