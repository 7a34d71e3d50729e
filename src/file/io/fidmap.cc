/*
 * Finds the file id for an offset from the inode's layout or the caller's SecondaryFid, then from
 * cached groups, and at last from a server. Resolve sends the request with mutex_ released and
 * leaves a Flight in flights_, where other callers find it, wait and then look again. A fetch
 * fills a group, an allocation a single chunk. A listener on the inode table drops a file's groups
 * on truncation and marks its flights outdated.
 */
#include "file/io/fidmap.h"

#include "base/clock.h"
#include "base/trace.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "file/inode/inode_tab.h"

namespace vorn::fs {
namespace {

// Chunk 130 lies in group 2, slot 2, and its bit is 1 << 2 = 4.
size_t SlotOf(uint64_t chunk) { return chunk % Fidmap::kChunksPerGroup; }
uint64_t BitOf(uint64_t chunk) { return uint64_t{1} << SlotOf(chunk); }
uint64_t GroupOf(uint64_t chunk) { return chunk / Fidmap::kChunksPerGroup; }

// Runs a request on the file's queue if the data path is set to work there.
template <typename Send>
Status RunRequest(const Fid& file, Send send) {
  // A caller already in callback form sends directly instead of starting another operation.
  if (!Settings().use_async_data_procs || InCallbackForm()) return send();
  return RunOperation({.pool = "getfidforoff", .queue = QueueOf(file), .urgent = true}, send);
}

}  // namespace

std::optional<Fid> Fidmap::Group::FidOf(uint64_t chunk) const {
  // The bit tells a known hole, whose stored id has container 0, from a chunk about which the
  // group says nothing.
  if ((valid_mask & BitOf(chunk)) == 0) return std::nullopt;
  return fids[SlotOf(chunk)];
}

void Fidmap::Group::Set(uint64_t chunk, const Fid& fid) {
  fids[SlotOf(chunk)] = fid;
  valid_mask |= BitOf(chunk);
}

Fidmap::Fidmap(VorClient& client) : inodes_(client.Attached<InodeTab>()) {
  inodes_.SetTruncationListener([this](const Fid& fid) { ClearAllEntriesForFid(fid); });
}

// The listener holds `this`, so it must not outlive the map.
Fidmap::~Fidmap() { inodes_.SetTruncationListener(nullptr); }

std::optional<Fid> Fidmap::KnownFid(Inode& inode, uint64_t offset, const SecondaryFid* sfid) {
  const FileLayout file = inode.layout();
  if (file.InPrimaryFid(offset)) {
    VORN_DEBUG(Fidmap, "GetFidForOffset: File %s, Copying from primaryFid for offset ",
               inode.name());
    return inode.fid();
  }
  if (sfid != nullptr && sfid->chunkIndex == file.ChunkIndex(offset) && sfid->fid.cid != 0) {
    VORN_DEBUG(Fidmap, "GetFidForOffset: File %s, Copying from sfid for offset ", inode.name());
    return sfid->fid;
  }
  return std::nullopt;
}

Result<ChunkFid> Fidmap::GetFidForOffset(Inode& inode, uint64_t offset, bool is_update,
                                         SecondaryFid* sfid) {
  VORN_DEBUG(Fidmap, "GetFidForOffset: File %s, Looking for fid at offset %lu", inode.name(),
             offset);
  if (const std::optional<Fid> known = KnownFid(inode, offset, sfid)) return ChunkFid{*known};

  const uint64_t chunk = inode.layout().ChunkIndex(offset);
  VORN_ASSIGN(const ChunkFid found, Resolve(inode, offset, chunk, is_update));
  // Holes are not remembered, since a later write may give the chunk an id.
  if (sfid != nullptr && !found.is_hole()) *sfid = {chunk, found.fid};
  return found;
}

Result<Fid> Fidmap::GetFidForIndex(Inode& inode, uint64_t index) {
  const FileLayout file = inode.layout();
  if (index == 0 && file.dataInPrimaryFid) return inode.fid();
  // Without a chunk size only one chunk can exist. If the primary id does not hold the data,
  // indexes 0 and 1 both go on, and both look up offset 0.
  if (file.chunkSize == 0 && (index > 1 || file.dataInPrimaryFid)) return Status(ENOENT);

  uint64_t offset = 0;
  if (__builtin_mul_overflow(index, file.chunkSize, &offset)) return Status(ENOENT);
  VORN_ASSIGN(const ChunkFid found, GetFidForOffset(inode, offset, false));
  if (found.beyond_map) return Status(ENOENT);
  return found.fid;
}

void Fidmap::ClearEntryForOffset(Inode& inode, uint64_t offset) {
  const FileLayout file = inode.layout();
  if (file.InPrimaryFid(offset)) return;

  VORN_DEBUG(Fidmap, "ClearEntryForOffset: File %s, invalidating fid for offset %llu", inode.name(),
             offset);
  const uint64_t chunk = file.ChunkIndex(offset);
  MutexLock lock(mutex_);
  if (Group* group = groups_.Peek(GroupKey(inode.fid(), GroupOf(chunk)))) {
    // Only this chunk's bit is cleared. The next lookup finds no id and sends a request, while the
    // group's other chunks are still answered from the cache.
    group->valid_mask &= ~BitOf(chunk);
  }
}

void Fidmap::ClearAllEntriesForFid(const Fid& fid) {
  // Index 0 is the lowest key of this file, so both walks start here and stop at the first key of
  // another file.
  const GroupKey first(fid, 0);
  MutexLock lock(mutex_);
  groups_.EraseFrom(first, [&](const GroupKey& key, const Group&) { return key.first == fid; });
  for (auto flight = flights_.lower_bound(first);
       flight != flights_.end() && flight->first.first == fid; ++flight) {
    flight->second->outdated = true;
  }
}

Result<ChunkFid> Fidmap::Resolve(Inode& inode, uint64_t offset, uint64_t chunk, bool is_update) {
  const GroupKey key(inode.fid(), GroupOf(chunk));
  MutexLock lock(mutex_);
  while (true) {
    const Group* const group = FindFresh(key);
    const std::optional<Fid> cached = group != nullptr ? group->FidOf(chunk) : std::nullopt;
    // A cached hole is answer enough for a read, but an update goes on to allocate an id.
    if (cached && (cached->cid != 0 || !is_update)) {
      VORN_DEBUG(Fidmap,
                 "GetFidForOffset: File %s, Found valid fid in cache for off %llu, idx %lld",
                 inode.name(), offset, SlotOf(chunk));
      return ChunkFid{*cached};
    }

    // A failure is not shared: it may be that of another user, or of another chunk.
    const auto other = flights_.find(key);
    if (other == flights_.end()) break;
    const std::shared_ptr<Flight> awaited = other->second;
    lock.unlock();
    awaited->landed.Wait();
    lock.lock();
  }

  if (groups_.Peek(key) == nullptr) {
    VORN_DEBUG(Fidmap, "GetFidForOffset: File %s, reusing an LRU FidEntry in cache for off %llu",
               inode.name(), offset);
  }
  // Entered before the lock is released, so that a second caller for this group waits instead of
  // sending its own request.
  const auto flight = flights_[key] = std::make_shared<Flight>();
  lock.unlock();
  const Result<Group> answer = Request(inode, offset, chunk, is_update);
  lock.lock();
  flights_.erase(key);
  if (!answer.ok()) {
    // A failed request also drops what was cached for the group.
    groups_.Take(key);
  } else if (!flight->outdated) {
    Store(key, chunk, *answer, is_update);
  }
  lock.unlock();
  // Set only after the flight is erased and the answer stored, so that a woken caller finds the
  // cached group or can start its own request. An outdated answer still serves this caller, but is
  // not stored.
  flight->landed.Set();

  VORN_TRY(answer);
  const std::optional<Fid> fid = answer->FidOf(chunk);
  // A chunk without its bit in a fresh answer lies beyond the last one that the server named.
  return ChunkFid{.fid = fid.value_or(Fid()), .beyond_map = !fid};
}

Result<Fidmap::Group> Fidmap::Request(Inode& inode, uint64_t offset, uint64_t chunk,
                                      bool is_update) {
  Group answer;
  const auto allocate = [&]() -> Status {
    VORN_DEBUG(Fidmap,
               "GetFidForOffset: File %s, AllocateFid for %llu.%llu.%llu, off %llu, idx %lld",
               inode.name(), inode.fid(), offset, SlotOf(chunk));
    VORN_ASSIGN(const Fid fid, AllocateFid(inode, chunk));
    answer.Set(chunk, fid);
    return Status::Ok();
  };
  const auto fetch = [&]() -> Status {
    VORN_DEBUG(Fidmap, "GetFidForOffset: File %s, FetchFids for off %llu, idx %lld", inode.name(),
               offset, SlotOf(chunk));
    // Fetches from the start of the group: for chunk 130 the slot is 2, so the run begins at 128.
    // If 10 ids come back, slots 10 to 63 keep their bits clear.
    VORN_ASSIGN(const ChunkRun run,
                FetchFidsForChunks(inode, chunk - SlotOf(chunk), kChunksPerGroup));
    for (size_t slot = 0; slot < run.fids.size(); ++slot) answer.Set(slot, run.fids[slot]);
    return Status::Ok();
  };

  VORN_TRY(is_update ? RunRequest(inode.fid(), allocate) : RunRequest(inode.fid(), fetch));
  return answer;
}

Fidmap::Group* Fidmap::FindFresh(const GroupKey& key) {
  Group* const group = groups_.Find(key);
  if (group == nullptr || Clock::NowSeconds() - group->fetch_time_sec >= kLifetimeSec) {
    return nullptr;
  }
  return group;
}

// An allocation adds its one chunk to a group that is still fresh; anything else starts anew.
void Fidmap::Store(const GroupKey& key, uint64_t chunk, const Group& answer, bool is_update) {
  const Group* const known = is_update ? FindFresh(key) : nullptr;
  Group group = known != nullptr ? *known : answer;
  // An allocation has always set this chunk in its answer, so the id is there to take.
  if (known != nullptr) group.Set(chunk, *answer.FidOf(chunk));
  group.fetch_time_sec = Clock::NowSeconds();
  groups_.Put(key, group);
}

}  // namespace vorn::fs
