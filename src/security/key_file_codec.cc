#include "security/key_file_codec.h"

#include "base/default_key_file_key.h"
#include "base/environment.h"
#include "base/strings.h"
#include "security/crypto/base64.h"
#include "security/encryption.h"
#include "security/security_log.h"

namespace vorn::fs {
namespace {

constexpr char kKeySetting[] = "VORN_KEY_FILE_KEY";

// Empty unless the whole text is pairs of hexadecimal digits.
std::string BytesOfHex(std::string_view text) {
  if (text.size() % 2 != 0) return {};
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const std::optional<uint8_t> byte = ParseNumber<uint8_t>(text.substr(i, 2), 16);
    if (!byte) return {};
    bytes += static_cast<char>(*byte);
  }
  return bytes;
}

Result<std::string> KeyFileKey() {
  const std::optional<std::string> setting = GetEnv(kKeySetting);
  const std::string half = setting
                               ? BytesOfHex(*setting)
                               : std::string(kDefaultKeyFileKey.begin(), kDefaultKeyFileKey.end());
  if (half.size() != kDefaultKeyFileKey.size()) {
    SecurityError("%s must be 32 hexadecimal digits\n", kKeySetting);
    return Status(EINVAL);
  }
  return half + half;
}

}  // namespace

size_t GetEncodedLengthForKeyFileData(size_t size) {
  return GetBase64Length(GetEncryptedSize(size));
}

size_t GetDecodedLengthForKeyFileData(std::string_view text) {
  return GetDecryptedSize(getDecodedLength(text));
}

Result<std::string> EncodeDataForWritingToKeyFile(std::string_view bytes) {
  VORN_ASSIGN(const std::string key, KeyFileKey());
  VORN_ASSIGN(const std::string sealed, EncryptToString(key, bytes));
  return encodeBase64(sealed);
}

Result<std::string> DecodeDataFromKeyFile(std::string_view text) {
  if (!text.empty() && getDecodedLength(text) < kEncryptionOverhead) return Status(EINVAL);
  VORN_ASSIGN(const std::string key, KeyFileKey());
  VORN_ASSIGN(const std::string sealed, decodeBase64(text));
  return DecryptToString(key, sealed);
}

std::vector<std::vector<std::string_view>> KeyFileLines(std::string_view content) {
  std::vector<std::vector<std::string_view>> lines;
  for (const std::string_view line : Split(content, '\n')) {
    std::vector<std::string_view> words = Tokenize(line, " \t");
    if (!words.empty() && !words.front().starts_with('#')) lines.push_back(std::move(words));
  }
  return lines;
}

}  // namespace vorn::fs
