// The tiered road of a read: the range is cut at chunk boundaries, holes are zeros, and each other
// piece is read by a TieredChunkRead.

#include "file/tier/tiered_read.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/iovec.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/inode/inode.h"
#include "file/inode/inode_tab.h"
#include "file/io/fidmap.h"
#include "file/io/read/tiered_road.h"
#include "file/tier/chunk_read.h"

namespace vorn::fs {
namespace {

constexpr uint64_t kFirstPiece = 65536;

struct TierPiece {
  uint32_t chunk_idx;
  uint64_t chunk_offset;
  uint32_t length;
};

TierPiece PieceAt(Inode& inode, uint64_t offset, uint64_t remaining) {
  const uint64_t chunk_size = inode.layout().chunkSize;
  if (chunk_size == 0) {
    return {0, offset, static_cast<uint32_t>(std::min<uint64_t>(remaining, UINT32_MAX))};
  }
  if (offset < kFirstPiece) {
    return {0, offset, static_cast<uint32_t>(std::min(kFirstPiece - offset, remaining))};
  }
  return {TieredChunkIndex(inode, offset), offset % chunk_size,
          static_cast<uint32_t>(std::min(chunk_size - offset % chunk_size, remaining))};
}

// The old attributes no longer count as fresh, even when the server cannot give new ones.
Status RefreshAttributes(VorClient& client, Inode& inode, const TierPiece& piece) {
  inode.ForgetAttributeTimes();
  VorClntFileAttr attr;
  Status status = client.Attached<Attributes>().DoGetAttr(inode.fid(), &attr);
  if (status.ok()) status = client.Attached<InodeTab>().CreateOrUpdate(inode.fid(), attr).status();
  if (!status.ok()) {
    VORN_DEBUG(Client, "GetAttr failed for file %s, off %lld len %lld chunkIdx %d err %lld",
               inode.name(), piece.chunk_offset, piece.length, piece.chunk_idx, status.code());
  }
  return status;
}

// A piece in a chunk, by TieredChunkRead. EFAULT: the file's tier state changed, and the file's
// attributes are fetched again before the read is tried again.
Result<uint32_t> ReadChunkPiece(VorClient& client, Inode& inode, const Fid& chunk,
                                const TierPiece& piece, const std::vector<iovec>& slice,
                                uint64_t offset, uint64_t asked, uint64_t* local_bytes) {
  TieredChunkRead read(inode, {.chunk = chunk,
                               .chunk_idx = piece.chunk_idx,
                               .offset = piece.chunk_offset,
                               .length = piece.length});
  Result<uint32_t> read_bytes = read.Run(slice, local_bytes);
  if (!read_bytes.ok()) {
    VORN_DEBUG(Client,
               "%s: TieredChunkRead failed for file %s, off %lld len %lld chunkIdx %d err %lld",
               "TieredReadRPC", inode.name(), piece.chunk_offset, piece.length, piece.chunk_idx,
               -read_bytes.code());
    if (read_bytes.status() == EFAULT) VORN_TRY(RefreshAttributes(client, inode, piece));
    VORN_ERROR(Client, "%s Failed for file %s, off %lld len %lld err %lld", "TieredReadRPC",
               inode.name(), offset, asked, -read_bytes.code());
    return read_bytes.status();
  }
  VORN_DEBUG(Client, "%s: err %d", "TieredReadRPC", *read_bytes);
  return read_bytes;
}

// The next piece of the range, into the caller's own vectors: the bytes it brought, 0 when no more
// can come.
Result<uint32_t> ReadPiece(VorClient& client, const ReadArgs& args, uint64_t length,
                           ReadOutcome* outcome) {
  Inode& inode = *args.inode;
  const uint64_t offset = args.offset + outcome->bytes;
  const TierPiece piece = PieceAt(inode, offset, length - outcome->bytes);
  Result<ChunkFid> chunk =
      client.Attached<Fidmap>().GetFidForOffset(inode, offset, false, args.secondaryFid);
  if (!chunk.ok()) {
    VORN_DEBUG(Client, "%s: GetFidForOffset failed for file %s, off %lld len %lld, error %lld",
               "TieredReadRPC", inode.name(), piece.chunk_offset, piece.length, chunk.code());
    if (outcome->bytes > 0) return 0;
    return chunk.status();
  }
  if (chunk->beyond_map) return 0;
  const std::vector<iovec> slice = SliceIovs(args.iovs, outcome->bytes, piece.length);
  if (chunk->is_hole()) {
    TieredHoleRead(slice);
    VORN_DEBUG(Client, "%s: hole chunk lenToRead %d", "TieredReadRPC", piece.length);
    return piece.length;
  }
  return ReadChunkPiece(client, inode, chunk->fid, piece, slice, offset, args.length,
                        &outcome->local_bytes);
}

class ChunkedTieredRoad : public TieredRoad {
 public:
  Result<ReadOutcome> TieredReadRPC(VorClient& client, const ReadArgs& args) override;
};

Result<ReadOutcome> ChunkedTieredRoad::TieredReadRPC(VorClient& client, const ReadArgs& args) {
  Inode& inode = *args.inode;
  VORN_DEBUG(Client, "%s: reqOff %lld reqLength %lu", "TieredReadRPC", args.offset, args.length);
  ReadOutcome outcome;
  const uint64_t size = inode.fileSize();
  uint64_t length = std::min<uint64_t>(args.length, IovLength(args.iovs));
  if (args.offset + length > size) {
    if (size <= args.offset) {
      VORN_DEBUG(Client,
                 "TieredReadRPC: Attempting to read past end of file for file %s, EOF is at offset "
                 "%lld, request starts at offset %lld",
                 inode.name(), size, args.offset);
      outcome.eof = true;
      return outcome;
    }
    length = size - args.offset;
  }
  while (outcome.bytes < length) {
    VORN_ASSIGN(const uint32_t count, ReadPiece(client, args, length, &outcome));
    // A piece that brought nothing would be asked for again and again.
    if (count == 0) break;
    outcome.bytes += count;
  }
  outcome.eof = outcome.bytes < args.length;
  return outcome;
}

ChunkedTieredRoad road;

[[maybe_unused]] const bool installed = [] {
  InstallTierReads();
  return true;
}();

}  // namespace

void InstallTierReads() { InstallTieredRoad(&road); }

}  // namespace vorn::fs
