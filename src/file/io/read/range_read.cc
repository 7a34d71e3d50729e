// A read's walk over the chunks of its range.

#include <algorithm>

#include "base/status_codes.h"
#include "base/trace.h"
#include "cldb/cldb_call.h"
#include "client/client_stats.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/inode/attributes.h"
#include "file/inode/inode_tab.h"
#include "file/io/fidmap.h"
#include "file/io/read/file_read.h"
#include "file/io/read/piece_read.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

// The result is a copy, so chunk size and file size stay fixed for the whole read. A token sets
// the chunk size to zero, whichever source supplied it.
FileLayout LayoutOf(const ReadArgs& args, const FragmentOptions& options) {
  FileLayout layout = {.chunkSize = args.chunkSize, .dataInPrimaryFid = false};
  if (args.inode != nullptr) layout = args.inode->layout();
  if (options.token) layout.chunkSize = 0;
  return layout;
}

// Errors that the current form expects go to the debug level. kErrDataTiered is expected in both
// forms, whereas ENOSYS, for instance, counts as a real error in the blocking one.
TraceLevel FailureLevel(Status status) {
  const bool expected = InCallbackForm()
                            ? status == kErrTieredFile || status == ENOSYS
                            : status == kErrCrossCluster || status == kErrQuietLookupFailure ||
                                  status == kErrTierOverwrite;
  return expected || status == kErrDataTiered ? TraceLevel::kDebug : TraceLevel::kError;
}

// Fills the caller's vectors from front to back, one chunk piece after another.
// `read_.outcome.bytes` is both the count so far and the place, in the file range and in the
// vectors, where the next piece goes, so it may grow only by what has been delivered.
class RangeRead {
 public:
  // The length is cut so that it overruns neither the vectors nor the 64-bit offset: from offset
  // UINT64_MAX - 10, a request for 100 bytes becomes one for 10, and offset plus length cannot
  // wrap.
  RangeRead(VorClient& client, const ReadArgs& args, const FragmentOptions& options)
      : read_{client, args, options, LayoutOf(args, options), reply_},
        args_(args),
        length_(std::min<uint64_t>({args.length, IovLength(args.iovs), UINT64_MAX - args.offset})) {
  }

  Result<ReadOutcome> Run();

 private:
  uint64_t End() const;
  Result<uint64_t> ReadPiece(const ChunkPiece& piece);
  Result<ChunkFid> GetNextFidToRead(const ChunkPiece& piece);
  uint64_t ReadHole(const ChunkPiece& piece, IovSpan to) const;
  bool NeedRetryOnEstale(const ChunkPiece& piece, const Fid& fid, RpcBinding* binding);
  uint64_t UpdateVcdListAndAttrs(const PieceRead& request);
  void TraceFailure(const ChunkPiece& piece, const Fid& fid, Status status) const;
  void CutUnexpandedVectors() const;
  Status OpenFromReply();

  ReadFileResponse reply_;  // Before the context that refers to it.
  ReadContext read_;
  const ReadArgs& args_;
  const uint64_t length_;
};

Result<ReadOutcome> RangeRead::Run() {
  VORN_DEBUG(Client, "ReadRPC startOff %llu, length %llu, intendReadTillOffset %llu", args_.offset,
             args_.length, args_.intendReadTillOffset);
  VORN_DEBUG(Client, " -- Enter ReadRPC -- %s", read_.name());

  ReadOutcome& outcome = read_.outcome;
  const uint64_t end = End();
  while (args_.offset + outcome.bytes < end) {
    const ChunkPiece piece = FirstChunkPiece(args_.offset + outcome.bytes, length_ - outcome.bytes,
                                             read_.layout.chunkSize, read_.layout.dataInPrimaryFid);
    if (InCallbackForm()) read_.repeats = {};
    VORN_ASSIGN(const uint64_t count, ReadPiece(piece));
    outcome.bytes += count;
    // A short piece marks the end of the data. Going on would leave a gap, since the next piece is
    // placed by the running count.
    if (count < piece.length) break;
  }

  outcome.eof = outcome.bytes < args_.length;
  CutUnexpandedVectors();
  if (args_.inode == nullptr) VORN_TRY(OpenFromReply());
  clientStats.readBytes += outcome.bytes;
  VORN_DEBUG(Client, " -- Exit ReadRPC -- %s, returning %lld bytes", read_.name(), outcome.bytes);
  return std::move(outcome);
}

// No piece begins beyond the cached size, but the last one asks for all that the reader wants.
uint64_t RangeRead::End() const {
  const uint64_t end = args_.offset + length_;
  if (args_.inode == nullptr || read_.options.token ||
      read_.client.Attached<Attributes>().skipOwnerAccessCheck()) {
    return end;
  }

  const uint64_t size = read_.layout.fileSize;
  if (size < args_.offset) {
    VORN_DEBUG(Client,
               "ReadRPC: Attempting to read past end of file for file %s, EOF is at offset %lld, "
               "request starts at offset %lld",
               read_.name(), size, args_.offset);
  }
  // With a cached size of 1000, a read of 300 bytes at 900 ends at 1000, though the request is
  // still cut from the full 300. If the offset is at or beyond the size, the loop in Run does not
  // start and the read returns no bytes.
  return std::min(end, size);
}

// Each round looks the chunk up anew, because after ESTALE the map's entry has been dropped. The 0
// for a place beyond the map is a short count, which ends the walk in Run without an error.
Result<uint64_t> RangeRead::ReadPiece(const ChunkPiece& piece) {
  const std::vector<iovec> to = SliceIovs(args_.iovs, read_.outcome.bytes, piece.length);
  while (true) {
    VORN_ASSIGN(const ChunkFid chunk, GetNextFidToRead(piece));
    if (chunk.beyond_map) return 0;
    if (args_.inode != nullptr && chunk.is_hole()) return ReadHole(piece, to);

    VORN_DEBUG(Client, "ReadRPC: %s %lld len: %lld, req for: fid %llu.%llu.%llu off %lld len %lld",
               read_.name(), args_.offset, args_.length, chunk.fid, piece.chunk_offset,
               piece.length);
    PieceRead request(read_, chunk.fid, piece, to);
    const Status status = request.Run();
    if (status.ok()) return UpdateVcdListAndAttrs(request);
    if (status == ESTALE && NeedRetryOnEstale(piece, chunk.fid, request.binding())) continue;

    TraceFailure(piece, chunk.fid, status);
    return status;
  }
}

Result<ChunkFid> RangeRead::GetNextFidToRead(const ChunkPiece& piece) {
  // Without an inode there is no map to ask, and `useInodeFid` bypasses it; the file's own fid
  // then serves for the piece.
  if (args_.inode == nullptr || args_.useInodeFid) return ChunkFid{.fid = read_.file()};

  VORN_DEBUG(Client, "ReadRPC: %s >GetFidForOffset off: %lld", read_.name(), piece.offset);
  const Result<ChunkFid> chunk = read_.client.Attached<Fidmap>().GetFidForOffset(
      *args_.inode, piece.offset, /*is_update=*/false, args_.secondaryFid);
  if (!chunk.ok()) {
    VORN_ERROR(Client, "Read: Failed for file %s, fid %llu.%llu.%llu off %lld len %lld, error %lld",
               read_.name(), read_.file(), piece.offset, piece.length, chunk.code());
  } else if (chunk->beyond_map) {
    VORN_WARN(Client, "Read: Finished for file %s, off %lld len %lld, with EOF", read_.name(),
              piece.offset, piece.length);
  } else {
    VORN_DEBUG(Client, "ReadRPC: %s <GetFidForOffset off: %lld, offset fid %llu.%llu.%llu",
               read_.name(), piece.offset, chunk->fid);
  }
  return chunk;
}

// A hole reads as zeros, but only up to the cached size. With size 10000, a piece at 8192 gets at
// most 1808 of them; at 12000 the inner minimum keeps the subtraction from wrapping, and the count
// is 0.
uint64_t RangeRead::ReadHole(const ChunkPiece& piece, IovSpan to) const {
  const uint64_t size = read_.layout.fileSize;
  return ZeroIovs(to, 0, size - std::min(size, piece.offset));
}

bool RangeRead::NeedRetryOnEstale(const ChunkPiece& piece, const Fid& fid, RpcBinding* binding) {
  if (args_.inode == nullptr || binding == nullptr) return false;

  if (InCallbackForm()) {
    VORN_ERROR(Client,
               "ReadRPC: node %s file %s, Got ESTALE, deleting fid %llu.%llu.%llu from cache, for "
               "off %lld",
               PeerName{binding}, read_.name(), fid, piece.offset);
  } else {
    VORN_ERROR(Client,
               "ReadRPC: %s node %s, Got ESTALE, deleting fid %llu.%llu.%llu from cache, for "
               "startOff %lld",
               read_.name(), PeerName{binding}, fid, piece.offset);
  }
  // The entry is dropped even when no retry follows, so that a later read does not start from it.
  read_.client.Attached<Fidmap>().ClearEntryForOffset(*args_.inode, piece.offset);
  if (args_.secondaryFid != nullptr) *args_.secondaryFid = {};
  // The exchange sets the flag and returns its old value: the first ESTALE permits a retry, and
  // the next one, until the repeats are reset, goes to the caller.
  if (std::exchange(read_.repeats.stale_chunk, true)) return false;

  VORN_DEBUG(Client, "ReadRPC: %s, Got ESTALE, retry-ing read for off %lld, len %lld", read_.name(),
             piece.offset, piece.length);
  return true;
}

// Returns the piece's count.
uint64_t RangeRead::UpdateVcdListAndAttrs(const PieceRead& request) {
  const ReadFileResponse& reply = read_.reply;
  if (args_.vcdOut != nullptr) {
    args_.vcdOut->insert(args_.vcdOut->end(), reply.vcdattr().begin(), reply.vcdattr().end());
  }
  read_.outcome.lblocks = reply.lblocks();
  if (request.local()) read_.outcome.local_bytes += reply.length();
  if (request.by_rdma()) {
    ++clientStats.rdmaReads;
    clientStats.rdmaReadBytes += reply.length();
  }
  return reply.length();
}

void RangeRead::TraceFailure(const ChunkPiece& piece, const Fid& fid, Status status) const {
  if (InCallbackForm()) {
    VORN_TRACE(
        Client, FailureLevel(status),
        "Read failed for file %s, error %s(%lld), startOff %lld len %lld offset %lld len %lld "
        "for fid %llu.%llu.%llu",
        read_.name(), status, args_.offset, args_.length, piece.chunk_offset, piece.length, fid);
  } else {
    VORN_TRACE(Client, FailureLevel(status),
               "Read failed for file %s, error %s(%lld), off %lld len %lld for fid %llu.%llu.%llu",
               read_.name(), status, piece.chunk_offset, piece.length, fid);
  }
}

// Only at the end, since the pieces find their place by the vectors' lengths.
void RangeRead::CutUnexpandedVectors() const {
  auto vector = args_.iovs.begin();
  for (const iovec& block : read_.unexpanded) {
    vector = std::ranges::find(vector, args_.iovs.end(), block.iov_base, &iovec::iov_base);
    if (vector == args_.iovs.end()) return;
    vector->iov_len = std::min(vector->iov_len, block.iov_len);
  }
}

// With a name the inode is entered under the reply's child fid, otherwise under the fid that was
// asked for. A reply without both parts opens nothing and is no error, but a failing table update
// fails the read, although its data is already in place.
Status RangeRead::OpenFromReply() {
  const ReadFileResponse& reply = read_.reply;
  if (!reply.has_attr() || !reply.has_child()) return Status::Ok();

  const Fid fid = args_.name ? Fid::From(reply.child()) : args_.fid;
  VORN_ASSIGN(read_.outcome.opened,
              read_.client.Attached<InodeTab>().CreateOrUpdate(fid, reply.attr()));
  return Status::Ok();
}

}  // namespace

Result<ReadOutcome> ReadRPCInternal(VorClient& client, const ReadArgs& args,
                                    const FragmentOptions& options) {
  if (args.iovs.empty()) {
    VORN_DEBUG(Client, "ReadRPC: iovLen is zero, fid %llu.%llu.%llu, off %lu, length %u",
               args.inode != nullptr ? args.inode->fid() : args.fid, args.offset, args.length);
    return ReadOutcome{};
  }
  return RangeRead(client, args, options).Run();
}

}  // namespace vorn::fs
