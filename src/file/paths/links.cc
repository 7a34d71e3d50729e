/*
 * Makes symbolic and hard links and reads the target of a symbolic link. Both makers pin their
 * paths to the cluster, turn them into ids and send one request through LinkMaker: a symbolic link
 * needs only its parent directory, a hard link the source and then a place for the new name.
 * createSymlink and readlink repeat once after a failure that a stale id could explain;
 * createHardlink does not. The door decides the wording and level of several log lines.
 */
#include "file/paths/links.h"

#include "client/vor_client.h"
#include "file/names/link_maker.h"
#include "file/names/path_text.h"
#include "file/names/readlink.h"
#include "file/paths/call_trace.h"
#include "proto/common.pb.h"

namespace vorn::fs {
namespace {

// The id leaves the lambda through `parent`, because OnItsCluster returns only a status. After a
// failure it holds a default id, which is not handed out.
Result<Fid> MakeParent(DoorPath& link, const MkdirOptions& parents, bool create_parents) {
  Fid parent;
  const Status status = link.OnItsCluster([&](std::string* trail) {
    const Result<Fid> made = link.client().Attached<DirectoryMaker>().TraverseAndCreateDirs(
        link.parent(), std::nullopt,
        {.directory = parents, .create_parents = create_parents, .trail_path = trail});
    // The walk ended at the parent, but the caller needs the trail of the whole link: /x/dir for a
    // link named l becomes /x/dir/l.
    if (!trail->empty()) *trail = JoinPath(*trail, link.name());
    parent = made.value_or({});
    return made.status();
  });
  if (status.ok()) return parent;

  if (link.from_java()) {
    VORN_PATH_TRACE(link, LookupFailureLevel(status),
                    "createsymlink: File %s, TraverseAndCreateDirs rpc error = %lld", link.path(),
                    status.code());
  } else {
    VORN_PATH_DEBUG(link, "createsymlink: File %s, TraverseAndCreateDirs error = %lld", link.path(),
                    status.code());
  }
  return status;
}

// What the two doors' lines about a hard link differ in.
const char* Who(const DoorPath& at) { return at.from_java() ? "link" : "createHardlink"; }

TraceLevel RefusalLevel(const DoorPath& at) {
  return at.from_java() ? TraceLevel::kError : TraceLevel::kDebug;
}

void LogRefusal(const DoorPath& at, const char* who, const char* reason, const Fid& fid) {
  VORN_PATH_TRACE(at, RefusalLevel(at), "%s: %s %s, fid = %llu.%llu.%llu", who, reason, at.path(),
                  fid);
}

// The last link is not followed, so a symbolic link given as the source gets the further name
// itself, not the file it points to.
Result<Fid> FindLinkSource(DoorPath& at) {
  const WalkResult source = at.Lookup({.want_attr = true});
  if (!source.ok()) {
    VORN_PATH_DEBUG(at, "%s: Path %s, LookupFid rpc error = %lld", Who(at), at.path(),
                    source.status.code());
    return source.status;
  }
  if (!source.attr.IsDirectory()) return source.fid;
  LogRefusal(at, Who(at), "Source path is a directory", source.fid);
  return Status(EISDIR);
}

// `name` is a view into the path of the source or of the destination, so neither path may change
// before the request is sent.
struct LinkPlace {
  Fid directory;
  std::string_view name;
};

// A directory, also one behind a symbolic link, takes the link under the source's name: /a/f
// linked to an existing directory /b gives /b/f. If the destination is not found, for whatever
// reason, the lookup of its parent decides which error the caller sees.
Result<LinkPlace> FindLinkPlace(DoorPath& at, std::string_view source_name) {
  const WalkResult found = at.Lookup({.follow_last_link = true, .want_attr = true});
  if (found.ok()) {
    if (found.attr.IsDirectory()) return LinkPlace{found.fid, source_name};
    LogRefusal(at, Who(at), "Destination path exists:", found.fid);
    return Status(EEXIST);
  }

  const WalkResult parent = at.LookupParent(/*want_attr=*/true);
  if (!parent.ok()) {
    VORN_PATH_TRACE(at, RefusalLevel(at), "link: Path %s, LookupFid rpc error = %lld", at.path(),
                    parent.status.code());
    return parent.status;
  }
  if (parent.attr.IsDirectory()) return LinkPlace{parent.fid, at.name()};
  LogRefusal(at, "link", "Parent path not a directory", parent.fid);
  return Status(ENOTDIR);
}

}  // namespace

Status createSymlink(DoorPath& link, std::string_view target, const MkdirOptions& parents,
                     bool create_parents) {
  const CallTrace trace(link, "createSymlink");
  // The final slashes have to go before parent() and name() are used; a path without a last name
  // leaves nothing to call the link.
  VORN_TRY(link.RequireLastName());
  link.StayOnCluster();
  if (link.from_java()) {
    const std::string_view end = std::string_view(link.path()).substr(link.parent().size());
    VORN_PATH_DEBUG(link, "start = %s, end = %s", link.path(), end);
    VORN_PATH_DEBUG(link, "parent = %s, end = %s", link.parent(), end);
  }

  StaleRetry retry;
  while (true) {
    VORN_ASSIGN(const Fid parent, MakeParent(link, parents, create_parents));
    const Status status = LinkMaker(link.client()).createSymlink(parent, target, link.name());
    if (status.ok()) return status;
    if (!retry.Allows(status)) {
      VORN_PATH_TRACE(link, RefusalLevel(link),
                      "createsymlink failed for file %s, rpc error %s(%lld)", link.path(), status);
      return status;
    }
    // Either entry may have led to the parent id that has just failed, so both go before
    // MakeParent walks again.
    link.Forget();
    link.ForgetParent();
  }
}

Status createHardlink(DoorPath& existing, std::string_view destination) {
  const CallTrace trace(existing, "createHardlink");
  if (existing.path().empty() || destination.empty()) return Status(EINVAL);
  existing.StayOnCluster();
  existing.DropFinalSlashes();
  VORN_ASSIGN(const Fid source, FindLinkSource(existing));

  DoorPath to = existing.Sibling(destination);
  // A sibling starts out with the habits of its door, so the pinning of `existing` does not carry
  // over to it.
  to.StayOnCluster();
  const Result<LinkPlace> place = FindLinkPlace(to, existing.name());
  // `to` ends with this call. Its trail is taken before the result is checked, or the caller could
  // not read where a kErrCrossCluster of the destination leads.
  existing.TakeTrailOf(to);
  VORN_TRY(place);

  if (to.from_java()) VORN_PATH_DEBUG(to, "link: name: %s ", place->name);
  const Status status = LinkMaker(to.client()).Link(source, place->directory, place->name);
  if (!status.ok()) {
    VORN_PATH_ERROR(to, "%s: failed with error code %d from %s <-> %s", Who(to), status.code(),
                    existing.path(), to.path());
  }
  return status;
}

Result<std::string> readlink(DoorPath& at) {
  const CallTrace trace(at, "readlink");
  std::string target;
  const StepOutcome outcome =
      at.WithFile({.want_attr = !at.from_java()}, [&](const WalkResult& link) {
        if (!at.from_java() && link.attr.type == FTKvstore) {
          VORN_PATH_DEBUG(at, "readlink: Current file has type table, returing fake link");
          target = "vorn::table::" + link.fid.ToString();
          return Status::Ok();
        }
        VORN_ASSIGN(target, Readlink(at.client(), link.fid));
        return Status::Ok();
      });

  if (outcome.lookup_failed()) {
    VORN_PATH_DEBUG(at, "readlink: Received LookupFid rpc error for file %s, error = %s(%lld)",
                    at.path(), outcome.status);
  } else if (outcome.step_failed()) {
    VORN_PATH_ERROR(at, "readlink failed for file %s, rpc error %s(%lld)", at.path(),
                    outcome.status);
  }
  VORN_TRY(outcome.status);
  return target;
}

}  // namespace vorn::fs
