// Volumes and containers: mounts, links, snapshots and sizes.

#include "proto/fileserver.pb.h"
#include "standin/fileserver/procedures/entries.h"
#include "standin/fileserver/procedures/procedures.h"
#include "standin/fileserver/snapshot.h"

namespace vorn::standin::fileserver {
namespace {

// A mount point is a volume link of the default type.
Status CheckVolumeLink(File& file, bool mount_point) {
  if (file.type != fs::FTVolLink) return Status(EINVAL);
  // The temporary lock lasts to the end of this statement, long enough to copy the type out.
  const bool is_mount_point = file.Lock()->attr.vollinkattr().type() == fs::VolLinkAttrTypeDefault;
  // A mismatch fails either way, so Unmount cannot take away a plain volume link, nor RemoveLink a
  // mount point.
  return is_mount_point == mount_point ? Status::Ok() : Status(EINVAL);
}

Status Mount(Context& context, const fs::VolMountRequest& request, fs::VolMountResponse* reply) {
  const std::optional<VolumeRecord> volume = context.catalog.FindVolume(request.volname());
  if (!volume) return Status(ENOENT);
  // A default id means that the volume is not mounted. A volume has one mount point at a time, and
  // the root volume gets none.
  if (volume->mount_point != Fid() || volume->name == kRootVolumeName) return Status(EBUSY);
  VORN_TRY(MakeEntry(context, request, reply, fs::FTVolLink, [&](FileState& state) {
    state.attr.set_volname(request.volname());
    state.attr.mutable_vollinkattr()->set_type(fs::VolLinkAttrTypeDefault);
  }));
  // MakeEntry has put the new link's id into the reply. The mount is recorded only now, so a name
  // that cannot be made leaves no record behind.
  const FilePtr link = context.store.Get(Fid::From(reply->child()));
  context.tree.RecordMount(volume->id, *link, request.pathname());
  return Status::Ok();
}

Status Unmount(Context& context, const fs::VolUnmountRequest& request,
               fs::VolUnmountResponse* reply) {
  return RemoveEntry(context, request, reply,
                     [](File& file) { return CheckVolumeLink(file, true); });
}

// Like a symbolic link, it may lead nowhere.
Status AddLink(Context& context, const fs::VolLinkAddRequest& request,
               fs::VolLinkAddResponse* reply) {
  // The default type is kept for mount points. A link that had it would pass for one in
  // CheckVolumeLink, and RemoveLink would refuse it.
  const bool typed = request.sattr().vollinkattr().type() != fs::VolLinkAttrTypeDefault;
  if (request.volname().empty() || !typed) return Status(EINVAL);
  return MakeEntry(context, request, reply, fs::FTVolLink,
                   [&](FileState& state) { state.attr.set_volname(request.volname()); });
}

Status RemoveLink(Context& context, const fs::VolLinkRemoveRequest& request,
                  fs::VolLinkRemoveResponse* reply) {
  return RemoveEntry(context, request, reply,
                     [](File& file) { return CheckVolumeLink(file, false); });
}

void Describe(const SnapshotRecord& snapshot, fs::cldb::SnapshotInfo* info) {
  info->set_snapshotid(static_cast<int32_t>(snapshot.id));
  info->set_snapcreateinprogress(!snapshot.complete);
  info->set_createverifier(snapshot.verifier);
}

// Checks the root directory, the right to write there and the name before it looks for a snapshot
// of that name. A name in use gives EEXIST, but the reply still describes the existing snapshot
// with the verifier that it was made with.
Status SnapVolume(Context& context, const fs::SnapVolumeV2Request& request,
                  fs::SnapVolumeResponse* reply) {
  VORN_ASSIGN(const FilePtr root, context.Find(Fid::VolumeRoot(request.rootcid()).ToMsg()));
  VORN_TRY(CheckDirectory(*root, context.who, kMayWrite));
  VORN_TRY(CheckName(request.snapname()));
  // The request names the volume twice, by id and by root container, and the two must agree.
  if (root->volume_id != request.volid() || IsDot(request.snapname())) return Status(EINVAL);
  if (const auto existing = context.catalog.FindSnapshot(request.volid(), request.snapname())) {
    Describe(*existing, reply->mutable_snapshotinfo());
    return Status(EEXIST);
  }

  // The setting counts the new snapshots that are still to be reported as unfinished. With 2, the
  // next two are marked as in progress and answered with EEXIST, and the third succeeds. The count
  // drops before the snapshot is taken, so an attempt that fails uses one up too.
  const bool complete = context.settings.incomplete_snapshots <= 0;
  if (!complete) --context.settings.incomplete_snapshots;
  const SnapshotRecord wanted{.volume_id = request.volid(),
                              .name = request.snapname(),
                              .verifier = request.verifier(),
                              .complete = complete};
  VORN_ASSIGN(const SnapshotRecord snapshot, TakeSnapshot(context.store, wanted));
  Describe(snapshot, reply->mutable_snapshotinfo());
  // EEXIST here does not mean that nothing was done: the snapshot has been made, and the reply
  // describes it.
  return complete ? Status::Ok() : Status(EEXIST);
}

Status ContainerStat(Context& context, const fs::ContainerStatRequest& request,
                     fs::ContainerStatResponse* reply) {
  VORN_TRY(context.CheckServes(request.cid()));
  // BlocksIn locks the files one after another, so no file may be locked at this point.
  reply->set_numblocks(context.store.BlocksIn(request.cid()));
  return Status::Ok();
}

}  // namespace

void AddVolumeProcedures(Procedures& procedures) {
  procedures.Add(fs::VolMountProc, Kind::kTreeUpdate, Mount);
  procedures.Add(fs::VolUnmountProc, Kind::kTreeUpdate, Unmount);
  procedures.Add(fs::VolLinkAddProc, Kind::kTreeUpdate, AddLink);
  procedures.Add(fs::VolLinkRemoveProc, Kind::kTreeUpdate, RemoveLink);
  // TakeSnapshot needs the tree's lock held alone, so this is a tree update even though it removes
  // or renames nothing.
  procedures.Add(fs::SnapVolumeV2Proc, Kind::kTreeUpdate, SnapVolume);
  procedures.Add(fs::ContainerStatProc, Kind::kQuery, ContainerStat);
}

}  // namespace vorn::standin::fileserver
