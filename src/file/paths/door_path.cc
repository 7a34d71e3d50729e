/*
 * Takes a caller's path to the file it names. Lookups run through Walk and OnItsCluster, which
 * either follow the path to other clusters or stop and keep the trail, so client(), path() and
 * views taken from parent() or name() may be out of date after one. WithFile builds on Lookup and
 * adds one repeat after a failure that a stale cache entry could explain.
 */
#include "file/paths/door_path.h"

#include "base/strings.h"
#include "client/vor_client.h"
#include "file/names/cached_paths.h"
#include "file/names/link_target.h"
#include "file/names/path_text.h"

namespace vorn::fs {

std::string_view DoorPath::parent() const { return SplitLastName(path()).parent; }

std::string_view DoorPath::name() const { return SplitLastName(path()).name; }

void DoorPath::DropFinalSlashes() { at_.set_path(WithoutFinalSlashes(path())); }

Status DoorPath::RequireLastName() {
  DropFinalSlashes();
  return HasLastName(path()) ? Status::Ok() : Status(EINVAL);
}

WalkResult DoorPath::Lookup(const WalkOptions& options) {
  return Walk([&] { return client().Attached<PathWalker>().LookupFid(path(), options); });
}

WalkResult DoorPath::WalkAtServers() const {
  return client().Attached<PathWalker>().PathWalk(path(), {.skip_cache = true});
}

WalkResult DoorPath::LookupParent(bool want_attr) {
  const WalkOptions options = {.follow_last_link = true, .want_attr = want_attr};
  return Walk([&] { return client().Attached<PathWalker>().LookupParent(path(), options); });
}

// OnItsCluster hands back a status only, so the ids and attributes of the last walk are kept aside
// and then joined with that status.
WalkResult DoorPath::Walk(const std::function<WalkResult()>& walk) {
  WalkResult result;
  const Status status = OnItsCluster([&](std::string* trail) {
    result = walk();
    *trail = result.trail_path;
    return result.status;
  });
  result.status = status;
  return result;
}

StepOutcome DoorPath::WithFile(const WalkOptions& options, const Step& step) {
  StaleRetry retry;
  while (true) {
    const WalkResult file = Lookup(options);
    if (!file.ok()) return {file.status};

    const Status status = step(file);
    if (!retry.Allows(status)) return {status, /*found=*/true};
    // The repeated lookup could otherwise be answered from the same cached entry.
    Forget();
  }
}

Status DoorPath::OnItsCluster(const std::function<Status(std::string* trail)>& attempt) {
  if (follows_) return at_.Resolve(attempt);
  // A trail left by an earlier attempt must not be read as this one's.
  trail_path_.clear();
  return attempt(&trail_path_);
}

Status DoorPath::FollowLink(std::string_view target) {
  const LinkTarget parsed = LinkTarget::Parse(target, client().cluster_name());
  if (parsed.kind == LinkTarget::Kind::kRelative) {
    // Counted from the link's directory: for link /a/b and target c the path becomes /a/c.
    at_.set_path(JoinPath(parent(), target));
  } else if (parsed.kind == LinkTarget::Kind::kAbsolute) {
    at_.set_path(JoinPath("", Join(parsed.names, "/")));
  } else {
    return at_.Follow(target);
  }
  return Status::Ok();
}

void DoorPath::Forget() const { client().Attached<CachedPaths>().DeletePathFromCache(path()); }

void DoorPath::ForgetParent() const {
  client().Attached<CachedPaths>().DeletePathFromCache(parent());
}

void DoorPath::Purge() const { client().Attached<CachedPaths>().PurgePath(path()); }

}  // namespace vorn::fs
