#pragma once

#include <cstdint>
#include <string>

namespace vorn::fs {

// A new UUID as 36 upper-case characters.
std::string GenerateGuidAsString();

// The first half of a new UUID.
uint64_t GenerateUid_64();

}  // namespace vorn::fs
