#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"
#include "vorn/export.h"

// Secret randomness, from OpenSSL's generator. Every call fails with EIO if that fails or is
// missing, and then hands out nothing.

namespace vorn::fs {

class Key;

VORN_EXPORT Status generateRandom(void* bytes, size_t size);

Status GenerateRandomBlock(std::span<char> block);
Result<uint64_t> GenerateRandomNumber();

// Gives `key` 32 new bytes.
Status GenerateRandomKey(Key* key);

}  // namespace vorn::fs
