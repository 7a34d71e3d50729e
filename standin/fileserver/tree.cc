#include "standin/fileserver/tree.h"

#include <climits>

#include "standin/fileserver/access.h"

namespace vorn::standin::fileserver {
namespace {

using fs::Status;

bool IsVolumeRoot(const File& file) {
  return file.fid == Fid::VolumeRoot(file.fid.cid) && file.names.empty();
}

}  // namespace

Status CheckName(std::string_view name) {
  if (name.size() > NAME_MAX) return Status(ENAMETOOLONG);
  const bool valid = !name.empty() && name.find('/') == name.npos && name.find('\0') == name.npos;
  return valid ? Status::Ok() : Status(EINVAL);
}

FilePtr Tree::Child(const FilePtr& directory, std::string_view name) {
  if (name == ".") return directory;
  if (name == "..") return Parent(directory);
  const Fid snapshots = SnapshotDirectoryOf(directory->fid.cid);
  if (name == kSnapshotDirectoryName && IsVolumeRoot(*directory)) return store_.Get(snapshots);

  const std::optional<Fid> fid = directory->entries.Find(name);
  if (!fid) return nullptr;
  // Snapshots are removed at the CLDB, which tells nobody.
  if (directory->fid == snapshots && !store_.catalog().containers.Find(fid->cid)) return nullptr;
  return store_.Get(*fid);
}

fs::Result<FilePtr> Tree::Search(const FilePtr& directory, std::string_view name,
                                 const Credentials& who) {
  VORN_TRY(CheckDirectory(*directory, who, kMayExecute));
  VORN_TRY(CheckName(name));
  FilePtr child = Child(directory, name);
  if (child == nullptr) return Status(ENOENT);
  return child;
}

FilePtr Tree::Parent(const FilePtr& file) {
  FilePtr named = file;
  if (IsVolumeRoot(*file)) {
    const std::optional<VolumeRecord> volume = store_.catalog().volumes.Find(file->volume_id);
    named = volume ? store_.Get(volume->mount_point) : nullptr;
  }
  if (named == nullptr || named->names.empty()) return file;
  return store_.Get(named->names.front().parent);
}

bool Tree::IsWithin(const FilePtr& file, const File& directory) {
  FilePtr step = file;
  while (step.get() != &directory && !step->names.empty()) step = Parent(step);
  return step.get() == &directory;
}

fs::Result<std::string> Tree::PathOf(FilePtr file) {
  std::string path;
  for (; !IsVolumeRoot(*file); file = Parent(file)) {
    if (file->names.empty()) return Status(ENOENT);
    path.insert(0, "/" + file->names.front().name);
  }
  return path;
}

void Tree::Link(File& directory, const std::string& name, File& file) {
  directory.entries.Add(name, file.fid);
  file.names.push_back({directory.fid, name});
  Recount(directory, file, 1);
}

void Tree::Unlink(File& directory, const std::string& name, File& file) {
  directory.entries.Remove(name);
  std::erase(file.names, File::Name{directory.fid, name});
  Recount(directory, file, -1);
  if (!file.names.empty()) return;
  if (file.type == fs::FTVolLink) ForgetMount(file);
  store_.Remove(file);
}

void Tree::RecordMount(uint32_t volume_id, const File& link, const std::string& path) {
  store_.catalog().volumes.Update(volume_id, [&](VolumeRecord& volume) {
    volume.mount_path = path;
    volume.mount_point = link.fid;
    volume.mount_parent = link.names.front().parent;
  });
}

void Tree::Recount(File& directory, File& file, int step) {
  {
    const File::Locked state = directory.Lock();
    state->attr.set_size(directory.entries.by_cookie().size());
    if (file.is_directory()) state->attr.set_nlink(state->attr.nlink() + step);
    state->MarkModified();
  }
  const File::Locked state = file.Lock();
  state->attr.set_nlink(state->attr.nlink() + step);
  if (!file.names.empty()) file.names.front().parent.CopyTo(state->attr.mutable_parent());
  state->MarkChanged();
}

void Tree::ForgetMount(const File& link) {
  Table<VolumeRecord>& volumes = store_.catalog().volumes;
  const std::optional<VolumeRecord> mounted =
      volumes.FindIf([&](const VolumeRecord& volume) { return volume.mount_point == link.fid; });
  if (!mounted) return;
  volumes.Update(mounted->id, [](VolumeRecord& volume) {
    volume.mount_path.clear();
    volume.mount_point = volume.mount_parent = {};
  });
}

}  // namespace vorn::standin::fileserver
