#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn::fs {

inline constexpr size_t KeySizeInBytes = 32;  // AES-256
inline constexpr size_t kIvSize = 16;
inline constexpr size_t kTagSize = 16;

// An encrypted body is the IV, the ciphertext and the tag.
inline constexpr size_t kEncryptionOverhead = kIvSize + kTagSize;

// One AES block, which is also the size of an IV, a counter and a tweak.
using CipherBlock = std::array<uint8_t, 16>;

}  // namespace vorn::fs
