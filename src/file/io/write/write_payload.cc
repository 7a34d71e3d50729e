#include "file/io/write/write_payload.h"

#include <algorithm>
#include <array>

#include "base/check.h"
#include "base/compressor.h"
#include "base/page_pool.h"
#include "base/shmem.h"
#include "base/trace.h"
#include "base/xor_crc32.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

static_assert(BlockSize == kPageSize && BlockSize == CompressChunkSize);

// A payload that is not full has room for one more cluster.
constexpr size_t kPagesPerPayload = 2 * ClusterSize / kPageSize;

// A block's checksum is its share in that of the whole 8 KiB around it.
uint32_t BlockChecksum(IovSpan iovs, size_t skip, size_t length, uint64_t position) {
  uint32_t checksum = 0;
  ForEachIovPiece(iovs, skip, length, [&](const iovec& piece) {
    checksum ^= XorCrc32::Compute(piece.iov_base, piece.iov_len, position % BlockSize);
    position += piece.iov_len;
  });
  return checksum;
}

// The next block in one piece: where it lies, or gathered into `scratch`.
const void* TakeWholeBlock(IovCursor& source, PagePtr& scratch) {
  const std::span<char> next = source.Peek();
  if (next.size() >= BlockSize) {
    source.Advance(BlockSize);
    return next.data();
  }
  scratch = MakePage();
  readFromIov(source, scratch.get(), BlockSize);
  return scratch.get();
}

bool LiesInSharedRegion(const iovec& iov) {
  return shmem.Contains(iov.iov_base) && shmem.Contains(BytesOf(iov) + iov.iov_len - 1);
}

}  // namespace

WritePayload::WritePayload(uint8_t codec) : codec_(codec) {
  blocks_.reserve(kPagesPerPayload);
  sendIov_.reserve(kPagesPerPayload);
}

void WritePayload::AddCluster(IovCursor& source, uint64_t position, size_t length, BlockForm form) {
  VORN_DCHECK(position % ClusterSize + length <= ClusterSize && prebuf_.length == 0);
  const IovCursor start = source;
  const size_t blocks = blocks_.size();
  const size_t iovs = sendIov_.size();
  const size_t wirelen = wirelen_;
  const size_t cbytes = cbytes_;
  if (AddBlocks(source, position, length, form)) return;

  // One block that does not shrink speaks for the others.
  source = start;
  blocks_.resize(blocks);
  sendIov_.resize(iovs);
  wirelen_ = wirelen;
  cbytes_ = cbytes;
  AddBlocks(source, position, length, {.incompressible = true, .in_place = form.in_place});
}

bool WritePayload::AddBlocks(IovCursor& source, uint64_t position, size_t length, BlockForm form) {
  const size_t first_iov = sendIov_.size();
  const uint64_t end = position + length;
  while (position < end) {
    const size_t size = std::min(end - position, BlockSize - position % BlockSize);
    if (form.compress && size == BlockSize) {
      if (form.in_place || !AddCompressed(source, first_iov)) return false;
    } else if (form.in_place) {
      AddInPlace(source, position, size, form.incompressible);
    } else {
      readFromIov(source, NextFreePage(), size);
      AddNextPage(position, size, form.incompressible);
    }
    position += size;
  }
  return true;
}

// Compressed blocks lie back to back, and from `first_iov` on those of one page share a vector.
bool WritePayload::AddCompressed(IovCursor& source, size_t first_iov) {
  TakePages();
  std::array<iovec, 2> room;
  size_t room_length = 0;
  const size_t room_iovs = CopyIovUpto(BlockSize, &room_length, room, pages_.iovs(), cbytes_);

  PagePtr scratch;
  uint16_t length = 0;
  uint32_t checksum = 0;
  if (Compressor::Compress(codec_, TakeWholeBlock(source, scratch), BlockSize,
                           {room.data(), room_iovs}, &length, &checksum) != 0) {
    return false;
  }

  ForEachIovPiece(pages_.iovs(), cbytes_, length, [&](const iovec& piece) {
    if (sendIov_.size() > first_iov && cbytes_ % kPageSize != 0) {
      sendIov_.back().iov_len += piece.iov_len;
    } else {
      sendIov_.push_back(piece);
    }
    cbytes_ += piece.iov_len;
  });
  AddBlock({.length = length, .checksum = checksum, .compressed = true});
  return true;
}

void WritePayload::AddInPlace(IovCursor& source, uint64_t position, size_t length,
                              bool incompressible) {
  const size_t first_iov = sendIov_.size();
  for (size_t left = length; left > 0; left -= sendIov_.back().iov_len) {
    const std::span<char> next = source.Peek();
    sendIov_.push_back({next.data(), std::min(left, next.size())});
    source.Advance(sendIov_.back().iov_len);
    shmPages_ = shmPages_ && LiesInSharedRegion(sendIov_.back());
  }
  AddBlock({.length = static_cast<uint32_t>(length),
            .checksum = BlockChecksum(iovs().subspan(first_iov), 0, length, position),
            .incompressible = incompressible});
}

void WritePayload::CopyIntoPrebuf(IovCursor& source, uint64_t position, size_t length,
                                  bool incompressible) {
  VORN_DEBUG(Client, "--- Enter CopyIntoPrebuf --- %lu %d", position, length);
  VORN_DCHECK(position % BlockSize + length <= BlockSize);
  if (prebuf_.length == 0) prebuf_ = {.position = position, .incompressible = incompressible};

  prebuf_.length += readFromIov(source, NextFreePage() + prebuf_.length, length);
  if ((position + length) % BlockSize == 0) AddPrebufToCluster();
}

void WritePayload::AddPrebufToCluster() {
  if (prebuf_.length == 0) return;
  AddNextPage(prebuf_.position, prebuf_.length, prebuf_.incompressible);
  prebuf_ = {};
}

// Makes a block of the bytes at the start of the next free page.
void WritePayload::AddNextPage(uint64_t position, size_t length, bool incompressible) {
  sendIov_.push_back({NextFreePage(), length});
  cbytes_ = PagesFor(cbytes_) * kPageSize + length;
  AddBlock({.length = static_cast<uint32_t>(length),
            .checksum = BlockChecksum(iovs().last(1), 0, length, position),
            .incompressible = incompressible});
}

void WritePayload::AddBlock(const Block& block) {
  blocks_.push_back(block);
  wirelen_ += block.length;
}

void WritePayload::TakePages() {
  if (pages_.size() != 0) return;
  pages_ = PageSet::PreferShared(kPagesPerPayload);
  shmPages_ = shmPages_ && pages_.shared();
}

uint8_t* WritePayload::NextFreePage() {
  TakePages();
  VORN_CHECK(PagesFor(cbytes_) < pages_.size());
  return BytesOf(pages_.iovs()[PagesFor(cbytes_)]);
}

void WritePayload::Seal() {
  AddPrebufToCluster();
  VORN_DCHECK(wirelen_ <= 2 * ClusterSize);
  pages_.Truncate(PagesFor(cbytes_));
}

void WritePayload::Describe(WriteFileRequest* request) const {
  request->set_ctype(codec_);
  request->mutable_blockinfo()->Reserve(static_cast<int>(blocks_.size()));

  size_t skip = 0;
  for (const Block& block : blocks_) {
    WriteRequestBlockInfo* info = request->add_blockinfo();
    info->set_len(block.length);
    info->set_compressed(block.compressed);
    info->set_crc(block.checksum);
    if (block.incompressible) info->set_incompressible(true);

    if (shmPages_) AddSharedPieces(SliceIovs(sendIov_, skip, block.length), info);
    skip += block.length;
  }
}

void WritePayload::Reset(bool returnPages) {
  if (pages_.shared() && !returnPages) pages_.Abandon();
  pages_.Clear();
  sendIov_.clear();
}

void AddSharedPieces(IovSpan pieces, WriteRequestBlockInfo* block) {
  const uint8_t* const base = shmem.region().base;
  for (const iovec& piece : pieces) {
    ShmIovec* place = block->add_shmiov();
    place->set_offset(static_cast<uint32_t>(BytesOf(piece) - base));
    place->set_len(static_cast<uint32_t>(piece.iov_len));
  }
}

bool VerifyCRCWriteReq(const WriteFileRequest& request, IovSpan payload) {
  bool sound = true;
  uint64_t position = request.offset();
  size_t skip = 0;
  for (int i = 0; i < request.blockinfo_size(); ++i) {
    const WriteRequestBlockInfo& block = request.blockinfo(i);
    const uint32_t computed = BlockChecksum(payload, skip, block.len(), position);
    if (computed != block.crc()) {
      VORN_ERROR(Client,
                 "Write : CRC mismatch in req for fid %llu.%llu.%llu offset %llu count %llu for "
                 "block %llu, expected %llu computed %llu",
                 request.fid(), request.offset(), request.count(), i, block.crc(), computed);
      sound = false;
    }
    skip += block.len();
    position += block.compressed() ? BlockSize : block.len();
  }
  return sound;
}

}  // namespace vorn::fs
