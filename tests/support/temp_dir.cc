#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/check.h"
#include "base/files.h"

namespace vorn::test {

TempDir::TempDir() : path_(std::filesystem::temp_directory_path() / "vorn-test-XXXXXX") {
  VORN_CHECK(mkdtemp(path_.data()) != nullptr);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Path(std::string_view name) const {
  return path_ + (name.starts_with('/') ? "" : "/") + std::string(name);
}

std::string TempDir::Write(std::string_view name, std::string_view content, mode_t mode) const {
  const std::filesystem::path file = Path(name);
  std::filesystem::create_directories(file.parent_path());
  VORN_CHECK((std::ofstream(file, std::ios::binary) << content << std::flush).good());
  std::filesystem::permissions(file, static_cast<std::filesystem::perms>(mode));
  return file;
}

std::string TempDir::Read(std::string_view name) const {
  return fs::ReadWholeFile(Path(name)).value_or("");
}

bool TempDir::Exists(std::string_view name) const { return std::filesystem::exists(Path(name)); }

}  // namespace vorn::test
