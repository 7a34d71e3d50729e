/*
 * Checks the blocks of a reply and puts the reader's bytes in place, in both cases by walking the
 * payload with a cursor. The blocks lie back to back after the lead, so each step moves the source
 * on by the block's stored size and the target by the bytes wanted from it. FindBadBlock only
 * reads, whereas PlaceBlocks may already have written earlier blocks when a later one fails to
 * expand.
 */
#include "file/io/read/reply_blocks.h"

#include <bit>

#include "base/xor_crc32.h"
#include "file/io/read/block_expansion.h"

namespace vorn::fs {
namespace {

// A place in a run of vectors that only moves forwards, so that no block costs a walk from the
// start.
class IovCursor {
 public:
  IovCursor(IovSpan iovs, size_t skip) : iovs_(iovs) { Advance(skip); }

  // Afterwards `skip_` lies inside the front vector, or no vector is left. From the start of
  // vectors of 100 and 50 bytes, a step of 120 drops the first and leaves a skip of 20 in the
  // second.
  void Advance(size_t bytes) {
    skip_ += bytes;
    while (!iovs_.empty() && skip_ >= iovs_.front().iov_len) {
      skip_ -= iovs_.front().iov_len;
      iovs_ = iovs_.subspan(1);
    }
  }

  std::vector<iovec> Slice(size_t length) const { return SliceIovs(iovs_, skip_, length); }
  uint32_t Checksum(size_t length) const { return XorCrc32::Compute(iovs_, skip_, length); }

  void CopyTo(const IovCursor& to, size_t skip, size_t length) const {
    size_t done = 0;
    ForEachIovPiece(iovs_, skip_ + skip, length, [&](const iovec& piece) {
      done += CopyToIovs(to.iovs_, to.skip_ + done, piece.iov_base, piece.iov_len);
    });
  }

 private:
  IovSpan iovs_;
  size_t skip_ = 0;
};

// Moving bytes on by one position moves each into the next byte of its word.
uint32_t AtPosition(uint32_t checksum, uint32_t position) {
  return std::rotl(checksum, static_cast<int>(position % sizeof checksum * 8));
}

Status PlaceBlock(const ReplyBlock& block, const IovCursor& from, const IovCursor& to,
                  std::vector<iovec>* unexpanded) {
  if (!block.codec) {
    from.CopyTo(to, block.skip, block.wanted);
  } else if (unexpanded != nullptr && block.wanted == kPageSize) {
    // ReplyLayout::Of limits a block to one page, so the compressed bytes fit where the page would
    // go.
    from.CopyTo(to, 0, block.size);
    unexpanded->push_back({to.Slice(1).front().iov_base, block.size});
  } else {
    return ExpandBlock(*block.codec, from.Slice(block.size), block.skip, to.Slice(block.wanted));
  }
  return Status::Ok();
}

}  // namespace

std::optional<BadBlock> FindBadBlock(const ReplyLayout& layout, IovSpan payload) {
  IovCursor cursor(payload, layout.lead);
  for (size_t index = 0; index < layout.blocks.size(); ++index) {
    const ReplyBlock& block = layout.blocks[index];
    const uint32_t checksum = AtPosition(cursor.Checksum(block.size), block.position);
    if (checksum != block.checksum) return BadBlock{index, checksum};
    cursor.Advance(block.size);
  }
  return std::nullopt;
}

Status PlaceBlocks(const ReplyLayout& layout, IovSpan payload, IovSpan to,
                   std::vector<iovec>* unexpanded) {
  IovCursor source(payload, layout.lead);
  IovCursor target(to, 0);
  if (layout.verbatim) {
    source.CopyTo(target, 0, layout.payload_size);
    return Status::Ok();
  }

  for (const ReplyBlock& block : layout.blocks) {
    VORN_TRY(PlaceBlock(block, source, target, unexpanded));
    source.Advance(block.size);
    target.Advance(block.wanted);
  }
  return Status::Ok();
}

}  // namespace vorn::fs
