#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/status.h"
#include "vorn/export.h"

// SHA-256 and what is derived with it. Every call fails with EIO if OpenSSL fails or is missing.

namespace vorn::fs {

class Key;

using Sha256Digest = std::array<uint8_t, 32>;

VORN_EXPORT Result<Sha256Digest> sha256(std::string_view bytes);

// Writes the digest to the front of `out`; ENOSPC if that is shorter than 32 bytes.
Status GetHash(std::string_view bytes, std::span<char> out);

// The key of a tier token: the digest of `value` (little-endian) followed by `key`. EINVAL for a
// key that is not 32 bytes long. `out` changes only on success.
Status GetTierTokenKey(const Key& key, uint64_t value, Key* out);

}  // namespace vorn::fs
