#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

// The text form of the values in ticket files and key files: Base64 of the bytes encrypted with the
// key-file key. That key is VORN_KEY_FILE_KEY, 32 hexadecimal digits, or else kDefaultKeyFileKey;
// both calls give EINVAL if the setting is malformed.

namespace vorn::fs {

size_t GetEncodedLengthForKeyFileData(size_t size);

// 0 also for a text too short to be an encoding.
size_t GetDecodedLengthForKeyFileData(std::string_view text);

// Fails as Encrypt does.
Result<std::string> EncodeDataForWritingToKeyFile(std::string_view bytes);

// EINVAL for a text too short to be an encoding, EIO for a damaged one or another key.
Result<std::string> DecodeDataFromKeyFile(std::string_view text);

// The words of each line of such a file, without empty lines and comments.
std::vector<std::vector<std::string_view>> KeyFileLines(std::string_view content);

}  // namespace vorn::fs
