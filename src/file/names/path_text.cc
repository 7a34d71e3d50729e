#include "file/names/path_text.h"

#include "base/status_codes.h"
#include "base/strings.h"

namespace vorn::fs {

ParentAndName SplitLastName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == path.npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.ends_with('/')) path += '/';
  return path.append(name);
}

std::vector<std::string> GetPathComponents(std::string_view path) {
  const std::vector<std::string_view> names = Tokenize(path, "/");
  return {names.begin(), names.end()};
}

std::optional<std::string> CopyOf(const char* text) {
  if (text == nullptr) return std::nullopt;
  return text;
}

std::string_view WithoutFinalSlash(std::string_view path) {
  if (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

std::string_view WithoutFinalSlashes(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

bool HasLastName(std::string_view path) {
  const std::string_view name = SplitLastName(path).name;
  return name.size() < path.size() && !name.empty() && name != "." && name != "..";
}

TraceLevel LookupFailureLevel(Status status) {
  const bool expected =
      status == kErrCrossCluster || status == kErrQuietLookupFailure || status == kErrTierOverwrite;
  return expected ? TraceLevel::kDebug : TraceLevel::kError;
}

}  // namespace vorn::fs
