#pragma once

#include <cstdint>
#include <string_view>

namespace vorn::fs {

// The 64-bit variant of MurmurHash2.
uint64_t MurmurHash64A(std::string_view bytes, uint64_t seed);

}  // namespace vorn::fs
