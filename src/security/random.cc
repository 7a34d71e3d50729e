#include "security/random.h"

#include <limits>

#include "proto/security.pb.h"
#include "security/crypto/cipher_context.h"
#include "security/crypto/sizes.h"

namespace vorn::fs {

Status generateRandom(void* bytes, size_t size) {
  if (size == 0) return Status::Ok();
  if (size > std::numeric_limits<int>::max()) return Status(EINVAL);
  return OpenSslStatus(CallOpenSsl(OsslDyn::_RAND_bytes, static_cast<unsigned char*>(bytes),
                                   static_cast<int>(size)));
}

Status GenerateRandomBlock(std::span<char> block) {
  return generateRandom(block.data(), block.size());
}

Result<uint64_t> GenerateRandomNumber() {
  uint64_t number = 0;
  VORN_TRY(generateRandom(&number, sizeof(number)));
  return number;
}

Status GenerateRandomKey(Key* key) {
  std::array<char, KeySizeInBytes> bytes;
  VORN_TRY(GenerateRandomBlock(bytes));
  key->set_key(bytes.data(), bytes.size());
  return Status::Ok();
}

}  // namespace vorn::fs
