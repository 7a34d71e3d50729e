#include "security/crypto/base64.h"

#include <limits>

#include "base/strings.h"
#include "security/openssl/ossl_dyn.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxTextSize = std::numeric_limits<int>::max();

size_t PaddingOf(std::string_view text) {
  if (text.ends_with("==")) return 2;
  return text.ends_with('=') ? 1 : 0;
}

// Runs one of OpenSSL's two block coders, which must yield `size` bytes. The encoder also writes a
// NUL, which falls on the string's own terminator.
Result<std::string> RunCoder(decltype(OsslDyn::_EVP_EncodeBlock)& coder, std::string_view in,
                             size_t size) {
  if (in.size() > kMaxTextSize || size > kMaxTextSize) return Status(E2BIG);
  std::string out(size, '\0');
  if (in.empty()) return out;
  const int written =
      CallOpenSsl(coder, Unsigned(out.data()), Unsigned(in.data()), static_cast<int>(in.size()));
  if (written != static_cast<int>(size)) return Status(EIO);
  return out;
}

}  // namespace

size_t getDecodedLength(std::string_view text) {
  return text.size() < 4 ? 0 : text.size() / 4 * 3 - PaddingOf(text);
}

Result<std::string> encodeBase64(std::string_view bytes) {
  return RunCoder(OsslDyn::_EVP_EncodeBlock, bytes, GetBase64Length(bytes.size()));
}

Result<std::string> decodeBase64(std::string_view text) {
  const std::string digits = RemoveWhitespace(text);

  // OpenSSL reads "=" as a zero digit wherever it stands.
  const bool padding_inside = digits.find('=') < digits.size() - PaddingOf(digits);
  if (digits.size() % 4 != 0 || padding_inside) return Status(EIO);

  VORN_ASSIGN(std::string bytes,
              RunCoder(OsslDyn::_EVP_DecodeBlock, digits, digits.size() / 4 * 3));
  bytes.resize(getDecodedLength(digits));
  return bytes;
}

}  // namespace vorn::fs
