#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vorn::test {

// A fresh directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // A name is relative to the directory and may have slashes.
  std::string Path(std::string_view name) const;

  // Makes the file, and the directories above it. Returns its path.
  std::string Write(std::string_view name, std::string_view content, mode_t mode = 0600) const;

  // Empty if there is no such file.
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace vorn::test
