/*
 * Removes an entry by its path, or empties a directory. remove finds the ids of the parent and the
 * entry, chooses the request by the entry's type and clears the caches whether or not the request
 * succeeded. removeRecursive looks up the directory itself and works below its id. For Java,
 * remove also checks by the entry's id whether a reported failure hides a removal that took place.
 */
#include "file/paths/remove.h"

#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/inode/inode_tab.h"
#include "file/names/path_text.h"
#include "file/names/removal.h"
#include "file/paths/call_trace.h"

namespace vorn::fs {
namespace {

// The request names the entry by `parent` and its last name; `fid` serves afterwards to tell
// whether the entry is gone.
struct DoomedEntry {
  Fid parent;
  Fid fid;
  bool is_directory = false;
};

Result<DoomedEntry> FindEntry(DoorPath& at) {
  StaleRetry retry;
  while (true) {
    const WalkResult parent = at.LookupParent();
    if (!parent.ok()) {
      VORN_PATH_TRACE(at, at.from_java() ? LookupFailureLevel(parent.status) : TraceLevel::kDebug,
                      "remove: File %s, LookupFid rpc error = %lld", at.path(),
                      parent.status.code());
      return parent.status;
    }

    // Runs on the cluster that LookupParent has arrived at. The last link is not followed, so a
    // symbolic link is removed and not what it points to.
    const WalkResult entry = at.client().Attached<PathWalker>().LookupFid(
        at.name(), {.start = parent.fid, .want_attr = true});
    if (entry.ok()) return DoomedEntry{parent.fid, entry.fid, entry.attr.IsDirectory()};
    if (!retry.Allows(entry.status)) {
      VORN_PATH_ERROR(at, "remove: File %s, LookupFid rpc error = %s(%lld)", at.path(),
                      entry.status);
      return entry.status;
    }
    // The parent's id may be the stale one, so forgetting the entry alone would not be enough.
    at.Forget();
    at.ForgetParent();
  }
}

Status RemoveEntry(const DoorPath& at, const DoomedEntry& entry, bool recursive) {
  Removal removal(at.client());
  // `recursive` matters for directories only. For /a/b each request carries the id of /a and the
  // name b.
  if (!entry.is_directory) {
    VORN_PATH_DEBUG(at, "remove: File %s", at.path());
    return removal.Unlink(entry.parent, at.name());
  }
  if (!recursive) {
    VORN_PATH_DEBUG(at, "remove: Dir %s, doing non-recursive rmdir", at.path());
    return removal.Rmdir(entry.parent, at.name());
  }
  VORN_PATH_DEBUG(at, "remove: Dir %s, doing recursive rmdir", at.path());
  return at.from_java() ? removal.RmdirsBatched(entry.parent, at.name())
                        : removal.Rmdirs(entry.parent, at.name());
}

// A request that is repeated after a lost reply no longer finds its entry.
bool IsGoneAnyway(const DoorPath& at, const Fid& fid, Status failure) {
  if (!MayBeStale(failure) || fid.cid == 0) return false;
  VorClntFileAttr attr;
  // The id is asked for and not the name, which a new entry may have taken by now. Only ESTALE
  // proves that the file is gone; success means it is still there, and another error proves
  // nothing.
  if (at.client().Attached<Attributes>().GetAttr(fid, &attr) != ESTALE) return false;
  VORN_PATH_DEBUG(at,
                  "remove: The unlink/rmdir RPC returned %i but the target FID %llu.%llu.%llu does "
                  "not exist, considering the unlink/rmdir as successful",
                  failure.code(), fid);
  return true;
}

}  // namespace

Status remove(DoorPath& at, bool recursive) {
  const CallTrace trace(at, "remove");
  VORN_TRY(at.RequireLastName());
  VORN_ASSIGN(const DoomedEntry entry, FindEntry(at));

  Status status = RemoveEntry(at, entry, recursive);
  // A C caller gets the failure as it came.
  if (at.from_java() && IsGoneAnyway(at, entry.fid, status)) status = Status::Ok();
  if (!status.ok()) VORN_PATH_ERROR(at, "remove: File %s, rpc error, %s(%lld)", at.path(), status);

  // A removal that failed may still have taken part of a tree.
  at.Purge();
  at.client().Attached<InodeTab>().Invalidate(entry.parent, /*force=*/false);
  return status;
}

Status removeRecursive(DoorPath& at) {
  const CallTrace trace(at, "removeRecursive");
  if (at.path().empty()) return Status(EINVAL);
  // Has to come before the lookup, which would otherwise follow a C path to another cluster.
  at.StayOnCluster();
  const WalkResult directory = at.Lookup({.want_attr = true});
  if (!directory.ok()) {
    VORN_PATH_DEBUG(at, "RemoveRecursive: Path %s, LookupFid rpc error = %lld", at.path(),
                    directory.status.code());
    return directory.status;
  }
  if (!directory.attr.IsDirectory()) {
    VORN_PATH_DEBUG(at, "RemoveRecursive: Path %s is not a directory", at.path());
    return Status(EINVAL);
  }

  // The id is the directory's own and no name is given, so what lies below goes and the directory
  // stays; remove passes the parent's id and a name instead.
  const Status status = Removal(at.client()).RmdirsBatched(directory.fid, std::nullopt);
  if (!status.ok()) {
    VORN_PATH_DEBUG(at, "RemoveRecursive: Path %s failed error =%lld", at.path(), status.code());
  }
  at.Purge();
  return status;
}

}  // namespace vorn::fs
