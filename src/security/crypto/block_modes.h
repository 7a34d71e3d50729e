#pragma once

#include <span>
#include <string_view>

#include "base/status.h"
#include "security/crypto/sizes.h"
#include "vorn/export.h"

// The modes of AES-256 whose output is as long as their input, and that authenticate nothing. The
// result is that length; EINVAL for a key that is not 32 bytes long or an output that is too small;
// EIO if OpenSSL fails.

namespace vorn::fs {

// Counter mode. `iv` is the first counter, a 128-bit big-endian number.
VORN_EXPORT Result<size_t> FPEncrypt(std::string_view key, const CipherBlock& iv,
                                     std::string_view in, std::span<char> out);
VORN_EXPORT Result<size_t> FPDecrypt(std::string_view key, const CipherBlock& iv,
                                     std::string_view in, std::span<char> out);

struct XtsKeys {
  std::string_view key1;  // encrypts the tweak
  std::string_view key2;  // encrypts the data
};

// XTS. The mode refuses an input of 1 to 15 bytes, with EIO.
VORN_EXPORT Result<size_t> XTSEncrypt(const XtsKeys& keys, const CipherBlock& tweak,
                                      std::string_view in, std::span<char> out);
VORN_EXPORT Result<size_t> XTSDecrypt(const XtsKeys& keys, const CipherBlock& tweak,
                                      std::string_view in, std::span<char> out);

}  // namespace vorn::fs
