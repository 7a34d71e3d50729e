/*
 * Creates directories and lists them, by path or, for a listing, by a known id. Both operations
 * try again when a status hints at stale ids, and both log their failures here. Creation runs on
 * whichever cluster the path leads to, and it must leave a trail for the whole path when it meets
 * a border between clusters.
 */
#include "file/paths/directories.h"

#include "client/vor_client.h"
#include "file/names/directory_reader.h"
#include "file/names/path_text.h"
#include "file/paths/call_trace.h"

namespace vorn::fs {
namespace {

// On the cluster where the path is now.
Status MakeDirectory(const DoorPath& at, const ChainOptions& options, Fid* fid) {
  DirectoryMaker& maker = at.client().Attached<DirectoryMaker>();
  // An empty parent stands for the root. With an empty name there is no last directory to make by
  // itself, and the maker is given none.
  const std::string_view parent = at.parent().empty() ? "/" : at.parent();
  const auto name = at.name().empty() ? std::nullopt : std::optional(at.name());

  Result<Fid> made = maker.TraverseAndCreateDirs(parent, name, options);
  // The parent's remembered id may be out of date, so it is dropped before the second attempt.
  // There is no third.
  if (MayBeStale(made.status())) {
    at.ForgetParent();
    made = maker.TraverseAndCreateDirs(parent, name, options);
  }
  if (made.ok()) *fid = *made;
  if (made.status() != kErrCrossCluster) return made.status();

  // That trail may stand for the parent or for the whole path. A walk's always does the latter.
  WalkResult walk =
      at.client().Attached<PathWalker>().LookupFid(at.path(), {.follow_last_link = true});
  if (walk.status == kErrCrossCluster) {
    *options.trail_path = std::move(walk.trail_path);
  } else {
    // The trail left by the creation may cover just the parent. With none from the walk to replace
    // it, it is emptied, so that it is not taken for the whole path's.
    options.trail_path->clear();
  }
  return made.status();
}

void LogNewDirectory(const DoorPath& at, const MkdirOptions& directory, const Fid& fid) {
  const char* compress = directory.compress ? "true" : "false";
  if (at.from_java()) {
    VORN_PATH_DEBUG(at,
                    "mkdirs created %s, compress = %s, mask = %o mode = %o, Fid = %d.%d.%d, "
                    "chunkSize = %d",
                    at.path(), compress, directory.mask, directory.mode, fid, directory.chunk_size);
  } else {
    VORN_PATH_DEBUG(at, "mkdirs created %s, compress = %s, mode = %o, Fid=%llu.%llu.%llu",
                    at.path(), compress, directory.mode, fid);
  }
}

}  // namespace

Result<Fid> mkdirs(DoorPath& at, const MkdirOptions& directory, bool create_parents) {
  const CallTrace trace(at, "mkdirs");
  at.DropFinalSlashes();
  Fid fid;
  const Status status = at.OnItsCluster([&](std::string* trail) {
    return MakeDirectory(
        at, {.directory = directory, .create_parents = create_parents, .trail_path = trail}, &fid);
  });
  if (status.ok()) {
    LogNewDirectory(at, directory, fid);
    return fid;
  }

  if (at.from_java()) {
    VORN_PATH_TRACE(at, LookupFailureLevel(status), "mkdirs failed for %s, error %d", at.path(),
                    status.code());
  } else {
    VORN_PATH_ERROR(at, "mkdirs failed for %s, error %s(%lld)", at.path(), status);
  }
  return status;
}

Result<std::vector<VorClntFileAttr>> readdirplus(DoorPath& at, const ReaddirOptions& options,
                                                 std::optional<Fid> fid) {
  const CallTrace trace(at, "readdirplus");
  std::vector<VorClntFileAttr> entries;
  const DoorPath::Step list = [&](const WalkResult& directory) {
    // The step may run more than once, and entries of an earlier attempt would otherwise be listed
    // twice.
    entries.clear();
    return DirectoryReader(at.client()).Readdir(directory.fid, at.path(), &entries, options);
  };

  StepOutcome outcome;
  if (fid) {
    // With an id there is no lookup, so the outcome is marked as found and a failure is logged as
    // one of the listing. A stale status gets one more try with the same id, as no walk is made to
    // find another.
    outcome = {list({.fid = *fid}), /*found=*/true};
    if (MayBeStale(outcome.status)) outcome.status = list({.fid = *fid});
  } else {
    outcome = at.WithFile({.follow_last_link = true}, list);
  }

  if (outcome.lookup_failed()) {
    VORN_PATH_DEBUG(at, "readdirplus: LookupFid rpc failed for dir %s, error = %lld", at.path(),
                    outcome.status.code());
  } else if (outcome.step_failed()) {
    VORN_PATH_ERROR(at, "readdirplus failed for dir %s, error = %s(%lld)", at.path(),
                    outcome.status);
  }
  VORN_TRY(outcome.status);
  return entries;
}

}  // namespace vorn::fs
