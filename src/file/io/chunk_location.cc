/*
 * Turns an offset into a file id through the Fidmap, then into servers through the container
 * cache.
 */
#include "file/io/chunk_location.h"

#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "file/io/fidmap.h"

namespace vorn::fs {

Result<ChunkLocation> GetFidMap(Inode& inode, uint64_t offset, bool primary_for_zero) {
  VorClient& client = inode.client();
  VORN_DEBUG(Client, "GetFidMap: %s, %llu.%llu.%llu  getting fid for offset %llu", inode.name(),
             inode.fid(), offset);
  // The shortcut bypasses the map altogether. Otherwise the lookup is not an update, so it
  // allocates nothing for a hole.
  const Result<ChunkFid> chunk =
      offset == 0 && primary_for_zero
          ? ChunkFid{inode.fid()}
          : client.Attached<Fidmap>().GetFidForOffset(inode, offset, /*is_update=*/false);
  VORN_DEBUG(Client, "GetFidMap: %s, %llu.%llu.%llu  looking up offset %llu", inode.name(),
             inode.fid(), offset);
  if (!chunk.ok()) {
    VORN_ERROR(Client,
               "GetFidMap failed for file %s, Could not get fid for offset %llu, err %lld"
               "for fid %llu.%llu.%llu",
               inode.name(), offset, chunk.code(), inode.fid());
    return chunk.status();
  }
  // An offset beyond the map is no error: its fid has container 0, so it leaves as a hole below.
  if (chunk->beyond_map) {
    VORN_WARN(Client, "Received EOF when trying to get fidmap from offset %lu for %lld", offset,
              inode.fid().cid);
  }

  ChunkLocation location = {chunk->fid};
  // Container 0 has no servers to look up, so `hosts` stays empty.
  if (chunk->is_hole()) return location;
  VORN_ASSIGN(location.hosts,
              client.cid_cache().GetHostsPortsForCid(chunk->fid.cid, /*want_master=*/true));
  return location;
}

}  // namespace vorn::fs
