/*
 * Lets code in the same process build, change and inspect the stored files by path. A path is
 * walked from the root volume, or from a file id that it starts with, and crosses volume links on
 * the way. Functions that change names hold the tree's lock exclusively throughout; the others
 * mostly take it just for the walk and then the file's own lock. What cannot be done goes to
 * Expect, while the reading functions answer a missing file with an empty value.
 */
#include "standin/fileserver/file_view.h"

#include <unistd.h>

#include <algorithm>

#include "base/strings.h"
#include "standin/check.h"
#include "standin/fileserver/attributes.h"
#include "standin/fileserver/snapshot.h"
#include "standin/fileserver/state.h"

namespace vorn::standin {

using namespace fileserver;

namespace {

// Builds the text only on failure, the action first: "find /a/b".
void Expect(bool holds, std::string_view subject, std::string_view action) {
  if (!holds) Require(false, std::string(action).append(" ").append(subject));
}

VolumeRecord RequireVolume(State& state, std::string_view name) {
  const std::optional<VolumeRecord> volume = state.store.catalog().FindVolume(name);
  Expect(volume.has_value(), name, "find the volume");
  return *volume;
}

FilePtr RootOf(State& state, std::string_view volume_name) {
  const std::optional<VolumeRecord> volume = state.store.catalog().FindVolume(volume_name);
  return volume ? state.store.Get(Fid::VolumeRoot(volume->root_cid)) : nullptr;
}

// One step of a walk. A volume link is never the result: the linked volume's root takes its place,
// or null if there is no such volume.
FilePtr Enter(State& state, const FilePtr& directory, std::string_view name) {
  const FilePtr child = state.tree.Child(directory, name);
  if (child == nullptr || child->type != fs::FTVolLink) return child;
  // Copies the name, as the file's lock ends with this statement.
  const std::string volume = child->Lock()->attr.volname();
  return RootOf(state, volume);
}

// Walk, and the functions that make and remove, need the tree's lock.
FilePtr Walk(State& state, std::string_view path) {
  const std::string_view start = path.substr(0, path.find('/'));
  const std::optional<Fid> fid = Fid::Parse(start);
  FilePtr file = fid ? state.store.Get(*fid) : RootOf(state, kRootVolumeName);
  // For "/a/b" nothing precedes the first slash, so the walk starts at the root volume and takes
  // both names. A leading file id is cut off first, so that it is not looked up as a name.
  for (const std::string_view name : fs::Tokenize(path.substr(fid ? start.size() : 0), "/")) {
    // Once a name is not found, the rest of the path is passed over and the result stays null.
    if (file != nullptr) file = Enter(state, file, name);
  }
  return file;
}

// Splits off a path's last name. "/a/b/" gives "/a/" and "b", and "/" gives two empty parts. The
// directory is a view into the caller's path, which must outlive it.
struct SplitPath {
  explicit SplitPath(std::string_view path) {
    path = path.substr(0, path.find_last_not_of('/') + 1);
    const size_t name_start = path.rfind('/') + 1;
    directory = path.substr(0, name_start);
    name = path.substr(name_start);
  }

  std::string_view directory;
  std::string name;
};

fs::SetattrMsg WantedAttributes(fs::FileType type, const NewFile& how) {
  fs::SetattrMsg wanted;
  wanted.set_mode(how.mode.value_or(type == fs::FTDirectory ? 0755 : 0644));
  wanted.set_uid(how.uid.value_or(geteuid()));
  wanted.set_gid(how.gid.value_or(getegid()));
  if (how.chunk_size) wanted.set_chunksize(*how.chunk_size);
  return wanted;
}

// Makes a file along with the directories missing above it. Those get default attributes and no
// container of their own, whatever `how` says.
FilePtr Make(State& state, std::string_view path, fs::FileType type, const NewFile& how) {
  const SplitPath split(path);
  FilePtr parent = Walk(state, split.directory);
  // An empty name means that there is nothing left to split off, which ends the recursion.
  if (parent == nullptr && !split.name.empty()) {
    parent = Make(state, split.directory, fs::FTDirectory, {});
  }
  Expect(parent != nullptr && parent->is_directory() && CheckName(split.name).ok() &&
             state.tree.Child(parent, split.name) == nullptr,
         path, "make");
  const fs::Result<fs::AttrMsg> attr =
      NewAttributes(type, parent->Lock()->attr, WantedAttributes(type, how), Credentials{.uid = 0});
  Expect(attr.ok(), path, "give these attributes to");

  const uint32_t volume_id = parent->volume_id;
  const uint32_t cid =
      how.own_container ? state.store.catalog().CreateContainer(volume_id).id : parent->fid.cid;
  const FilePtr file = state.store.Create(cid, volume_id, {.attr = *attr});
  state.tree.Link(*parent, split.name, *file);
  return file;
}

// Make leaves the new link unlocked, so it can be locked here to add what makes it point to a
// volume.
FilePtr MakeLink(State& state, std::string_view path, std::string_view volume,
                 fs::VolLinkAttributeType type) {
  const FilePtr link = Make(state, path, fs::FTVolLink, {.mode = 0755});
  const File::Locked locked = link->Lock();
  locked->attr.set_volname(std::string(volume));
  locked->attr.mutable_vollinkattr()->set_type(type);
  return link;
}

// Empties a directory depth first, then unlinks it. It goes by the entries' file ids and not
// through Enter, so a volume link is removed without touching the volume behind it.
void RemoveTree(State& state, File& directory, const std::string& name) {
  const FilePtr file = state.store.Get(*directory.entries.Find(name));
  while (!file->entries.empty()) {
    // Copies the name, because the entry that holds it goes away during the call. The loop ends
    // only because each call takes an entry out.
    RemoveTree(state, *file, std::string(file->entries.by_cookie().begin()->second.name));
  }
  state.tree.Unlink(directory, name, *file);
}

// Gives up the tree's lock on return. The shared pointer keeps the file alive even if another
// thread then removes its name.
FilePtr Lookup(State& state, std::string_view path) {
  std::shared_lock lock(state.tree.mutex());
  return Walk(state, path);
}

FilePtr Existing(State& state, std::string_view path) {
  FilePtr file = Lookup(state, path);
  Expect(file != nullptr, path, "find");
  return file;
}

// A copy of one member of a file's state.
template <typename Member>
Member CopyOf(State& state, std::string_view path, Member FileState::*member) {
  const FilePtr file = Lookup(state, path);
  // The file's lock is held until the copy is complete. A missing file gives an empty member,
  // which callers cannot tell from one that is really empty.
  return file == nullptr ? Member() : (*file->Lock()).*member;
}

// Clients leave the start of every chunk uncompressed.
Block BlockAsClientsSend(const FileState& state, uint64_t offset, Slice bytes) {
  // A compressed block stands for a whole page, so shorter pieces stay plain. The distance is
  // measured from the start of the chunk, not of the file: with chunks of 256 MiB, the page at 256
  // MiB stays plain and the one 64 KiB further on may be compressed.
  const bool compress = state.attr.compression() && bytes.size() == kBlockSize &&
                        offset - state.BaseOf(state.ChunkAt(offset)) >= kPrimaryBytes;
  if (compress) return Block::Compress(std::move(bytes), state.attr.compressiontype());
  return Block::Plain(std::move(bytes), offset % kBlockSize);
}

}  // namespace

fs::Fid FileView::MakeDirectory(std::string_view path, const NewFile& how) {
  std::unique_lock lock(state_.tree.mutex());
  const FilePtr existing = Walk(state_, path);
  // A directory that is already there is returned as it is, and `how` has no effect on it. Any
  // other type of file falls through to Make, which refuses the taken name.
  if (existing != nullptr && existing->is_directory()) return existing->fid;
  return Make(state_, path, fs::FTDirectory, how)->fid;
}

fs::Fid FileView::MakeBucket(std::string_view path, const NewFile& how) {
  const fs::Fid fid = MakeDirectory(path, how);
  // Runs after MakeDirectory has released the tree's lock, since Edit takes it again to find the
  // path.
  Edit(path, [](fs::AttrMsg& attr) { attr.set_subtype(fs::FSTDirS3Bucket); });
  return fid;
}

fs::Fid FileView::MakeFile(std::string_view path, std::string_view contents, const NewFile& how) {
  std::unique_lock lock(state_.tree.mutex());
  const fs::Fid fid = Make(state_, path, fs::FTRegular, how)->fid;
  // Write looks the path up under the same lock, which a thread cannot take twice.
  lock.unlock();
  Write(path, 0, contents);
  return fid;
}

fs::Fid FileView::MakeSymlink(std::string_view path, std::string_view target) {
  std::unique_lock lock(state_.tree.mutex());
  const FilePtr link = Make(state_, path, fs::FTSymlink, {.mode = 0777});
  const File::Locked locked = link->Lock();
  locked->link_target = target;
  // A symlink's size is the length of its target.
  locked->attr.set_size(target.size());
  return link->fid;
}

fs::Fid FileView::MakeKvStore(std::string_view path, int key_type,
                              const std::map<std::string, std::string>& records) {
  std::unique_lock lock(state_.tree.mutex());
  const FilePtr store = Make(state_, path, fs::FTKvstore, {});
  const File::Locked locked = store->Lock();
  locked->attr.set_keytype(static_cast<fs::FSKeyType>(key_type));
  locked->records = records;
  // The size of a key-value store counts records, not bytes.
  locked->attr.set_size(records.size());
  return store->fid;
}

fs::Fid FileView::MakeVolumeLink(std::string_view path, std::string_view volume,
                                 fs::VolLinkAttributeType type) {
  std::unique_lock lock(state_.tree.mutex());
  return MakeLink(state_, path, volume, type)->fid;
}

fs::Fid FileView::MountVolume(std::string_view path, std::string_view volume) {
  std::unique_lock lock(state_.tree.mutex());
  // The volume may exist already, so a failure does not matter here. If there is still no volume,
  // the next line notices.
  state_.store.catalog().CreateVolume({.name = std::string(volume)}).status().IgnoreError();
  const VolumeRecord record = RequireVolume(state_, volume);
  const FilePtr link = MakeLink(state_, path, volume, fs::VolLinkAttrTypeDefault);
  state_.tree.RecordMount(record.id, *link, std::string(path));
  return fs::Fid::VolumeRoot(record.root_cid);
}

fs::Fid FileView::RecreateVolume(std::string_view volume) {
  std::unique_lock lock(state_.tree.mutex());
  // A copy, which stays usable after the removal and serves as the pattern for the new volume.
  const VolumeRecord old = RequireVolume(state_, volume);
  state_.store.catalog().RemoveVolume(old.id);
  Expect(state_.store.catalog().CreateVolume(old).ok(), volume, "re-create");
  // Looks the volume up by name again, since the old record describes the removed one.
  return RootOf(state_, volume)->fid;
}

fs::Fid FileView::MakeSnapshot(std::string_view volume, std::string_view name) {
  std::unique_lock lock(state_.tree.mutex());
  const fs::Result<SnapshotRecord> snapshot = TakeSnapshot(
      state_.store, {.volume_id = RequireVolume(state_, volume).id, .name = std::string(name)});
  Expect(snapshot.ok(), name, "make");
  return fs::Fid::VolumeRoot(snapshot->root_cid);
}

void FileView::Remove(std::string_view path) {
  std::unique_lock lock(state_.tree.mutex());
  const SplitPath split(path);
  // Walks only to the directory and takes the last name from its entries. Walking the whole path
  // would follow a volume link to the other volume's root.
  const FilePtr parent = Walk(state_, split.directory);
  Expect(parent != nullptr && parent->entries.Find(split.name), path, "find");
  RemoveTree(state_, *parent, split.name);
}

void FileView::Write(std::string_view path, uint64_t offset, std::string_view bytes) {
  const FilePtr file = Existing(state_, path);
  const File::Locked locked = file->Lock();
  for (Slice rest{std::string(bytes)}; !rest.empty();) {
    // Cuts at page ends, as BlockMap::Write takes no block that reaches beyond its page. 10000
    // bytes at offset 8000 become pieces of 192, 8192 and 1616 bytes.
    const Slice piece = rest.Sub(0, kBlockSize - offset % kBlockSize);
    // A chunk has to be allocated before bytes go into its range. Offsets in the primary file id
    // have no chunk and skip this.
    if (const ChunkIndex chunk = locked->ChunkAt(offset)) {
      state_.store.AllocateChunk(file, *locked, *chunk);
    }
    locked->blocks.Write(offset, BlockAsClientsSend(*locked, offset, piece));
    offset += piece.size();
    rest = rest.Sub(piece.size());
    // Raises the size to the end of the piece, but never lowers it when the write lies inside the
    // file.
    locked->Grow(offset);
  }
  // Reached with no bytes to write too, so an empty write still sets the times.
  locked->MarkModified();
}

void FileView::Truncate(std::string_view path, uint64_t size) {
  const FilePtr file = Existing(state_, path);
  const File::Locked locked = file->Lock();
  state_.store.Resize(*locked, size);
  locked->MarkModified();
}

void FileView::SetPurged(std::string_view path, uint64_t offset, uint64_t length, bool purged) {
  // Marks each page that the range touches, whole, and records no cluster as purged. That sets it
  // apart from BlockMap::Purge.
  Existing(state_, path)->Lock()->blocks.SetPurged({offset, offset + length}, purged);
}

void FileView::SetChunkSize(std::string_view path, uint64_t chunk_size) {
  // A chunk's index is its file offset divided by the chunk size, so a new size would make
  // existing chunks stand for other ranges. A size of 0 passes, and a missing file gets as far as
  // Edit, which reports it.
  Expect(chunk_size % kPrimaryBytes == 0 && Chunks(path).empty(), path, "give this chunk size to");
  Edit(path, [&](fs::AttrMsg& attr) { attr.set_chunksize(chunk_size); });
}

void FileView::SetCompression(std::string_view path, std::optional<uint32_t> codec) {
  Edit(path, [&](fs::AttrMsg& attr) {
    attr.set_compression(codec.has_value());
    // Without a codec the old type stays behind, which does no harm as the flag is tested first.
    // Pages already stored keep their form either way.
    if (codec) attr.set_compressiontype(*codec);
  });
}

void FileView::SetWireSecurity(std::string_view path, bool enabled) {
  Edit(path, [&](fs::AttrMsg& attr) { attr.set_wiresecurityenabled(enabled); });
}

void FileView::Edit(std::string_view path, const std::function<void(fs::AttrMsg&)>& change) {
  // The file stays locked while `change` runs, so the function must not use the view to reach the
  // same file.
  change(Existing(state_, path)->Lock()->attr);
}

void FileView::SetXAttr(std::string_view path, const std::string& name, std::string_view value) {
  Existing(state_, path)->Lock()->xattrs[name] = value;
}

std::optional<fs::Fid> FileView::Find(std::string_view path) const {
  const FilePtr file = Lookup(state_, path);
  if (file == nullptr) return std::nullopt;
  return file->fid;
}

fs::AttrMsg FileView::Attributes(std::string_view path) const {
  fs::AttrMsg attr;
  // Goes through Describe and not the bare attributes, which lack the block counts.
  if (const FilePtr file = Lookup(state_, path)) file->Describe(&attr);
  return attr;
}

std::optional<std::string> FileView::Contents(std::string_view path) const {
  const FilePtr file = Lookup(state_, path);
  if (file == nullptr || file->is_directory()) return std::nullopt;
  const File::Locked locked = file->Lock();
  if (file->type == fs::FTSymlink) return locked->link_target;
  std::string contents;
  // Without a highest codec the pages come expanded and holes come as zeros, so joining them gives
  // the file's bytes up to its size.
  for (const Block& block : locked->blocks.Read({0, locked->attr.size()}, std::nullopt)) {
    contents += block.bytes.view();
  }
  return contents;
}

std::vector<std::string> FileView::List(std::string_view path) const {
  // Held to the end, unlike in Lookup, because the entries themselves are guarded by the tree's
  // lock.
  std::shared_lock lock(state_.tree.mutex());
  const FilePtr directory = Walk(state_, path);
  if (directory == nullptr) return {};
  std::vector<std::string> names;
  for (const auto& [cookie, entry] : directory->entries.by_cookie()) {
    // Skips an entry whose name leads to no file.
    if (state_.tree.Child(directory, entry.name) != nullptr) names.push_back(entry.name);
  }
  // Entries come in the order in which they were added, so they are sorted by name here.
  std::ranges::sort(names);
  return names;
}

std::map<std::string, std::string> FileView::XAttrs(std::string_view path) const {
  return CopyOf(state_, path, &FileState::xattrs);
}

std::map<std::string, std::string> FileView::Records(std::string_view path) const {
  return CopyOf(state_, path, &FileState::records);
}

std::map<uint64_t, fs::Fid> FileView::Chunks(std::string_view path) const {
  return CopyOf(state_, path, &FileState::chunks);
}

std::map<uint64_t, Block> FileView::Blocks(std::string_view path) const {
  // The pages belong to a temporary copy of the block map, so they must be returned by value. The
  // blocks share their bytes with the stored ones.
  return CopyOf(state_, path, &FileState::blocks).pages();
}

bool FileView::IsSynced(std::string_view path) const {
  // A missing file has an empty set too and would otherwise count as synced.
  return Exists(path) && CopyOf(state_, path, &FileState::unsynced).empty();
}

std::optional<FileView::Origin> FileView::OriginOf(const fs::Fid& fid) const {
  const fs::Result<Part> part = state_.store.Find(fid);
  if (!part.ok()) return std::nullopt;
  const fs::Result<File::Locked> locked = part->Lock();
  if (!locked.ok()) return std::nullopt;
  // Tells which file a file id belongs to and where its offset 0 lies. For chunk 2 of a file with
  // chunks of 256 MiB that is 512 MiB, and for a primary file id it is 0.
  return Origin{part->file->fid, (*locked)->BaseOf(part->chunk)};
}

}  // namespace vorn::standin
