#include "standin/fileserver/snapshot.h"

#include <memory>

namespace vorn::standin::fileserver {
namespace {

// A chunk may have been put into a new container since the snapshot's containers were made. Its
// inode number is unique in the cluster, so any container can take the copy.
Fid Frozen(const SnapshotRecord& snapshot, Fid fid) {
  const auto copy = snapshot.containers.find(fid.cid);
  fid.cid = copy == snapshot.containers.end() ? snapshot.root_cid : copy->second;
  return fid;
}

void Freeze(Store& store, const SnapshotRecord& snapshot, File& file) {
  FileState state = *file.Lock();
  for (auto& [index, fid] : state.chunks) fid = Frozen(snapshot, fid);
  if (state.attr.has_parent()) {
    Frozen(snapshot, Fid::From(state.attr.parent())).CopyTo(state.attr.mutable_parent());
  }

  auto copy = std::make_shared<File>(Frozen(snapshot, file.fid), file.volume_id, state);
  for (const auto& [cookie, entry] : file.entries.by_cookie()) {
    copy->entries.Add(entry.name, Frozen(snapshot, entry.fid));
  }
  for (const File::Name& name : file.names) {
    copy->names.push_back({Frozen(snapshot, name.parent), name.name});
  }
  store.Add(copy, state.chunks);
}

void List(File& directory, const std::string& name, File& root) {
  // The name may still be that of a snapshot that the CLDB has removed.
  if (directory.entries.Find(name)) directory.entries.Remove(name);
  directory.entries.Add(name, root.fid);
  root.names.push_back({directory.fid, name});
  directory.Lock()->MarkModified();
}

}  // namespace

fs::Result<SnapshotRecord> TakeSnapshot(Store& store, const SnapshotRecord& wanted) {
  const std::optional<VolumeRecord> volume = store.catalog().volumes.Find(wanted.volume_id);
  if (!volume) return fs::Status(ENOENT);
  // Asking for the root brings a volume that nobody has used into being.
  VORN_TRY(store.Find(Fid::VolumeRoot(volume->root_cid)));
  VORN_ASSIGN(const Part directory, store.Find(SnapshotDirectoryOf(volume->root_cid)));
  VORN_ASSIGN(const SnapshotRecord snapshot, store.catalog().CreateSnapshot(wanted));

  for (const auto& [cid, frozen_cid] : snapshot.containers) {
    for (const Part& part : store.PartsIn(cid)) {
      if (!part.chunk && part.file != directory.file) Freeze(store, snapshot, *part.file);
    }
  }
  List(*directory.file, snapshot.name, *store.Get(Fid::VolumeRoot(snapshot.root_cid)));
  return snapshot;
}

}  // namespace vorn::standin::fileserver
