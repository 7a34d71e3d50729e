#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/fid.h"
#include "proto/common.pb.h"
#include "standin/fileserver/block_map.h"
#include "standin/fileserver/directory.h"

namespace vorn::standin::fileserver {

using fs::Fid;

// So many bytes of a file lie in its primary file id. Chunk sizes are multiples of it.
inline constexpr uint64_t kPrimaryBytes = 65536;
inline constexpr uint64_t kMaxFileSize = uint64_t{1} << 62;

// The index of one of a file's chunks, or nothing for its primary file id.
using ChunkIndex = std::optional<uint64_t>;

// Everything about a file but its place in the tree.
struct FileState {
  // The file's attributes as replies carry them.
  void Describe(fs::AttrMsg* message) const;

  // Likewise, but for a chunk with its own type, size and blocks.
  void Describe(ChunkIndex chunk, fs::AttrMsg* message) const;

  // The file's bytes that a chunk, or the primary file id, holds.
  ByteRange RangeOf(ChunkIndex chunk) const;

  // The file offset that requests to it call offset 0.
  uint64_t BaseOf(ChunkIndex chunk) const { return chunk.value_or(0) * attr.chunksize(); }

  // The chunk that holds a file offset.
  ChunkIndex ChunkAt(uint64_t offset) const;

  void Grow(uint64_t size);
  void MarkChanged();   // Sets the change time.
  void MarkModified();  // Sets the modification time too.

  fs::AttrMsg attr;  // Without the block counts.
  std::map<std::string, std::string> xattrs;
  std::string link_target;
  std::map<std::string, std::string> records;  // Of a key-value store; number keys are big-endian.

  // A chunk is only a name for a range of `blocks`, which are kept by file offset.
  BlockMap blocks;
  std::map<uint64_t, Fid> chunks;
  std::set<ChunkIndex> unsynced;

  bool dangling = false;  // Has no name and is not confirmed. Its time-out never passes here.
  bool removed = false;
  bool backend = false;  // Holds offloaded data of other files, and is read by token.
};

// An inode of any type.
class File {
 public:
  // Holds the file's lock. No thread holds those of two files.
  class Locked {
   public:
    explicit Locked(File& file) : lock_(file.mutex_), state_(&file.state_) {}
    FileState* operator->() const { return state_; }
    FileState& operator*() const { return *state_; }

   private:
    std::unique_lock<std::mutex> lock_;
    FileState* state_;
  };

  struct Name {
    Fid parent;
    std::string name;
    bool operator==(const Name&) const = default;
  };

  File(const Fid& id, uint32_t volume, FileState state);

  Locked Lock() { return Locked(*this); }
  void Describe(fs::AttrMsg* message) { Lock()->Describe(message); }
  bool is_directory() const { return type == fs::FTDirectory; }

  const Fid fid;
  const uint32_t volume_id;
  const fs::FileType type;

  // Guarded by the tree's lock.
  Directory entries;
  std::vector<Name> names;

 private:
  std::mutex mutex_;
  FileState state_;  // Guarded by mutex_.
};

using FilePtr = std::shared_ptr<File>;

fs::FileTimeMsg Now();

// Sets the two block counts.
void SetUsage(const Usage& usage, fs::AttrMsg* message);

}  // namespace vorn::standin::fileserver
