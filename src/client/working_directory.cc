/*
 * Keeps the working directory as one string behind a mutex. setWorkingDirectory parses the path,
 * joins a relative one to the present directory, fills in the user's name, checks the length and
 * stores the result last, so a failure leaves the old directory in place.
 */
#include "client/working_directory.h"

#include <unistd.h>

#include "base/trace.h"
#include "client/user_resolution.h"
#include "config/path_names.h"
#include "dispatch/mutex.h"

namespace vorn::fs {
namespace {

// In bytes, after the user's name is filled in: 1023 pass, 1024 do not.
constexpr size_t kMaxPathLength = 1023;

struct State {
  Mutex mutex;
  std::string directory;  // Guarded by mutex.
};

State& TheState() {
  static auto* const state = new State;
  return *state;
}

std::string WithUserName(std::string path) {
  constexpr std::string_view kPlaceholder = "$USERNAME";
  if (path.find(kPlaceholder) == std::string::npos) return path;

  const std::string name = LocalUserName(getuid());
  // With the user "svc", "/user/$USERNAME/x" matches at 6 and becomes "/user/svc/x"; the search
  // resumes at 9. Skipping the inserted name keeps the loop finite even if the name contains the
  // placeholder.
  for (size_t at = 0; (at = path.find(kPlaceholder, at)) != std::string::npos; at += name.size()) {
    path.replace(at, kPlaceholder.size(), name);
  }
  return path;
}

}  // namespace

std::string WorkingDirectory() {
  const MutexLock lock(TheState().mutex);
  return TheState().directory;
}

Status setWorkingDirectory(std::string_view path) {
  if (path.empty()) {
    VORN_ERROR(LibHdfsApiSupport, "NULL or Invalid path");
    return Status(EINVAL);
  }
  VORN_DEBUG(LibHdfsApiSupport, "-- Enter setWorkingDirectory -- origpath: %s", path);

  std::string adjusted(parsePath(path).value_or(""));
  if (adjusted.empty()) return Status(EINVAL);
  VORN_DEBUG(LibHdfsApiSupport, "-- setWorkingDirectory -- origpath: %s, adjustedpath #1: %s", path,
             adjusted);

  if (!adjusted.starts_with('/')) {
    // "b/c" under "/a" becomes "/a/b/c".
    adjusted = WorkingDirectory() + "/" + adjusted;
    VORN_DEBUG(LibHdfsApiSupport, "-- setWorkingDirectory -- origpath: %s, adjustedpath #2: %s",
               path, adjusted);
  }

  adjusted = WithUserName(std::move(adjusted));
  if (adjusted.size() > kMaxPathLength) {
    VORN_ERROR(LibHdfsApiSupport, "working directory of %zu bytes is too long", adjusted.size());
    return Status(ENAMETOOLONG);
  }
  VORN_DEBUG(LibHdfsApiSupport, "-- Exit setWorkingDirectory -- origpath: %s, workingDir: %s", path,
             adjusted);
  // Locked only now, because WorkingDirectory above takes the same mutex.
  const MutexLock lock(TheState().mutex);
  TheState().directory = std::move(adjusted);
  return Status::Ok();
}

}  // namespace vorn::fs
