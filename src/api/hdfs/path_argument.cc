/*
 * Turns the text a C caller passes, a path or a URI, into an absolute path below the length limit,
 * with each failure handed back as a Status.
 */
#include "api/hdfs/path_argument.h"

#include "client/working_directory.h"
#include "config/path_names.h"
#include "file/names/path_text.h"

namespace vorn::fs {

Status CheckPath(const char* path) {
  return IsGiven(path) ? Status::Ok() : VORN_INVALID("NULL or Invalid path");
}

Result<std::string> AbsolutePath(std::string_view path) {
  std::string absolute =
      path.starts_with('/') ? std::string(path) : JoinPath(WorkingDirectory(), path);
  if (absolute.size() >= kMaxPathBytes) return Status(ENAMETOOLONG);
  return absolute;
}

Result<std::string> PathOrUri(const char* path) {
  VORN_TRY(CheckPath(path));
  // A failed parse becomes an empty part, so both cases end in the one error below.
  const std::string_view part = parsePath(path).value_or("");
  if (part.empty()) return VORN_INVALID("Failed to parse uri");
  return AbsolutePath(part);
}

}  // namespace vorn::fs
