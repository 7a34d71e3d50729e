/*
 * Reads, stores and removes the access-control entries of a file, which are kept as one serialized
 * FileACEs message in an extended attribute. The operations reach the file through WithAceFile and
 * do their work in the step they hand it. Storing merges in the file's present entries unless they
 * are to be replaced, then reduces the result to one entry per type. For a tree, AceWriter stores
 * on the start first and then goes down by recursion. The first failure stops it, and entries
 * already written stay.
 */
#include "file/paths/aces.h"

#include <map>
#include <string>
#include <vector>

#include "client/vor_client.h"
#include "file/names/directory_reader.h"
#include "file/names/path_text.h"
#include "file/names/readlink.h"
#include "file/names/xattrs.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"

// The C door's lines about entries are under the module of its exported calls.
#define VORN_ACE_TRACE(at, level, ...)                                                   \
  VORN_TRACE_WITH(WriteTrace, (at).from_java() ? Module::JniCommon : Module::LibHdfsApi, \
                  TraceLevel::level, __VA_ARGS__)

namespace vorn::fs {
namespace {

// How one of the three operations words its failures on the way to the file.
struct Wording {
  const char* native;
  const char* readlink_failure = "Failed Readlink";
  TraceLevel lookup_level = TraceLevel::kError;
};

constexpr Wording kGetting = {.native = "getace", .lookup_level = TraceLevel::kDebug};
constexpr Wording kSetting = {.native = "setace", .readlink_failure = "Failed to readlink"};
constexpr Wording kDeleting = {.native = "delace"};

void LogFailedLookup(const DoorPath& at, const Wording& wording, Status failure) {
  if (at.from_java()) {
    VORN_DEBUG(JniCommon, "%s: File %s, LookupFid rpc error = %d", wording.native, at.path(),
               failure.code());
  } else {
    VORN_TRACE(LibHdfsApi, wording.lookup_level, "getattr: File %s, LookupFid rpc error = %lld",
               at.path(), failure.code());
  }
}

// As DoorPath::WithFile, but for C at the end of a chain of links; a failure on the way is logged.
// The links are followed here and not by the walk, whose limit is another.
StepOutcome WithAceFile(DoorPath& at, const Wording& wording, const DoorPath::Step& step) {
  // The first turn takes the path itself, so a chain of eight links still reaches its file, while
  // a ninth link ends the loop in EINVAL.
  for (int depth = 0; depth <= kMaxSymlinkHeight; ++depth) {
    at.DropFinalSlashes();
    bool is_link = false;
    std::string target;
    const StepOutcome outcome =
        at.WithFile({.want_attr = !at.from_java()}, [&](const WalkResult& file) {
          // For Java no attributes are asked for, and the path is not checked for a link. For C
          // the step on a link is to read its target, and the caller's step waits for the turn
          // that finds no link.
          is_link = !at.from_java() && file.attr.IsSymlink();
          if (!is_link) return step(file);
          VORN_ASSIGN(target, Readlink(at.client(), file.fid));
          return Status::Ok();
        });
    if (outcome.lookup_failed()) LogFailedLookup(at, wording, outcome.status);
    if (outcome.lookup_failed() || !is_link) return outcome;

    if (outcome.step_failed()) {
      VORN_ERROR(LibHdfsApi, "%s: %s", wording.readlink_failure, at.path());
      // Returned as a bare status and not as the outcome, which callers would take for a failure
      // of their own step: getAces turns an ENOENT of its step into an empty result.
      return {outcome.status};
    }
    if (const Status followed = at.FollowLink(target); !followed.ok()) return {followed};
  }
  VORN_ERROR(LibHdfsApi, "Too many levels of symbolic links for path");
  return {Status(EINVAL)};
}

Status RequireChangeable(const DoorPath& at, const VorClntFileAttr& attr) {
  // WithAceFile fetches no attributes for Java, so the type is checked for C only.
  const bool changeable = at.from_java() || attr.IsRegular() || attr.IsDirectory();
  return changeable ? Status::Ok() : Status(EINVAL);
}

// ENOENT also for a file that has no entries.
Result<std::string> ReadStoredAces(VorClient& client, const Fid& fid) {
  GetXAttrResponse reply;
  VORN_TRY(XAttrs(client).GetXAttr(fid, kAceXAttrName, &reply));
  return std::move(*reply.mutable_value());
}

// Puts the file's present entries before the given ones, which therefore win.
Status MergeCurrentFileAces(const DoorPath& at, const Fid& fid, FileACEs* aces) {
  const Result<std::string> stored = ReadStoredAces(at.client(), fid);
  if (stored.status() == ENOENT) return Status::Ok();
  VORN_TRY(stored);

  FileACEs current;
  if (!current.ParseFromString(*stored)) {
    VORN_ERROR(JniCommon, "MergeCurrentFileAces failed, Current FileACEs could not be parsed");
    return Status(EIO);
  }
  // MergeFrom appends the given entries behind the stored ones and overwrites just the flags that
  // are given. A stored `keepflag` thus survives, while a stored `setflag` is cleared first, or it
  // would pass into a change that has none.
  current.clear_setflag();
  current.MergeFrom(*aces);
  *aces = std::move(current);
  return Status::Ok();
}

// The map keeps the last entry of each type and sorts by type: entries of types 2, 1 and 2 come
// out as the 1 and the second 2. It holds pointers into `aces`, which must stay unchanged until
// they are copied.
FileACEs InStoredForm(const FileACEs& aces) {
  std::map<int, const FileACE*> by_type;
  for (const FileACE& ace : aces.aces()) {
    // Let in, an entry of an unknown type would take the key of the default type and could push
    // out the real one.
    if (HasKnownType(ace)) by_type[ace.accesstype()] = &ace;
  }

  FileACEs stored;
  for (const auto& [type, ace] : by_type) *stored.add_aces() = *ace;
  if (aces.has_keepflag()) stored.set_keepflag(aces.keepflag());
  if (aces.has_setflag()) stored.set_setflag(aces.setflag());
  return stored;
}

// Gives one set of entries to a file, or to a tree. Below the start it goes by file ids, so that no
// link can lead it out of the tree.
class AceWriter {
 public:
  AceWriter(const FileACEs& aces, const SetAceOptions& options) : aces_(aces), options_(options) {}

  Status Run(DoorPath& at);

 private:
  Status FindHint(DoorPath& at);
  Status Store(const DoorPath& at, const Fid& fid, const VorClntFileAttr& attr) const;
  Status StoreBelow(const DoorPath& at, const Fid& directory) const;
  Status StoreInEntry(const DoorPath& at, const Fid& directory, VorClntFileAttr entry) const;
  static void LogFailedStore(const DoorPath& at, Status failure);

  // Both are references, so a writer must not outlive the arguments it was made from; setAce runs
  // it as a temporary.
  const FileACEs& aces_;
  const SetAceOptions& options_;
  std::optional<Fid> hint_;
};

Status AceWriter::Run(DoorPath& at) {
  // The hint comes first, so that one which cannot be found fails the call before any entries are
  // stored.
  VORN_TRY(FindHint(at));
  const std::string given = at.path();
  WalkResult written;
  const StepOutcome outcome = WithAceFile(at, kSetting, [&](const WalkResult& file) {
    written = file;
    return Store(at, file.fid, file.attr);
  });
  if (outcome.step_failed()) LogFailedStore(at, outcome.status);

  Status status = outcome.status;
  // Done outside the step, so that a failure below the start is not logged as one of the start's
  // own store. By now `at` names the end of the links.
  if (status.ok() && options_.recursive && written.attr.IsDirectory()) {
    status = StoreBelow(at, written.fid);
  }
  if (!status.ok() && at.path() != WithoutFinalSlashes(given)) {
    VORN_ACE_TRACE(at, kError, "Returned error from recursive call: %d link_path: %s",
                   status.code(), at.path());
  }
  // Depends on the start alone, whose entries have changed even if something below it failed.
  if (outcome.status.ok()) at.Purge();
  return status;
}

Status AceWriter::FindHint(DoorPath& at) {
  if (!options_.hint_path) return Status::Ok();
  DoorPath hint = at.Sibling(*options_.hint_path);
  hint.StayOnCluster();
  const WalkResult found = hint.Lookup();
  if (found.ok()) {
    hint_ = found.fid;
  } else {
    LogFailedLookup(hint, kSetting, found.status);
    at.TakeTrailOf(hint);
  }
  return found.status;
}

Status AceWriter::Store(const DoorPath& at, const Fid& fid, const VorClntFileAttr& attr) const {
  VORN_TRY(RequireChangeable(at, attr));
  // A copy, since each file of a tree merges its own present entries with the given set.
  FileACEs merged = aces_;
  if (!options_.replace_all) VORN_TRY(MergeCurrentFileAces(at, fid, &merged));
  const FileACEs stored = InStoredForm(merged);
  const std::string value = stored.SerializeAsString();

  if (at.from_java()) {
    VORN_DEBUG(JniCommon, "setace %s xvalLen %d numAces %d %d", at.path(), value.size(),
               merged.aces_size(), stored.aces_size());
  } else {
    VORN_DEBUG(LibHdfsApi, "setace %s xvalLen %d numAces %d", at.path(), value.size(),
               stored.aces_size());
  }
  return XAttrs(at.client()).SetXAttr(fid, kAceXAttrName, value, hint_);
}

Status AceWriter::StoreBelow(const DoorPath& at, const Fid& directory) const {
  std::vector<VorClntFileAttr> entries;
  Status status;
  StaleRetry retry;
  do {
    // An attempt that failed may have left some entries behind, and the next one would add to
    // them.
    entries.clear();
    status = DirectoryReader(at.client())
                 .Readdir(directory, at.path(), &entries, {.no_fid_cache = true});
  } while (retry.Allows(status));
  if (!status.ok()) {
    VORN_ACE_TRACE(at, kError, "readdir failed for dir %s, error = %s(%lld)", at.path(), status);
    return status;
  }

  for (VorClntFileAttr& entry : entries) {
    const DoorPath below = at.Sibling(JoinPath(at.path(), entry.name));
    status = StoreInEntry(below, directory, std::move(entry));
    if (status.ok()) continue;
    VORN_ACE_TRACE(at, kError, "setAce: failed for path: %s with error: %d", below.path(),
                   status.code());
    break;
  }
  return status;
}

Status AceWriter::StoreInEntry(const DoorPath& at, const Fid& directory,
                               VorClntFileAttr entry) const {
  StaleRetry retry;
  // Tested again after each new lookup, for the name may by then belong to a link.
  while (!entry.IsSymlink()) {
    const Status status = Store(at, entry.fid, entry);
    if (status.ok()) {
      at.Forget();
      return entry.IsDirectory() ? StoreBelow(at, entry.fid) : status;
    }
    if (!retry.Allows(status)) {
      LogFailedStore(at, status);
      return status;
    }

    // A stale id is replaced by looking the name up again under the directory's id. The cache is
    // skipped, as it could return the same stale id.
    WalkResult now = at.client().Attached<PathWalker>().LookupFid(
        at.name(), {.start = directory, .want_attr = true, .skip_cache = true});
    VORN_TRY(now);
    entry = std::move(now.attr);
    entry.fid = now.fid;
  }
  return Status::Ok();
}

void AceWriter::LogFailedStore(const DoorPath& at, Status failure) {
  if (failure == ENOSYS) {
    VORN_ACE_TRACE(at, kError,
                   "FileAce feature is not supported. Please enable CLDB feature - "
                   "\"yfs.feature.fileace.support\"");
  } else {
    VORN_ACE_TRACE(at, kDebug, "setace: setxattr failed for file %s, %s(%lld)", at.path(), failure);
  }
}

}  // namespace

bool HasKnownType(const FileACE& ace) {
  // An entry that merely leaves its type out has no unknown fields and counts as the default type.
  return ace.has_accesstype() || ace.unknown_fields().empty();
}

Status getAces(DoorPath& at, FileACEs* aces) {
  std::string stored;
  const StepOutcome outcome = WithAceFile(at, kGetting, [&](const WalkResult& file) {
    VORN_ASSIGN(stored, ReadStoredAces(at.client(), file.fid));
    return Status::Ok();
  });

  // Only the step's ENOENT means a file without entries. A path that does not exist fails in the
  // lookup and stays an error.
  if (outcome.step_failed() && outcome.status == ENOENT) {
    VORN_ACE_TRACE(at, kDebug, "Don't have aces");
    return Status::Ok();
  }
  if (outcome.step_failed()) {
    VORN_ACE_TRACE(at, kDebug, "getace: getxattr failed for file %s, %s(%lld)", at.path(),
                   outcome.status);
  }
  VORN_TRY(outcome.status);

  if (aces->ParseFromString(stored)) return Status::Ok();
  VORN_ACE_TRACE(at, kError, "getace failed, FileACEs could not be parsed");
  return Status(EIO);
}

Status setAce(DoorPath& at, const FileACEs& aces, const SetAceOptions& options) {
  return AceWriter(aces, options).Run(at);
}

Status delAce(DoorPath& at) {
  const StepOutcome outcome = WithAceFile(at, kDeleting, [&](const WalkResult& file) {
    VORN_TRY(RequireChangeable(at, file.attr));
    return XAttrs(at.client()).RemoveXAttr(file.fid, kAceXAttrName);
  });
  if (outcome.step_failed()) {
    VORN_ACE_TRACE(at, kDebug, "delace: removexattr failed for file %s, %s(%d)", at.path(),
                   outcome.status);
  }
  // Unlike in getAces, an ENOENT of the step is passed on to the caller.
  return outcome.status;
}

}  // namespace vorn::fs
