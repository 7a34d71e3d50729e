#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/status.h"
#include "base/trace.h"
#include "file/names/cross_cluster.h"
#include "file/names/path_walker.h"

// Logs under the module of the door that `at`, a DoorPath, came through.
#define VORN_PATH_TRACE(at, level, ...) \
  VORN_TRACE_WITH(WriteTrace, (at).module(), level, __VA_ARGS__)
#define VORN_PATH_ERROR(at, ...) VORN_PATH_TRACE(at, ::vorn::fs::TraceLevel::kError, __VA_ARGS__)
#define VORN_PATH_DEBUG(at, ...) VORN_PATH_TRACE(at, ::vorn::fs::TraceLevel::kDebug, __VA_ARGS__)

namespace vorn::fs {

// Whose call an operation serves. A C caller's path is followed to other clusters; a Java caller is
// told where it leads, and goes there itself. Other differences are stated with each operation.
enum class Door { kC, kJava };

// Whether a failure may come of a file id that a cache has kept for too long.
inline bool MayBeStale(Status status) { return status == ENOENT || status == ESTALE; }

// How a lookup and the step that follows it have ended.
struct [[nodiscard]] StepOutcome {
  bool lookup_failed() const { return !found; }
  bool step_failed() const { return found && !status.ok(); }

  Status status;
  bool found = false;
};

// The absolute path that a caller gave, on its way to a file: made for one call, and given to the
// operations of this folder. All of them wait, and act as the current identity. They write every
// log line of their work except a Java native's first and last.
class DoorPath {
 public:
  DoorPath(Door door, VorClient& client, std::string_view path)
      : door_(door), follows_(door == Door::kC), at_(client, path) {}

  bool from_java() const { return door_ == Door::kJava; }
  Module module() const { return from_java() ? Module::JniCommon : Module::LibHdfsApiSupport; }

  // Both change when the path is followed to another cluster.
  VorClient& client() const { return at_.client(); }
  const std::string& path() const { return at_.path(); }

  std::string_view parent() const;
  std::string_view name() const;

  // After kErrCrossCluster: what the whole path is called on the other cluster.
  const std::string& trail_path() const { return trail_path_; }

  // Another path of the same call, on the cluster where this one has got to.
  DoorPath Sibling(std::string_view path) const { return {door_, client(), path}; }

  // For a failure that was met on a sibling.
  void TakeTrailOf(const DoorPath& other) { trail_path_ = other.trail_path_; }

  // From now on a path that leaves the cluster fails with kErrCrossCluster, whatever the door.
  void StayOnCluster() { follows_ = false; }

  // Drops the slashes at the end, except the root's.
  void DropFinalSlashes();

  // The same for a path that must name an entry of a directory. EINVAL unless HasLastName.
  Status RequireLastName();

  WalkResult Lookup(const WalkOptions& options = {});

  // Asks no cache, and stays on the cluster.
  WalkResult WalkAtServers() const;

  // The directory that holds the last name, also behind a symbolic link.
  WalkResult LookupParent(bool want_attr = false);

  // Looks the path up and runs `step` on what was found. If the step fails as MayBeStale says, the
  // caches forget the path, and both are done once more.
  using Step = std::function<Status(const WalkResult& file)>;
  StepOutcome WithFile(const WalkOptions& options, const Step& step);

  // Runs `attempt`, which works on client() and path() and sets the trail when it fails with
  // kErrCrossCluster, on every cluster that the path is followed to.
  Status OnItsCluster(const std::function<Status(std::string* trail)>& attempt);

  // Goes on at the target of the symbolic link that the path names.
  Status FollowLink(std::string_view target);

  // Make the next lookup of the path, or of its parent, ask a server.
  void Forget() const;
  void ForgetParent() const;

  // After a change: the same for every path that begins like this one.
  void Purge() const;

 private:
  WalkResult Walk(const std::function<WalkResult()>& walk);

  Door door_;
  bool follows_;
  ClusterPath at_;
  std::string trail_path_;
};

// Allows one repeat of an operation that has failed as MayBeStale says.
class StaleRetry {
 public:
  bool Allows(Status failure) { return MayBeStale(failure) && !std::exchange(used_, true); }

 private:
  bool used_ = false;
};

}  // namespace vorn::fs
