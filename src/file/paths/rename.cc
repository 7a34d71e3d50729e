/*
 * Renames an entry, or moves it into the destination if that is a directory. PathRename::Run finds
 * the source's id, makes an attempt and repeats it once if a stale id could explain the failure.
 * An attempt resolves the source's parent, settles on a NewPlace by rules that differ between C
 * and Java, and sends the request. `sent_to_` tells whether an attempt got as far as its request,
 * which steers the repeat, the logging and, for Java, the check for a rename that took place
 * despite its error.
 */
#include "file/paths/rename.h"

#include "client/vor_client.h"
#include "file/inode/inode_tab.h"
#include "file/names/path_text.h"
#include "file/names/renames.h"
#include "file/paths/call_trace.h"
#include "file/paths/remove.h"

namespace vorn::fs {
namespace {

// Where the entry goes.
struct NewPlace {
  Fid directory;
  std::string name;
  // Set when the entry goes below the destination under its old name: moving /a/f to a directory
  // /b gives the directory /b and the name f.
  bool moves_into_destination = false;
  bool holds_regular_file = false;  // As the lookup found it: the server may refuse to replace it.
};

// One rename. The destination starts on the cluster where the source did.
class PathRename {
 public:
  PathRename(DoorPath& source, std::string_view destination)
      : from_(source), to_(source.Sibling(WithoutFinalSlashes(destination))) {}

  Status Run();

 private:
  Status FindSource();
  Status Attempt();
  Result<Fid> FindParent(DoorPath& at, TraceLevel (*level)(Status));
  Status RefuseIfDoomed(const Fid& directory, const char* which) const;

  // Nothing if the destination is the source already.
  Result<std::optional<NewPlace>> MakeRoom();
  Result<std::optional<NewPlace>> FindPlaceForJava();
  Result<std::optional<NewPlace>> PlaceInParent();
  Status RemoveDestination();
  Status RequireSameCluster(const DoorPath& other) const;

  Status SendReplacing(const Fid& source_parent, const NewPlace& place);
  Status Send(const Fid& source_parent, const NewPlace& place);
  Result<bool> SourceIsDirectory();
  void ForgetBeforeRetry() const;
  bool WasCarriedOut(Status failure) const;

  // The caller's own object, so a trail stored in it can still be read after the rename; `to_`
  // ends with this one.
  DoorPath& from_;
  DoorPath to_;
  // Set once by FindSource and kept over the repeat. It tells whether a destination is the source
  // itself.
  Fid source_;
  std::optional<NewPlace> sent_to_;  // Set by an attempt that got as far as its request.
};

TraceLevel AlwaysDebug(Status) { return TraceLevel::kDebug; }

Status PathRename::Run() {
  VORN_TRY(from_.RequireLastName());
  VORN_TRY(FindSource());

  Status status = Attempt();
  // No request went out: either something failed on the way, or the destination was the source
  // already and the status is ok. Neither calls for a repeat.
  if (!sent_to_) return status;

  // The answer to the latest request that was sent. If the second attempt fails before its
  // request, the first answer is still the one that may hide a finished rename.
  Status answer = status;
  if (MayBeStale(status)) {
    ForgetBeforeRetry();
    // Reset so that the second attempt shows anew whether it sent anything. ForgetBeforeRetry
    // reads the old value and so has to run first.
    sent_to_.reset();
    status = Attempt();
    if (sent_to_) answer = status;
  }
  if (status.ok()) return status;

  if (sent_to_) {
    VORN_PATH_TRACE(from_, from_.from_java() ? TraceLevel::kDebug : TraceLevel::kError,
                    "rename: file %s, errno %lld", from_.path(), status.code());
    from_.Forget();
  }
  return from_.from_java() && WasCarriedOut(answer) ? Status::Ok() : status;
}

// No cache is asked: a file must not be removed to make room for one that is gone.
Status PathRename::FindSource() {
  const WalkResult source = from_.Lookup({.skip_cache = true});
  if (!source.ok()) {
    VORN_PATH_DEBUG(from_, "rename: srcp %s lookup failed with error %d", from_.path(),
                    source.status.code());
  }
  source_ = source.fid;
  return source.status;
}

Status PathRename::Attempt() {
  VORN_ASSIGN(const Fid source_parent, FindParent(from_, AlwaysDebug));
  VORN_TRY(RefuseIfDoomed(source_parent, "Source"));

  VORN_ASSIGN(const std::optional<NewPlace> place,
              from_.from_java() ? FindPlaceForJava() : MakeRoom());
  if (!place) return Status::Ok();
  VORN_TRY(RefuseIfDoomed(place->directory, "Destination"));
  return SendReplacing(source_parent, *place);
}

Result<Fid> PathRename::FindParent(DoorPath& at, TraceLevel (*level)(Status)) {
  const WalkResult parent = at.LookupParent();
  if (parent.ok()) return parent.fid;
  VORN_PATH_TRACE(at, level(parent.status), "rename: File %s, LookupFid rpc error = %lld",
                  at.path(), parent.status.code());
  // A failure on the destination would otherwise leave its trail in `to_`, out of the caller's
  // reach.
  from_.TakeTrailOf(at);
  return parent.status;
}

Status PathRename::RefuseIfDoomed(const Fid& directory, const char* which) const {
  // Applies to C alone. In a first attempt this ENOENT leads to no repeat, since no request has
  // been sent.
  if (from_.from_java() || !from_.client().Attached<InodeTab>().IsMarkedForDelete(directory)) {
    return Status::Ok();
  }
  VORN_PATH_DEBUG(from_, "%s parent fid %llu.%llu.%llu is marked for delete", which, directory);
  return Status(ENOENT);
}

Result<std::optional<NewPlace>> PathRename::MakeRoom() {
  WalkResult found = to_.Lookup({.want_attr = true, .skip_cache = true});
  // The last link is not followed here, so a link to the source does not count as the source. The
  // clusters are compared too, because equal ids on two clusters are different files.
  if (found.ok() && found.fid == source_ && RequireSameCluster(to_).ok()) return std::nullopt;

  // A copy, since following the link may change the path and the cluster. `to_` has to go on
  // naming the link, which is what gets replaced if it does not lead to a directory.
  DoorPath target = to_;
  if (found.ok() && found.attr.IsSymlink()) {
    found = target.Lookup({.follow_last_link = true, .want_attr = true, .skip_cache = true});
  }
  if (found.ok() && found.attr.IsDirectory()) {
    // The request goes to the source's cluster alone, so a directory elsewhere is refused with
    // EXDEV before anything is sent.
    VORN_TRY(RequireSameCluster(target));
    return NewPlace{found.fid, std::string(from_.name()), /*moves_into_destination=*/true};
  }

  VORN_ASSIGN(std::optional<NewPlace> place, PlaceInParent());
  VORN_TRY(RequireSameCluster(to_));
  // For a symbolic link `found` describes its target, so a link to a regular file may be replaced
  // as well.
  place->holds_regular_file = found.ok() && found.attr.IsRegular();
  return place;
}

Result<std::optional<NewPlace>> PathRename::FindPlaceForJava() {
  const WalkResult found = to_.Lookup({.follow_last_link = true, .want_attr = true});
  // `holds_regular_file` stays false for Java, so an EEXIST from the server is passed on and
  // nothing is removed. A failed lookup is not reported here; that of the parent decides.
  if (!found.ok() || !found.attr.IsDirectory()) return PlaceInParent();
  return NewPlace{found.fid, std::string(from_.name()), /*moves_into_destination=*/true};
}

Result<std::optional<NewPlace>> PathRename::PlaceInParent() {
  VORN_ASSIGN(const Fid parent,
              FindParent(to_, to_.from_java() ? LookupFailureLevel : AlwaysDebug));
  VORN_TRY(to_.RequireLastName());
  // The name is read only now, because LookupParent may have followed the path to another one.
  return NewPlace{parent, std::string(to_.name())};
}

Status PathRename::RemoveDestination() {
  const Status status = remove(to_, /*recursive=*/false);
  // If the destination has vanished in the meantime, the way is clear just the same.
  if (status.ok() || MayBeStale(status)) return Status::Ok();
  VORN_PATH_DEBUG(to_, "rename: File %s, Unlink rpc error = %lld", to_.path(), status.code());
  return status;
}

Status PathRename::RequireSameCluster(const DoorPath& other) const {
  const bool same = other.client().cluster_name() == from_.client().cluster_name();
  return same ? Status::Ok() : Status(EXDEV);
}

// The destination goes only once the server has said that it is in the way, so that a rename that
// fails for any other reason leaves both ends as they were.
Status PathRename::SendReplacing(const Fid& source_parent, const NewPlace& place) {
  const Status status = Send(source_parent, place);
  if (status != EEXIST || !place.holds_regular_file) return status;

  VORN_ASSIGN(const bool source_is_directory, SourceIsDirectory());
  // Found out before the removal, so that a file is not lost for a directory that could not take
  // its place.
  if (source_is_directory) return Status(ENOTDIR);
  VORN_TRY(RemoveDestination());
  return Send(source_parent, place);
}

Result<bool> PathRename::SourceIsDirectory() {
  const WalkResult source = from_.Lookup({.want_attr = true, .skip_cache = true});
  if (!source.ok()) return source.status;
  return source.attr.IsDirectory();
}

Status PathRename::Send(const Fid& source_parent, const NewPlace& place) {
  if (from_.from_java()) {
    VORN_PATH_DEBUG(from_,
                    "rename: src %s, dst %s, srcParentFid %d.%d.%d, dstParentFid %d.%d.%d, "
                    "targetFid %d.%d.%d type %d",
                    from_.path(), to_.path(), source_parent, place.directory, source_,
                    place.moves_into_destination ? 1 : 2);
  } else {
    VORN_PATH_DEBUG(from_, "rename: src %s, dst %s, srcFid %llu.%llu.%llu, dstFid %llu.%llu.%llu",
                    from_.path(), to_.path(), source_parent, place.directory);
  }

  // Noted before the request goes out, so that one whose reply is lost counts as sent too.
  sent_to_ = place;
  VORN_TRY(
      Renames(from_.client()).Rename(source_parent, place.directory, from_.name(), place.name));
  // Paths below both ends may be cached: after /a becomes /b, an entry for /a/x no longer holds,
  // nor does what was known under /b.
  from_.Purge();
  to_.Purge();
  return Status::Ok();
}

void PathRename::ForgetBeforeRetry() const {
  from_.Forget();
  from_.ForgetParent();
  // Drops the directory that the request named as the new parent: moving into /b forgets /b, and
  // renaming to /b/g forgets /b as the parent of /b/g. Needs `sent_to_` to be set.
  if (sent_to_->moves_into_destination) {
    to_.Forget();
  } else {
    to_.ForgetParent();
  }
}

// A request that is repeated after a lost reply no longer finds its source.
bool PathRename::WasCarriedOut(Status failure) const {
  if (!MayBeStale(failure)) return false;
  from_.Purge();
  // Which of the two the server used is not assumed: for source /a/f and destination /b, /b/f is
  // tried first and then /b. Only the source's id counts as proof, so another file of that name is
  // passed over.
  for (const std::string& path : {JoinPath(to_.path(), from_.name()), to_.path()}) {
    DoorPath candidate = to_.Sibling(path);
    // An entry cached before the rename would hide its result from the lookup.
    candidate.Purge();
    const WalkResult found = candidate.Lookup({.follow_last_link = true, .want_attr = true});
    if (!found.ok() || found.fid != source_) continue;

    VORN_PATH_DEBUG(from_,
                    "rename: The rename RPC returned error code %i but the target FID "
                    "%llu.%llu.%llu resolves to the destination path, rename was successful",
                    failure.code(), source_);
    return true;
  }
  return false;
}

}  // namespace

Status rename(DoorPath& source, std::string_view destination) {
  const CallTrace trace(source, "rename");
  return PathRename(source, destination).Run();
}

}  // namespace vorn::fs
