#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/status.h"
#include "standin/catalog.h"
#include "standin/fileserver/file.h"
#include "standin/fileserver/file_options.h"

namespace vorn::standin::fileserver {

// What a file id names: a file, or one chunk of it.
struct Part {
  // Locks the file. ESTALE if the file or the chunk has gone since it was found.
  fs::Result<File::Locked> Lock() const;

  FilePtr file;
  Fid fid;
  ChunkIndex chunk = {};
};

// The directory that lists the snapshots of the volume with this root container.
constexpr Fid SnapshotDirectoryOf(uint32_t root_cid) { return {root_cid, 17, 2}; }
inline constexpr char kSnapshotDirectoryName[] = ".snapshot";

// Every file and chunk of one cluster by its id. All copies of a container are this one copy, so
// they never disagree. An inode number is never used twice. Any thread; a file's lock may be held.
class Store {
 public:
  Store(Catalog& catalog, const FileOptions& options) : catalog_(catalog), options_(options) {}

  Catalog& catalog() const { return catalog_; }

  // ESTALE when there is no such part. A uniquifier of 0 matches any.
  fs::Result<Part> Find(const Fid& fid);

  // The file with this primary id, or null.
  FilePtr Get(const Fid& fid);

  // Makes a file that has no name yet.
  FilePtr Create(uint32_t cid, uint32_t volume_id, FileState state);

  // Enters a file and its chunks under the ids they have.
  void Add(const FilePtr& file, const std::map<uint64_t, Fid>& chunks);

  // Makes the ids of a file and of its chunks stale. The file must not be locked.
  void Remove(File& file);

  // The id of a chunk, which is made if need be. `state` is that of the locked `file`.
  Fid AllocateChunk(const FilePtr& file, FileState& state, uint64_t index);

  // Makes the id of another file that of a chunk of the locked `file`, and the other file's own
  // chunks stale. `state` is that of `file`.
  void AdoptChunk(const FilePtr& file, FileState& state, uint64_t index, const File& chunk,
                  const std::map<uint64_t, Fid>& its_chunks);

  // Sets the size of a locked file; chunks that are left without bytes go.
  void Resize(FileState& state, uint64_t size);

  std::vector<Part> PartsIn(uint32_t cid) const;

  // With a spread, the data container whose turn it is, as a new chunk takes it; without one,
  // nothing, and the caller keeps its own.
  std::optional<uint32_t> NextSpreadContainer(uint32_t volume_id);

  // A container's size in blocks: its data, and one for each inode. No file may be locked.
  uint64_t BlocksIn(uint32_t cid) const;

 private:
  static constexpr uint32_t kFirstInode = 32;
  static constexpr uint64_t kDataContainers = 2;

  std::optional<Part> Lookup(const Fid& fid) const;
  void MakeRootIfDue(uint32_t cid);
  Fid NewFid(uint32_t cid);
  uint32_t ContainerForChunk(uint32_t volume_id, uint64_t index);
  void Put(Part part);
  void Erase(const Fid& fid);

  Catalog& catalog_;
  const FileOptions options_;
  std::atomic<uint32_t> next_inode_ = kFirstInode;

  mutable std::shared_mutex parts_mutex_;
  std::map<Fid, Part> parts_;  // Guarded by parts_mutex_. The keys have the uniquifier 0.

  std::mutex placement_mutex_;
  // Guarded by placement_mutex_. By volume and turn.
  std::map<std::pair<uint32_t, uint64_t>, uint32_t> data_containers_;
  std::map<uint32_t, uint64_t> placed_chunks_;  // Of each volume, with a spread.
};

}  // namespace vorn::standin::fileserver
