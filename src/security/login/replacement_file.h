#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "base/unique_fd.h"

namespace vorn::fs {

// The next version of a secret file, written beside it as "<path>.<process id>" and readable by its
// owner alone. Unless it is committed it is removed again, and the old file stays as it was.
class ReplacementFile {
 public:
  explicit ReplacementFile(std::string path);
  ~ReplacementFile();

  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  const std::string& path() const { return path_; }
  const std::string& temporary_path() const { return temporary_path_; }

  // Creates the temporary file unless this object has. Never opens what someone else put there.
  Status Open();

  // Succeeds only once the bytes are on disk.
  Status Append(std::string_view bytes);

  Status Close();

  // Closes the temporary file if it is still open and renames it over the old one.
  Status Commit();

 private:
  const std::string path_;
  const std::string temporary_path_;
  UniqueFd fd_;
  bool owns_temporary_ = false;
};

}  // namespace vorn::fs
