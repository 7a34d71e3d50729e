#include "security/crypto/thread_iv.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <mutex>
#include <optional>

#include "security/crypto/aes_block.h"
#include "security/random.h"

namespace vorn::fs {
namespace {

thread_local std::optional<CipherBlock> t_iv;

// Parent and child share their keys, so they must not go on from the same IV.
void ForgetIvInForkedChildren() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { t_iv.reset(); }); });
}

}  // namespace

Result<CipherBlock> GetThreadSpecificIV() {
  if (!t_iv) {
    CipherBlock iv;
    VORN_TRY(generateRandom(iv.data(), iv.size()));
    ForgetIvInForkedChildren();
    t_iv = iv;
  }
  return *t_iv;
}

Result<CipherBlock> GetAndUpdateIV(size_t size) {
  VORN_ASSIGN(const CipherBlock iv, GetThreadSpecificIV());
  const size_t fixed_bytes = std::min<size_t>((std::bit_width(size) + 7) / 8, sizeof(uint32_t));
  IncrementBigEndian(std::span(*t_iv).first(kIvSize - fixed_bytes));
  return iv;
}

}  // namespace vorn::fs
