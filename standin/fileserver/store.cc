/*
 * Maps the ids of files and chunks to the parts they name, and hands out new ids and containers.
 * Lookups go through Find, which makes a volume's root on first demand, and the map changes only
 * in Put and Erase. The map's lock is held just for the access itself and never while a file's
 * lock is being taken, so these methods can run with a file locked. A part may go stale between
 * being found and being locked, which is why Part::Lock checks it again.
 */
#include "standin/fileserver/store.h"

#include <utility>

#include "standin/fileserver/attributes.h"

namespace vorn::standin::fileserver {
namespace {

using fs::Status;

// Leaves the uniquifier out of the key, so that an inode number finds its part whatever uniquifier
// was asked for. Find compares it afterwards.
Fid KeyOf(const Fid& fid) { return {fid.cid, fid.cinum, 0}; }

}  // namespace

fs::Result<File::Locked> Part::Lock() const {
  File::Locked state = file->Lock();
  if (state->removed) return Status(ESTALE);
  if (chunk) {
    const auto current = state->chunks.find(*chunk);
    // The chunk may have been cut off and made anew under another id, so its index alone proves
    // nothing.
    if (current == state->chunks.end() || current->second != fid) return Status(ESTALE);
  }
  return state;
}

fs::Result<Part> Store::Find(const Fid& fid) {
  std::optional<Part> part = Lookup(fid);
  // NewFid starts at kFirstInode, so only lower numbers can belong to a root or a snapshot
  // directory that is still to be made.
  if (!part && fid.cinum < kFirstInode) {
    MakeRootIfDue(fid.cid);
    part = Lookup(fid);
  }
  if (!part || (fid.uniq != 0 && fid.uniq != part->fid.uniq)) return Status(ESTALE);
  return *std::move(part);
}

FilePtr Store::Get(const Fid& fid) {
  const fs::Result<Part> part = Find(fid);
  // The id of a chunk gives null, even though its file exists.
  return part.ok() && !part->chunk ? part->file : nullptr;
}

FilePtr Store::Create(uint32_t cid, uint32_t volume_id, FileState state) {
  auto file = std::make_shared<File>(NewFid(cid), volume_id, std::move(state));
  Add(file, {});
  return file;
}

void Store::Add(const FilePtr& file, const std::map<uint64_t, Fid>& chunks) {
  Put({file, file->fid});
  for (const auto& [index, fid] : chunks) Put({file, fid, index});
}

void Store::Remove(File& file) {
  const File::Locked state = file.Lock();
  // Set under the lock, so that whoever still holds a part of this file gets ESTALE from
  // Part::Lock. Resizing to 0 then drops the ids of all chunks.
  state->removed = true;
  Resize(*state, 0);
  Erase(file.fid);
}

Fid Store::AllocateChunk(const FilePtr& file, FileState& state, uint64_t index) {
  const auto [slot, is_new] = state.chunks.try_emplace(index);
  if (is_new) {
    slot->second = NewFid(ContainerForChunk(file->volume_id, index));
    Put({file, slot->second, index});
  }
  return slot->second;
}

void Store::AdoptChunk(const FilePtr& file, FileState& state, uint64_t index, const File& chunk,
                       const std::map<uint64_t, Fid>& its_chunks) {
  for (const auto& [_, fid] : its_chunks) Erase(fid);
  // The old entry must go before Put, which keeps an entry that is already there; otherwise the id
  // would still lead to the other file.
  Erase(chunk.fid);
  state.chunks[index] = chunk.fid;
  Put({file, chunk.fid, index});
}

void Store::Resize(FileState& state, uint64_t size) {
  state.attr.set_size(size);
  state.blocks.Clear({.begin = size});
  while (!state.chunks.empty()) {
    // A copy, since the entry is erased below while its index is still needed. Chunks go from the
    // last one down until one begins below the new size: a chunk that begins at 100 goes at size
    // 100 and stays at 101.
    const auto [index, fid] = *state.chunks.rbegin();
    if (state.RangeOf(index).begin < size) break;
    Erase(fid);
    state.chunks.erase(index);
    state.unsynced.erase(index);
  }
}

// Returns copies, so that callers can lock the files after the map's lock is free. Remove takes
// the two locks in the other order.
std::vector<Part> Store::PartsIn(uint32_t cid) const {
  std::shared_lock lock(parts_mutex_);
  std::vector<Part> parts;
  for (auto it = parts_.lower_bound({.cid = cid}); it != parts_.end() && it->first.cid == cid;
       ++it) {
    parts.push_back(it->second);
  }
  return parts;
}

uint64_t Store::BlocksIn(uint32_t cid) const {
  uint64_t blocks = 0;
  for (const Part& part : PartsIn(cid)) {
    const File::Locked state = part.file->Lock();
    blocks += 1 + state->blocks.UsageOf(state->RangeOf(part.chunk)).stored_blocks();
  }
  return blocks;
}

std::optional<Part> Store::Lookup(const Fid& fid) const {
  std::shared_lock lock(parts_mutex_);
  const auto found = parts_.find(KeyOf(fid));
  if (found == parts_.end()) return std::nullopt;
  return found->second;
}

// The catalog does not announce a new volume, so its root is made when it is first asked for.
void Store::MakeRootIfDue(uint32_t cid) {
  const std::optional<VolumeRecord> volume = catalog_.VolumeOfContainer(cid);
  const std::optional<ContainerRecord> container = catalog_.containers.Find(cid);
  if (!volume || !container || volume->root_cid != cid) return;

  FileState state{.attr = VolumeRootAttributes(options_)};
  state.attr.set_replication(static_cast<int32_t>(container->servers.size()));
  auto root = std::make_shared<File>(Fid::VolumeRoot(cid), volume->id, state);
  auto snapshots = std::make_shared<File>(SnapshotDirectoryOf(cid), volume->id, state);
  snapshots->names.push_back({root->fid, kSnapshotDirectoryName});
  // The snapshot directory goes in first, so that whoever finds the root finds it too.
  Add(snapshots, {});
  Add(root, {});
}

Fid Store::NewFid(uint32_t cid) {
  // Unlike the inode number, so that a client that confuses the two is found out.
  constexpr uint32_t kUniquifierOffset = 131072;
  const uint32_t inode = next_inode_++;
  // The first file gets inode 32 and uniquifier 131104.
  return {cid, inode, inode + kUniquifierOffset};
}

uint32_t Store::ContainerForChunk(uint32_t volume_id, uint64_t index) {
  std::lock_guard lock(placement_mutex_);
  // With a spread of 3, a volume's new chunks take the slots 0, 1, 2, 0 in the order they are
  // made, whatever their index. Without one, the index decides: chunks 0 and 2 share a container,
  // and 1 and 3 another.
  const uint64_t slot = options_.spread != 0 ? placed_chunks_[volume_id]++ % options_.spread
                                             : index % kDataContainers;
  uint32_t& cid = data_containers_[{volume_id, slot}];
  // Covers a slot used for the first time as well as a container that the catalog no longer has.
  if (!catalog_.containers.Find(cid)) cid = catalog_.CreateContainer(volume_id).id;
  return cid;
}

std::optional<uint32_t> Store::NextSpreadContainer(uint32_t volume_id) {
  if (options_.spread == 0) return std::nullopt;
  // Uses up a turn, just as a new chunk does. The index does not matter with a spread.
  return ContainerForChunk(volume_id, 0);
}

// Of two threads that make the same root, the first wins.
void Store::Put(Part part) {
  std::unique_lock lock(parts_mutex_);
  // The move is only a cast until the entry is built, so the key is still read from an intact
  // part.
  parts_.try_emplace(KeyOf(part.fid), std::move(part));
}

void Store::Erase(const Fid& fid) {
  std::unique_lock lock(parts_mutex_);
  parts_.erase(KeyOf(fid));
}

}  // namespace vorn::standin::fileserver
