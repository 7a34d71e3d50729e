/*
 * Puts questions about single volumes and snapshots to the CLDB through CldbClient::Call. The
 * pattern is to fill in the request with credentials, describe the procedure, its retry rules and
 * a callback in a CldbCall, and turn the outcome into a Status. The Report functions are those
 * callbacks; they only log, and return nothing that could steer the retries. GetVolumeProp is
 * built on GetVolumeProperties, while IsMirror and GetDiskStatusForFid share LookUpVolume.
 */
#include "cldb/volume_queries.h"

#include "base/trace.h"
#include "cldb/cldb_client.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

using Event = CldbTry::Event;

void ReportIsMirrorTry(const CldbTry& attempt) {
  if (!attempt.IsOutcome()) return;
  VORN_DEBUG(Cidcache, "VolumeLookupRequest to CLDB %s, return %lldstatus: %lld", attempt.peer,
             attempt.error.code(), attempt.status);
  // An attempt without an answer gets this line at error level in addition to the one above; a
  // refusal in the reply shows up only in the debug line.
  if (attempt.event == Event::kNoAnswer) {
    VORN_ERROR(Cidcache, "VolumeLookupRequest RPC to CLDB %s failed with %s(%lld)", attempt.peer,
               attempt.error);
  }
}

void ReportDiskStatusTry(const CldbTry& attempt) {
  if (!attempt.IsOutcome()) return;
  VORN_DEBUG(Cidcache, "VolumeLookupRequest to CLDB %s, return %lld", attempt.peer,
             attempt.error.code());
  if (attempt.event == Event::kNoAnswer) {
    VORN_ERROR(Cidcache, "VolumeLookupRequest to CLDB %s failed with RPC error %s(%lld)",
               attempt.peer, attempt.error);
  }
}

void ReportPropertiesTry(const CldbTry& attempt, uint32_t volume_id) {
  if (attempt.IsOutcome()) {
    VORN_DEBUG(Cidcache, "GetVolumeProperties returns: %lld, numTries:%lld", attempt.error.code(),
               attempt.num_tries);
  }
  // With a hard mount the error is logged as soon as MustMoveOn() holds; without one, only on the
  // event kMovedOn. The two conditions exclude each other, so an attempt is reported as an error
  // at most once.
  if (attempt.MustMoveOn() && attempt.hard_mount) {
    VORN_ERROR(Cidcache,
               "VolumePropertiesLookupRequest to CLDB %s failed with err=%s, %lld, volId=%lluCLDB "
               "backing off ...",
               attempt.peer, ErrorText(attempt.failure()), attempt.failure().code(), volume_id);
  } else if (attempt.event == Event::kMovedOn && !attempt.hard_mount) {
    VORN_ERROR(Cidcache,
               "VolumePropertiesLookupRequest failed to CLDB %s err=%s, %lld, volId=%llu, CLDB: "
               "backing off ...",
               attempt.peer, ErrorText(attempt.failure()), attempt.failure().code(), volume_id);
  }
}

// Only a missing answer is logged as an error. A reply that says try-again is a debug line, and
// other refusals are not logged here but reach the caller as the result.
void ReportSnapshotTry(const CldbTry& attempt, uint32_t snapshot_id) {
  if (attempt.event == Event::kNoAnswer) {
    VORN_ERROR(Cidcache, "SnapshotRemove to CLDB %s failed, error %s(%lld) for snapshotId %llu",
               attempt.peer, attempt.error, snapshot_id);
  } else if (attempt.SaysTryAgain()) {
    VORN_DEBUG(Cidcache,
               "SnapshotRemove to CLDB %s failed: snapshotId %llu, cldb says try-again with errno "
               "%lld",
               attempt.peer, snapshot_id, attempt.status);
  }
}

void ReportListTry(const CldbTry& attempt) {
  if (attempt.MustMoveOn()) {
    VORN_DEBUG(Cidcache, "VolumeContainersMapProc failed to CLDB %s, error %s(%lld) ", attempt.peer,
               attempt.failure());
  } else if (attempt.event == Event::kAnswer && attempt.status == ESRCH) {
    VORN_DEBUG(Cidcache, "ListVolumeContainers: cldb %s, error: ESRCH", attempt.peer);
  }
}

// Asks about the volume that holds a container.
Status LookUpVolume(CldbClient& cldb, const char* function, uint32_t cid,
                    void (*report)(const CldbTry&), cldb::VolumeLookupResponse* reply) {
  cldb::VolumeLookupRequest request;
  // The message field is signed, so an id above INT32_MAX travels as a negative number with the
  // same 32 bits: 3000000000 is sent as -1294967296.
  request.set_cid(static_cast<int32_t>(cid));
  request.set_vollookupval7(true);
  // If the credentials cannot be added, this returns before anything is sent.
  VORN_TRY(cldb.context().owner().AddCredentials(request.mutable_creds()));
  const CldbCall call = {
      .function = function,
      .ticket_subject = "VolumeLookupRequest RPC",
      .procedure = cldb::VolumeLookupProc,
      .target = CldbTarget::kMaster,
      .request = &request,
      .reply = reply,
      .status = StatusField(*reply),
      .report = report,
  };
  // A failed call and a refusal in the reply come back as one Status. GetDiskStatusForFid
  // therefore looks into the reply itself to tell them apart.
  return cldb.Call(call).result();
}

}  // namespace

Result<bool> IsMirror(CldbClient& cldb, uint32_t cid) {
  if (cid == 0) return false;
  cldb::VolumeLookupResponse reply;
  VORN_TRY(LookUpVolume(cldb, "IsMirror", cid, ReportIsMirrorTry, &reply));
  return reply.volinfo().volproperties().ismirror();
}

Result<DiskStatus> GetDiskStatusForFid(CldbClient& cldb, const Fid& fid) {
  cldb::VolumeLookupResponse reply;
  const Status status =
      LookUpVolume(cldb, "GetDiskStatusForFid", fid.cid, ReportDiskStatusTry, &reply);
  // Looked at before `status`, since ENOENT in the reply also makes the call fail, and VORN_TRY
  // would return it and skip the fallback. Other failures do not lead to the cluster's figures but
  // are returned.
  if (reply.status() == ENOENT) {
    VORN_DEBUG(Cidcache, "VolumeLookupRequest returned ENOENT. Falling back toClusterInfoRequest");
    return getDiskStatus(cldb);
  }
  VORN_TRY(status);

  const DiskStatus disk = DiskStatus::Of(reply);
  VORN_DEBUG(Cidcache, "VolumeLookupRequest successful: fid %u.%u.%u capacity %lu, used %lu", fid,
             *disk.capacity, *disk.used);
  return disk;
}

Status GetVolumeProperties(CldbClient& cldb, uint32_t volume_id,
                           cldb::VolumePropertiesLookupResponse* reply) {
  cldb::VolumePropertiesLookupRequest request;
  request.set_volumeid(static_cast<int32_t>(volume_id));
  VORN_TRY(cldb.context().owner().AddCredentials(request.mutable_creds()));
  // The callback captures by reference and the status field refers to `reply`, which works because
  // Call waits for the outcome before it returns.
  const CldbOutcome outcome = cldb.Call({
      .function = "GetVolumeProperties",
      .ticket_subject = "VolumePropertiesLookupRequest",
      .procedure = cldb::VolumePropertiesLookupProc,
      .request = &request,
      .reply = reply,
      .status = StatusField(*reply),
      .rules = {.esrch_pause = CldbRetryRules::EsrchPause::kFast, .soft_mount_hurries = true},
      .report = [&](const CldbTry& attempt) { ReportPropertiesTry(attempt, volume_id); },
  });
  // The two ways to fail are told apart only in the log: `error` comes from the RPC, `status` from
  // the CLDB's reply. The caller gets either one from result().
  if (!outcome.error.ok()) {
    VORN_ERROR(Cidcache,
               "VolumePropertiesLookupRequest to CLDB %s failed, RPC returned err %s(%lld)",
               outcome.peer, outcome.error);
  } else if (outcome.status != 0) {
    VORN_ERROR(Cidcache,
               "VolumePropertiesLookupRequest to CLDB %s failed, cldb returned err %s(%lld)",
               outcome.peer, outcome.result());
  }
  return outcome.result();
}

Result<VolumeMountPoint> GetVolumeProp(CldbClient& cldb, uint32_t volume_id) {
  VORN_DEBUG(Cidcache, "Enter GetVolumeMountPoint %lld", volume_id);
  cldb::VolumePropertiesLookupResponse reply;
  VORN_TRY(GetVolumeProperties(cldb, volume_id, &reply));
  const auto& volume = reply.volproperties();
  const bool is_root =
      volume.volumename() == VornClusterDefaults::default_instance().clusterrootname();
  // The root volume passes whatever its mounted flag says. For the others a reply without the flag
  // counts as mounted, so only an explicit false gives ENOENT.
  if (!is_root && volume.has_mounted() && !volume.mounted()) {
    VORN_ERROR(Cidcache, "GetVolumeMountPoint: volume %llu is not mounted", volume_id);
    return Status(ENOENT);
  }
  return VolumeMountPoint{Fid::From(volume.mountdirfid()), volume.volumename(), is_root};
}

// The credentials are the caller's, copied into the request, where the other queries add those of
// the client's owner.
Status DeleteSnapshot(CldbClient& cldb, uint32_t snapshot_id, const CredentialsMsg& creds) {
  cldb::SnapshotRemoveRequest request;
  request.set_snapshotid(static_cast<int32_t>(snapshot_id));
  *request.mutable_creds() = creds;
  cldb::SnapshotRemoveResponse reply;
  const CldbCall call = {
      .function = "DeleteSnapshot",
      .ticket_subject = "SnapshotRemove",
      .procedure = cldb::SnapshotRemoveProc,
      .target = CldbTarget::kMaster,
      .request = &request,
      .reply = &reply,
      .status = StatusField(reply),
      .rules = {.moves_on_server_retry = true},
      .report = [&](const CldbTry& attempt) { ReportSnapshotTry(attempt, snapshot_id); },
  };
  return cldb.Call(call).result();
}

// Returns a single page and keeps no position between calls, so the caller has to advance
// `start_cid`. If the last id received was 2100, the next call passes 2101.
Status ListVolumeContainers(CldbClient& cldb, uint32_t cid, uint32_t start_cid,
                            cldb::VolumeContainersMapResponse* reply) {
  cldb::VolumeContainersMapRequest request;
  request.set_cid(static_cast<int32_t>(cid));
  request.set_startcontainerid(static_cast<int32_t>(start_cid));
  request.set_iptype(cldb.context().getIPType());
  VORN_TRY(cldb.context().owner().AddCredentials(request.mutable_creds()));
  const CldbOutcome outcome = cldb.Call({
      .function = "ListVolumeContainers",
      .ticket_subject = "VolumeContainersMap",
      .procedure = cldb::VolumeContainersMapProc,
      .request = &request,
      .reply = reply,
      .status = StatusField(*reply),
      .rules = {.esrch_count = CldbRetryRules::EsrchCount::kAll, .soft_mount_tries_once = true},
      .report = ReportListTry,
  });
  // Only a status other than 0 is logged here. An RPC error is left to ReportListTry and to the
  // result, which is returned either way.
  if (outcome.status != 0) {
    VORN_ERROR(Cidcache, "ListVolumeContainers to CLDB: %s failed, error %s(%lld) ", outcome.peer,
               outcome.result());
  }
  return outcome.result();
}

}  // namespace vorn::fs
