#include "file/io/write/file_write.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/compressor.h"
#include "base/trace.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/inode/attributes.h"
#include "file/io/fidmap.h"
#include "file/io/write/write_state.h"

namespace vorn::fs {
namespace {

constexpr uint32_t kSetIdBits = S_ISUID | S_ISGID;

// The write goes ahead whatever comes of this.
void ClearSetIdBits(Inode& inode, uint32_t mode) {
  VorClntFileAttr change;
  change.mask = kSetMode | kSetMtimeNow | kSetCtimeNow;
  change.mode = mode & ~kSetIdBits;
  inode.client().Attached<Attributes>().SetAttr(inode.fid(), change).IgnoreError();
}

// One call of WriteBuffered.
class BufferedWrite {
 public:
  BufferedWrite(Inode& inode, const FileLayout& layout, IovSpan data, const WriteOptions& options)
      : inode_(inode),
        state_(inode.Attached<WriteState>()),
        layout_(layout),
        options_(options),
        flush_inline_(options.flush_inline || Settings().params.flushInline),
        data_(data) {}

  Status Run(uint64_t offset, uint64_t length) {
    while (total_sent_ < length) {
      // Unlike a read, a write is cut after the first 64 KiB wherever those are stored.
      const ChunkPiece piece = FirstChunkPiece(offset + total_sent_, length - total_sent_,
                                               layout_.chunkSize, /*cut_at_primary=*/true);
      const Status added = AddPiece(piece);
      if (!added.ok()) return FlushOnError(offset, added);
      total_sent_ += piece.length;
    }
    return Status::Ok();
  }

 private:
  Status AddPiece(const ChunkPiece& piece) {
    const Result<ChunkFid> chunk = inode_.client().Attached<Fidmap>().GetFidForOffset(
        inode_, piece.offset, /*is_update=*/true);
    lookup_failed_ = !chunk.ok();
    VORN_TRY(chunk);

    WriteRun run = {.data = data_,
                    .fid = chunk->fid,
                    .rest = piece,
                    .uid = inode_.client().credentials().CallerUid(),
                    .codec = Codec(),
                    .form = Form(),
                    .flush_inline = flush_inline_};
    while (run.rest.length > 0) {
      // Past the end of the file, the gap changes too: a reader's last page is no longer short.
      const uint64_t changed = std::min(run.rest.offset, layout_.fileSize);
      const Status added = state_.AddClustersToBuffer(run);
      inode_.IncrementVersion(changed);
      VORN_TRY(added);
    }
    inode_.set_filesize(piece.offset + piece.length);
    return Status::Ok();
  }

  // Servers that lack the newer procedure know only LZF.
  uint8_t Codec() const {
    if (options_.compression) return options_.compression->type;
    const uint8_t type = layout_.compressionType;
    const bool usable = type <= CompressionType::MaxVal &&
                        inode_.client().server_features().IsEnabled(ServerFeatures::kNewerWrite);
    return usable ? CompressionType::Resolve(type) : CompressionType::kLzf;
  }

  BlockForm Form() const {
    const CompressionOverride compression =
        options_.compression.value_or(CompressionOverride{.compress = layout_.compressed});
    // Compressed blocks are made in pages of their own; the others may stay where they lie.
    return {.compress = compression.compress,
            .incompressible = compression.incompressible,
            .in_place = (flush_inline_ || options_.in_place) && !compression.compress};
  }

  // What was taken before the failure is still sent, so the error only sticks afterwards.
  Status FlushOnError(uint64_t offset, Status error) {
    const Status flushed = state_.FlushBuffers(0, /*wait=*/true);
    if (!InCallbackForm()) return error;

    VORN_ERROR(Client,
               "-- Exit WriteBuffered -- %s, start off %lu, totalSent %d  AddClustersErr %d "
               "FlushBuffersErr %d",
               inode_.name(), offset, total_sent_, error.code(), flushed.code());
    if (lookup_failed_) state_.SetWriteErr(error);
    return error;
  }

  Inode& inode_;
  WriteState& state_;
  const FileLayout layout_;
  const WriteOptions& options_;
  const bool flush_inline_;

  IovCursor data_;
  uint64_t total_sent_ = 0;
  bool lookup_failed_ = false;
};

}  // namespace

Status WriteBuffered(Inode& inode, uint64_t offset, IovSpan data, const WriteOptions& options) {
  VORN_ASSIGN(const size_t length, findTotalLengthIov(data));
  if (length > UINT64_MAX - offset) return Status(EFBIG);
  VORN_DEBUG(Client, " -- Enter WriteBuffered -- %s, start off %lu, len %d", inode.name(), offset,
             length);

  const FileLayout layout = inode.layout();
  if ((layout.mode & kSetIdBits) != 0) ClearSetIdBits(inode, layout.mode);
  VORN_TRY(BufferedWrite(inode, layout, data, options).Run(offset, length));

  if (InCallbackForm()) {
    VORN_DEBUG(Client, " -- Exit WriteBuffered -- %s, start off %lu, totalSent %d", inode.name(),
               offset, length);
  } else {
    VORN_DEBUG(Client, " -- Exit WriteBuffered -- %s", inode.name());
  }
  return Status::Ok();
}

Status WriteError(const Inode& inode) {
  const WriteState* state = inode.FindAttached<WriteState>();
  return state == nullptr ? Status::Ok() : state->writeErr();
}

uint64_t CheckIfReadOverlapsWrite(Inode& inode, uint64_t first, uint64_t last) {
  VORN_DEBUG(Client, "--- Enter CheckIfReadOverlapsWrite --- startPos %lu, endPos %lu", first,
             last);
  // A write buffers its bytes and then advances the version, so one that is missed below leaves
  // this version outdated.
  const uint64_t version = inode.data_version().version;
  if (WriteState* state = inode.FindAttached<WriteState>()) {
    state->CheckOverlapAndFlush({first, last});
  }
  return version;
}

std::optional<uint64_t> MaxBufPosition(const Inode& inode) {
  const WriteState* state = inode.FindAttached<WriteState>();
  return state == nullptr ? std::nullopt : state->MaxBufPosition();
}

}  // namespace vorn::fs
