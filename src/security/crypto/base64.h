#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "vorn/export.h"

// Base64 with the standard alphabet and "=" padding (RFC 4648). EIO if OpenSSL is missing, E2BIG if
// the text would not fit a signed 32-bit length.

namespace vorn::fs {

constexpr size_t GetBase64Length(size_t size) { return (size + 2) / 3 * 4; }

// How many bytes a text without white space announces.
VORN_EXPORT size_t getDecodedLength(std::string_view text);

// Writes no line breaks.
VORN_EXPORT Result<std::string> encodeBase64(std::string_view bytes);

// Skips white space. EIO for anything else that is not Base64.
VORN_EXPORT Result<std::string> decodeBase64(std::string_view text);

}  // namespace vorn::fs
