#include "cldb/registration/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/trace.h"

namespace vorn::fs {
namespace {

constexpr size_t kPathLimit = 256;
constexpr size_t kHostNameLimit = 256;
constexpr size_t kHostIdDigits = 16;

std::optional<std::string> ReadNameFrom(const std::string& path) {
  const Result<UniqueFd> file = OpenFileToRead(path);
  if (!file.ok()) {
    VORN_ERROR(Cidcache, "Open hostname file %s failed: %s %d", path, file.status());
    return std::nullopt;
  }
  struct stat info = {};
  if (fstat(file->get(), &info) != 0) {
    VORN_ERROR(Cidcache, "fstat on hostname file %s failed with %s %d", path, Status::FromErrno());
    return std::nullopt;
  }
  if (info.st_size == 0) {
    VORN_ERROR(Cidcache, "HostNameFile %s is empty", path);
    return std::nullopt;
  }
  const Result<std::string> text = ReadOpenedFile(file->get(), path, kMaxSettingsFileSize);
  if (!text.ok()) {
    VORN_ERROR(Cidcache, "Read from HostNameFile %s failed: %s %d", path, text.status());
    return std::nullopt;
  }

  std::string name = text->substr(0, text->find('\n'));
  if (text->empty()) {
    VORN_ERROR(Cidcache, "HostNameFile %s is empty", path);
  } else if (name.empty()) {
    VORN_ERROR(Cidcache, "HostNameFile %s has empty string", path);
  } else if (name.size() >= kHostNameLimit) {
    VORN_ERROR(Cidcache, "HostName %s is greater than max expected len %u", name, kHostNameLimit);
  } else {
    return name;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> ReadHostName(const std::string& install_dir) {
  const std::string path = install_dir + "/hostname";
  if (path.size() >= kPathLimit) {
    VORN_ERROR(Cidcache, "hostname file:%s path too long", path);
    return Status(EINVAL);
  }
  if (std::optional<std::string> name = ReadNameFrom(path)) return *std::move(name);
  VORN_ERROR(Cidcache, "Couldn't obtain hostname from file:%s", path);
  return Status(ENOENT);
}

std::optional<uint64_t> readHostId(const std::string& path) {
  const Result<std::string> text = ReadWholeFile(path);
  if (!text.ok()) return std::nullopt;

  const std::string_view start = std::string_view(*text).substr(0, kHostIdDigits);
  const std::optional<uint64_t> id =
      ParseNumber<uint64_t>(start.substr(0, start.find_first_not_of("0123456789ABCDEFabcdef")), 16);
  if (id) VORN_DEBUG(Cidcache, "hostid from file %llu ", *id);
  return id;
}

}  // namespace vorn::fs
