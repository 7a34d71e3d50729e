/*
 * Reads and changes attributes of what a path names. The path is turned into an id first, and the
 * work is then done on that id. setattr and getNameContainerSize use WithFile and so repeat once
 * after a failure that a stale id could explain, while lookupattr and truncate look the path up a
 * single time. truncate is a change of the size that has to pass CheckTruncation before it is
 * sent.
 */
#include "file/paths/path_attributes.h"

#include "client/process_settings.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/inode/inode_tab.h"
#include "file/names/container_size.h"
#include "file/paths/call_trace.h"

namespace vorn::fs {
namespace {

// What the caches have allowed a user may no longer hold after one of these.
constexpr uint32_t kAccessChanges = kSetUid | kSetGid | kSetMode;

// Both setattr and truncate send their change through here, so both ask for the owner check and
// for the flush ahead of the change.
Status Change(const DoorPath& at, const Fid& fid, const VorClntFileAttr& change) {
  return at.client().Attached<Attributes>().SetAttr(fid, change,
                                                    {.check_owner = true, .flush_first = true});
}

// Needs a file that was looked up with its attributes. The type is tested before the size, so a
// directory gives EISDIR whatever size is asked for. The current size itself is accepted: for a
// file of 100 bytes, 40 and 100 pass and 101 is EPERM.
Status CheckTruncation(const DoorPath& at, const WalkResult& file, uint64_t size) {
  if (!file.attr.IsRegular()) {
    VORN_PATH_ERROR(at, "Truncate failed on %llu.%llu.%llu, not a regular file", file.fid);
    return Status(file.attr.IsDirectory() ? EISDIR : ENXIO);
  }
  if (size > file.attr.fileSize) {
    VORN_PATH_ERROR(
        at,
        "Truncate to size %lu for %llu.%llu.%llu failed, new size greater than current size %lu",
        size, file.fid, file.attr.fileSize);
    return Status(EPERM);
  }
  if (const uint32_t opens = at.client().Attached<InodeTab>().Lookup(file.fid); opens != 0) {
    VORN_PATH_ERROR(at, "Truncate failed on open file %llu.%llu.%llu, resource busy, refcount %d",
                    file.fid, opens);
    return Status(EBUSY);
  }
  return Status::Ok();
}

}  // namespace

Result<VorClntFileAttr> lookupattr(DoorPath& at) {
  const CallTrace trace(at, "lookupattr");
  WalkResult file = at.Lookup({.want_attr = true});
  if (!file.ok()) {
    VORN_DEBUG(LibHdfsApiSupport, "lookupattr: File %s, LookupFid rpc error = %lld", at.path(),
               file.status.code());
    return file.status;
  }

  file.attr.fid = file.fid;
  // A size known to the cache wins over the one from the walk: with 4096 from the walk and 6000 in
  // the cache the caller gets 6000.
  if (const auto size = at.client().Attached<Attributes>().GetFileSizeFromCache(file.fid)) {
    file.attr.fileSize = *size;
  }
  return std::move(file.attr);
}

Status setattr(DoorPath& at, const VorClntFileAttr& change, const SetattrOptions& options) {
  const CallTrace trace(at, "setattr");
  VORN_PATH_DEBUG(at, "setattr: File %s, uid %d gid %d mask %d mode %o", at.path(),
                  static_cast<int32_t>(change.uid), static_cast<int32_t>(change.gid), change.mask,
                  change.mode);
  const StepOutcome outcome =
      options.fid
          ? StepOutcome{Change(at, *options.fid, change), /*found=*/true}
          : at.WithFile({.follow_last_link = options.follow_last_link},
                        [&](const WalkResult& file) { return Change(at, file.fid, change); });

  if (outcome.lookup_failed()) {
    VORN_PATH_DEBUG(at, "setattr: File %s, LookupFid rpc error = %lld", at.path(),
                    outcome.status.code());
  } else if (outcome.step_failed()) {
    VORN_PATH_ERROR(at, "setattr failed for file %s, %s(%lld)", at.path(), outcome.status);
  } else if ((change.mask & kAccessChanges) != 0) {
    // The whole prefix goes and not just this path, since new access rights on a directory also
    // bear on what was cached for the paths below it.
    at.Purge();
  }
  return outcome.status;
}

Status truncate(DoorPath& at, uint64_t size, Fid* fid) {
  const CallTrace trace(at, "truncate");
  const WalkResult file = at.Lookup({.follow_last_link = true, .want_attr = true});
  if (!file.ok()) {
    VORN_PATH_ERROR(at, "truncate: File %s, LookupFid rpc error = %lld", at.path(),
                    file.status.code());
    return file.status;
  }
  // Filled before the checks, so the caller learns the id of a file whose truncation is refused.
  // After a failed lookup it is left as it was.
  if (fid != nullptr) *fid = file.fid;
  VORN_TRY(CheckTruncation(at, file, size));

  const Status status = Change(at, file.fid, {.mask = kSetSize, .fileSize = size});
  if (!status.ok()) {
    VORN_PATH_ERROR(at, "Truncate to size %lu failed for %llu.%llu.%llu with error %d", size,
                    file.fid, status.code());
  }
  return status;
}

Result<uint64_t> getNameContainerSize(DoorPath& at) {
  VORN_PATH_DEBUG(at, " -- Enter libhdfs getNameContainerSize -- %s", at.path());
  // Stays 0 if the lookup or the request fails, and the exit line then shows that 0.
  uint64_t size = 0;
  const StepOutcome outcome = at.WithFile({}, [&](const WalkResult& file) {
    VORN_ASSIGN(size, GetNameContainerSize(at.client(), file.fid));
    return Status::Ok();
  });

  if (outcome.lookup_failed()) {
    VORN_PATH_DEBUG(
        at, "getNameContainerSize: Received LookupFid rpc error for file %s, error = %s(%lld)",
        at.path(), outcome.status);
  } else if (outcome.step_failed()) {
    VORN_PATH_ERROR(at, "getNameContainerSize failed for file %s, error %s(%lld)", at.path(),
                    outcome.status);
  }
  VORN_PATH_DEBUG(at, " -- Exit libhdfs getNameContainerSize -- File %s, result %d", at.path(),
                  size);
  // Comes after the exit line, so that a failed call leaves both its enter and its exit line in
  // the log.
  VORN_TRY(outcome.status);
  return size;
}

uint32_t getModeBits(uint32_t mode) {
  // The bits set in the umask are cleared: with a umask of 022, mode 0777 becomes 0755 and 0644
  // stays as it is.
  return mode & ~static_cast<uint32_t>(Settings().params.globalUmask);
}

}  // namespace vorn::fs
