#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/status.h"
#include "dispatch/mutex.h"
#include "security/key_type.h"

namespace vorn::fs {

// The server keys, one for each type. Thread-safe. Every call gives EINVAL for a bad type.
class KeyStore {
 public:
  // Replaces the key of the type. EINVAL for a key that is not 32 bytes long.
  Status SetKey(ServerKeyType type, std::string_view key);

  // The key's bytes, or ENOENT.
  Result<std::string> GetKey(ServerKeyType type) const;

  // Takes the key from the first line of a key file that is neither empty nor a comment; a file
  // without such a line is no error. Fails with the errno of reading the file, E2BIG for a line
  // that is too long, and EBADF for one that does not decode.
  Status SetKeyFile(ServerKeyType type, const std::string& path);

 private:
  mutable Mutex mutex_;
  std::array<std::string, kKeyTypeCount> keys_;  // Guarded by mutex_; empty for none.
};

}  // namespace vorn::fs
