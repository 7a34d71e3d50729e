#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "standin/net/slice.h"

// AES-256-GCM in the one form that the cluster uses: a 16-byte IV, the ciphertext, a 16-byte tag.
// Nothing stays nothing. Every function may be called from any thread.
namespace vorn::standin {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kSealOverhead = 32;

std::string RandomKey();

// `key` must have kKeySize bytes.
std::string Seal(std::string_view key, std::string_view plain);
std::string Seal(std::string_view key, const Payload& plain);

// Gives nothing for a wrong key or damaged bytes.
std::optional<std::string> Unseal(std::string_view key, std::string_view sealed);

// The same, in memory from NewBuffer, which a file or a reply may keep without a copy.
Slice SealToBuffer(std::string_view key, const Payload& plain);

// The same bytes as Seal, sent as three slices: the IV, `plain` encrypted where it lies, and the
// tag, so that a large payload is neither copied nor given new memory.
Payload SealInPlace(std::string_view key, std::string plain);
std::optional<Slice> UnsealToBuffer(std::string_view key, std::string_view sealed);

}  // namespace vorn::standin
