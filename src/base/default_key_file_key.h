#pragma once

#include <array>
#include <cstdint>

namespace vorn::fs {

// Ticket files and key files are sealed with an AES-256 key made of one 16-byte value written
// twice in a row. Every program that writes or reads those files must use the same value; this is
// the one they use unless they are told otherwise. It is no secret: the files are protected by
// their permissions alone.
inline constexpr std::array<uint8_t, 16> kDefaultKeyFileKey = {
    0x7b, 0x1e, 0xc4, 0x59, 0x02, 0xad, 0x6f, 0xe3, 0x90, 0x37, 0xd8, 0x4a, 0xb5, 0x21, 0x8c, 0xf6};

}  // namespace vorn::fs
