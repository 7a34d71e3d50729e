#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "client/attachments.h"
#include "dispatch/event.h"
#include "dispatch/mutex.h"
#include "file/inode/inode.h"
#include "file/inode/lru_cache.h"
#include "vorn/async/chunks.h"

namespace vorn::fs {

// Where the data at some offset of a file is stored.
struct ChunkFid {
  // A hole has two forms: a chunk in container 0, and one beyond the last.
  bool is_hole() const { return fid.cid == 0; }

  Fid fid;
  bool beyond_map = false;
};

// The file ids of chunks, for one client. They are fetched in groups of 64 and trusted for a
// minute. One request per group is under way at a time, and others who need the group wait for it.
// Requests go out as the current identity. Any thread or fiber that may wait.
class Fidmap : public ClientAttachment {
 public:
  static constexpr size_t kChunksPerGroup = 64;
  static constexpr size_t kMaxGroups = 16385;
  static constexpr int64_t kLifetimeSec = 60;

  explicit Fidmap(VorClient& client);
  ~Fidmap() override;

  // With `is_update` a chunk that has no id gets one, so the answer is never a hole. `sfid` answers
  // for the chunk that it holds, and learns each chunk that has an id.
  Result<ChunkFid> GetFidForOffset(Inode& inode, uint64_t offset, bool is_update,
                                   SecondaryFid* sfid = nullptr);

  // The answers that need neither the map nor a wait: the file's own id, or the one in `sfid`.
  static std::optional<Fid> KnownFid(Inode& inode, uint64_t offset, const SecondaryFid* sfid);

  // Index 0 is the file's own id if that holds data. ENOENT beyond the last chunk.
  Result<Fid> GetFidForIndex(Inode& inode, uint64_t index);

  // After a server has called the chunk's id stale. Reset your SecondaryFid as well.
  void ClearEntryForOffset(Inode& inode, uint64_t offset);

  void ClearAllEntriesForFid(const Fid& fid);

 private:
  using GroupKey = std::pair<Fid, uint64_t>;

  struct Group {
    std::optional<Fid> FidOf(uint64_t chunk) const;
    void Set(uint64_t chunk, const Fid& fid);

    int64_t fetch_time_sec = 0;
    uint64_t valid_mask = 0;
    std::array<Fid, kChunksPerGroup> fids = {};
  };

  // A request under way.
  struct Flight {
    Event landed;
    bool outdated = false;  // The group was cleared meanwhile, so the answer is not kept.
  };

  Result<ChunkFid> Resolve(Inode& inode, uint64_t offset, uint64_t chunk, bool is_update);
  static Result<Group> Request(Inode& inode, uint64_t offset, uint64_t chunk, bool is_update);

  // These need mutex_.
  Group* FindFresh(const GroupKey& key);
  void Store(const GroupKey& key, uint64_t chunk, const Group& answer, bool is_update);

  InodeTab& inodes_;

  Mutex mutex_;
  LruCache<GroupKey, Group> groups_{{.capacity = kMaxGroups}};  // Guarded by mutex_.
  std::map<GroupKey, std::shared_ptr<Flight>> flights_;         // Guarded by mutex_.
};

// The two requests behind the map; they do not touch it.

struct ChunkRun {
  std::vector<Fid> fids;  // From the first chunk asked for; no more than were asked for.
  std::optional<bool> eof;
};

// `primary` stands in for the inode's own id.
Result<ChunkRun> FetchFidsForChunks(Inode& inode, uint64_t first_chunk, uint32_t count,
                                    std::optional<Fid> primary = {});

// The same for a file that has no inode; `name` is for the log.
Result<ChunkRun> FetchFidsForChunks(VorClient& client, const Fid& file, uint64_t first_chunk,
                                    uint32_t count, std::string_view name);

// ENOENT if the server names no chunk.
Result<Fid> AllocateFid(Inode& inode, uint64_t chunk);

}  // namespace vorn::fs
