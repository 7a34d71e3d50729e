#include "security/key_store.h"

#include "base/files.h"
#include "proto/security.pb.h"
#include "security/crypto/sizes.h"
#include "security/key_file_codec.h"
#include "security/rpc_log.h"
#include "security/security_log.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxSerializedKeySize = 256;

Status DecodeKey(const std::string& path, std::string_view text, Key* key) {
  if (GetDecodedLengthForKeyFileData(text) > kMaxSerializedKeySize) {
    SecurityError("TicketAndKey file %s line too big\n", path);
    return Status(E2BIG);
  }
  const Result<std::string> bytes = DecodeDataFromKeyFile(text);
  if (!bytes.ok()) {
    SecurityError("Failed to parse (decode phase) the KeyFile entry for file %s err %u\n", path,
                  bytes.code());
    return Status(EBADF);
  }
  if (!key->ParseFromString(*bytes)) {
    SecurityError("Failed to parse (parse protobuf phase) the KeyFile entry for file %s err %u\n",
                  path, 0);
    return Status(EBADF);
  }
  return Status::Ok();
}

}  // namespace

Status KeyStore::SetKey(ServerKeyType type, std::string_view key) {
  if (!IsValidKeyType(type) || key.size() != KeySizeInBytes) return Status(EINVAL);
  MutexLock lock(mutex_);
  keys_[type] = key;
  return Status::Ok();
}

Result<std::string> KeyStore::GetKey(ServerKeyType type) const {
  if (!IsValidKeyType(type)) return Status(EINVAL);
  MutexLock lock(mutex_);
  if (keys_[type].empty()) return Status(ENOENT);
  return keys_[type];
}

Status KeyStore::SetKeyFile(ServerKeyType type, const std::string& path) {
  const Result<std::string> content = ReadWholeFile(path, kMaxTicketFileSize);
  if (!content.ok()) {
    SecurityDebug("Failed to open ticket and key file %s, err %s (%u)\n", path, content.status(),
                  content.code());
    return content.status();
  }
  const auto lines = KeyFileLines(*content);
  if (lines.empty()) return Status::Ok();

  Key key;
  VORN_TRY(DecodeKey(path, lines.front().front(), &key));
  VORN_TRY(SetKey(type, key.key()));
  WriteRpcLog(StrFormat("Obtained CLDB key from %s\n", path));
  return Status::Ok();
}

}  // namespace vorn::fs
