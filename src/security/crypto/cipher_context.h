#pragma once

#include <memory>

#include "base/status.h"
#include "security/openssl/ossl_dyn.h"

namespace vorn::fs {

enum class Direction { kEncrypt, kDecrypt };

// An OpenSSL cipher context that works in one direction. Every failure is EIO.
class CipherContext {
 public:
  // The most that one Update() takes.
  static constexpr size_t kMaxUpdateSize = size_t{1} << 30;

  explicit CipherContext(Direction direction) : direction_(direction) {}

  // Starts afresh with `cipher`, which is null if OpenSSL is missing.
  Status SelectCipher(const EVP_CIPHER* cipher);

  // Starts a message. A null `key` keeps the last one, and saves expanding it again.
  Status Start(const char* key, const uint8_t* iv);

  // For modes whose output is as long as their input.
  Status Update(const char* in, char* out, size_t size);
  Status Finish();

  Status Control(int command, int argument, void* data);

 private:
  struct Free {
    void operator()(EVP_CIPHER_CTX* context) const;
  };

  Status Init(const EVP_CIPHER* cipher, const char* key, const uint8_t* iv);

  // The one of a pair of OpenSSL functions that works in our direction.
  template <typename Function>
  Function& Pick(Function& encrypt, Function& decrypt) const {
    return direction_ == Direction::kEncrypt ? encrypt : decrypt;
  }

  const Direction direction_;
  std::unique_ptr<EVP_CIPHER_CTX, Free> context_;
};

// The status of an OpenSSL call that returns 1 for success.
inline Status OpenSslStatus(int result) { return result == 1 ? Status::Ok() : Status(EIO); }

}  // namespace vorn::fs
