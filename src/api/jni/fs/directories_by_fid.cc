/*
 * Splits a relative path into names and walks them below a directory known by its id, making those
 * that are missing. Components returns views into the caller's string, which must outlive the
 * walk. MakeDirectories feeds the id that one Mkdir gives into the next and stops at the first
 * name it cannot enter; directories made before that stay.
 */
#include "api/jni/fs/directories_by_fid.h"

#include "client/vor_client.h"

namespace vorn::fs::jni {

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> names;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty()) names.push_back(name);
    // Without this break npos + 1 would wrap to 0, remove_prefix(0) would drop nothing and the
    // loop would not end.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

WalkedDirectories MakeDirectories(VorClient& client, const Fid& start,
                                  const std::vector<std::string_view>& names,
                                  const MkdirOptions& options, Status taken_at_end) {
  // With no names the result is `start` itself, with `existed` false.
  WalkedDirectories walked = {start};
  for (size_t i = 0; i < names.size(); ++i) {
    const MkdirResult made =
        client.Attached<DirectoryMaker>().Mkdir(*walked.last, names[i], options);
    const bool existed = made.status == EEXIST;
    if (!made.status.ok() && !existed) return {made.status};
    // EEXIST without a directory: a file or something else has the name.
    if (!made.fid) return {i + 1 == names.size() ? taken_at_end : Status(ENOTDIR)};
    // Overwrites `existed` too, so in the end it tells of the last name only.
    walked = {*made.fid, existed};
  }
  return walked;
}

}  // namespace vorn::fs::jni
