#include "file/names/snapshots.h"

#include "base/clock.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "cldb/volume_queries.h"
#include "client/vor_client.h"
#include "dispatch/sleep.h"
#include "file/names/path_text.h"
#include "proto/cldb.pb.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

constexpr Seconds kPauseStep{4};
constexpr Seconds kLongestPause{80};

// Whose snapshot has the name already.
enum class Existing { kForeign, kOurs, kOursIncomplete };

uint64_t NewVerifier() {
  constexpr int64_t kMicrosPerSecond = 1'000'000;
  const int64_t now = Clock::WallMicros();
  const uint64_t seconds = static_cast<uint32_t>(now / kMicrosPerSecond);
  return (seconds << 31) + static_cast<uint64_t>(now % kMicrosPerSecond / 100);
}

SnapVolumeV2Request NewRequest(const SnapshotRequest& snapshot, const CredentialsMsg& creds) {
  SnapVolumeV2Request request;
  request.mutable_snapname()->assign(snapshot.snapshot_name);
  request.set_volid(snapshot.volume_id);
  request.set_rootcid(snapshot.cid);
  request.set_firstflag(snapshot.flag);
  if (snapshot.flag) request.set_secondflag(false);
  if (snapshot.value != 0) request.set_firstnumber(snapshot.value);
  *request.mutable_creds() = creds;
  request.set_verifier(NewVerifier());
  return request;
}

Existing Classify(const SnapshotRequest& snapshot, const cldb::SnapshotInfo& found,
                  uint64_t verifier) {
  const std::string_view volume = snapshot.volume_name;
  const std::string_view name = snapshot.snapshot_name;
  if (!found.has_createverifier()) {
    VORN_DEBUG(Client,
               "createSnapshot volume %s snapshot %s : failed with EEXIST, and verifier missing",
               volume, name);
    return Existing::kForeign;
  }
  if (found.createverifier() != verifier) {
    VORN_DEBUG(Client,
               "createSnapshot volume %s snapshot %s : failed with EEXIST, and verifier mismatches",
               volume, name);
    return Existing::kForeign;
  }
  if (!found.snapcreateinprogress()) {
    VORN_DEBUG(Client,
               "createSnapshot volume %s snapshot %s : failed with EEXIST, and verifier matches. "
               "Treating this as successful",
               volume, name);
    return Existing::kOurs;
  }
  VORN_INFO(Client,
            "createSnapshot volume %s snapshot %s : failed with EEXIST, and verifier matches, but "
            "snapshot create is incomplete. Deleting snapshot and retrying",
            volume, name);
  return Existing::kOursIncomplete;
}

Status SendUntilComplete(VorClient& client, const SnapshotRequest& snapshot,
                         SnapVolumeV2Request request) {
  for (Seconds pause = kPauseStep;; pause = pause % kLongestPause + kPauseStep) {
    SnapVolumeResponse reply;
    const Status status =
        client.Call(SnapVolumeV2Proc, Fid{snapshot.cid}, request, &reply,
                    {.label = "SnapVolumeV2Proc",
                     .line = VORN_REQUEST_LINE("SnapVolumeV2Proc volume %s snapshot %s",
                                               snapshot.volume_name, snapshot.snapshot_name),
                     .is_update = true});
    if (status != EEXIST) return status;
    const Existing existing = Classify(snapshot, reply.snapshotinfo(), request.verifier());
    if (existing == Existing::kForeign) return status;
    if (existing == Existing::kOurs) return Status::Ok();

    const auto id = static_cast<uint32_t>(reply.snapshotinfo().snapshotid());
    const Status deleted = DeleteSnapshot(client.cid_cache().cldb(), id, request.creds());
    if (!deleted.ok() && deleted != ENOENT) {
      VORN_ERROR(Client,
                 "createSnapshot volume %s snapshot %s : failed with EEXIST, and deletion of "
                 "incomplete snapshot failed %lld",
                 snapshot.volume_name, snapshot.snapshot_name, status.code());
      return status;
    }
    if (!Sleep(pause, &client.stop_flag())) return Status(ECANCELED);
  }
}

}  // namespace

Status Snapshots::createSnapshot(const SnapshotRequest& snapshot,
                                 std::optional<std::string_view> user_name) {
  CredentialsMsg creds;
  VORN_TRY(client_.credentials().AddCredentials(&creds, {.user_name = user_name}));
  return createSnapshot(snapshot, creds);
}

Status Snapshots::createSnapshotLite(const SnapshotRequest& snapshot,
                                     std::optional<std::string_view> user_name,
                                     uint64_t capabilities) {
  CredentialsMsg creds;
  VORN_TRY(client_.credentials().AddCredentials(
      &creds, {.user_name = user_name, .capabilities = capabilities}));
  return createSnapshot(snapshot, creds);
}

Status Snapshots::createSnapshot(const SnapshotRequest& snapshot, const CredentialsMsg& creds) {
  const Status status = SendUntilComplete(client_, snapshot, NewRequest(snapshot, creds));
  if (!status.ok()) {
    VORN_TRACE(Client, LookupFailureLevel(status),
               "Snapshot create failed for Volume %s, snapshot %s, error %lld",
               snapshot.volume_name, snapshot.snapshot_name, status.code());
  }
  return status;
}

}  // namespace vorn::fs
