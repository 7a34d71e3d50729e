#include "standin/key_files.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "base/default_key_file_key.h"
#include "proto/security.pb.h"
#include "standin/check.h"
#include "standin/net/cipher.h"

namespace vorn::standin {
namespace {

namespace files = std::filesystem;

std::string Base64(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  text.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                              reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<int>(bytes.size())));
  return text;
}

// The value that every program sharing the files is told, or else the default.
std::string KeyFileKeyHalf() {
  const char* const setting = std::getenv("VORN_KEY_FILE_KEY");
  if (setting == nullptr) return {fs::kDefaultKeyFileKey.begin(), fs::kDefaultKeyFileKey.end()};
  const std::string_view hex = setting;
  std::string half(fs::kDefaultKeyFileKey.size(), '\0');
  bool sound = hex.size() == 2 * half.size();
  for (size_t i = 0; sound && i < half.size(); ++i) {
    const char* const digits = hex.data() + 2 * i;
    uint8_t byte = 0;
    const auto [end, error] = std::from_chars(digits, digits + 2, byte, 16);
    sound = error == std::errc() && end == digits + 2;
    half[i] = static_cast<char>(byte);
  }
  Require(sound, "read VORN_KEY_FILE_KEY as 32 hexadecimal digits");
  return half;
}

}  // namespace

std::string EncodeForKeyFile(std::string_view plain) {
  const std::string half = KeyFileKeyHalf();
  return Base64(Seal(half + half, plain));
}

std::string TicketLine(std::string_view cluster, const fs::TicketAndKey& ticket) {
  return std::string(cluster) + " " + EncodeForKeyFile(ticket.SerializeAsString()) + "\n";
}

std::string KeyLine(std::string_view key) {
  fs::Key message;
  message.set_key(std::string(key));
  return EncodeForKeyFile(message.SerializeAsString()) + "\n";
}

void ReplaceFile(const files::path& path, std::string_view content, Readers readers) {
  const files::path draft = path.string() + ".new";
  std::error_code error;
  files::create_directories(path.parent_path(), error);

  std::ofstream file(draft, std::ios::binary);
  files::permissions(draft, files::perms(readers == Readers::kOwner ? 0600 : 0644), error);
  file << content;
  file.close();
  Require(file && !error, "write " + draft.string());

  const auto old_time = files::last_write_time(path, error);
  if (!error) {
    const auto now = files::file_time_type::clock::now();
    files::last_write_time(draft, std::max(now, old_time + std::chrono::seconds(1)), error);
  }
  files::rename(draft, path, error);
  Require(!error, "replace " + path.string());
}

}  // namespace vorn::standin
