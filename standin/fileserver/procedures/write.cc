// Writing data.

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/status_codes.h"
#include "proto/fileserver.pb.h"
#include "standin/fileserver/procedures/procedures.h"
#include "standin/net/buffer_pool.h"
#include "standin/net/cipher.h"

namespace vorn::standin::fileserver {
namespace {

// Bytes that were damaged on their way are asked for again.
constexpr Status kDamaged(fs::kErrServerRetry);

// A copy in the memory that payloads are received into, which is the cheapest to keep.
Slice Keep(std::string_view bytes) {
  // The slice shares ownership of the buffer, which lives as long as any block that is cut from
  // it.
  const std::shared_ptr<char[]> buffer = NewBuffer(bytes.size());
  std::memcpy(buffer.get(), bytes.data(), bytes.size());
  return Slice(buffer, {buffer.get(), bytes.size()});
}

// Joins the pieces of all blocks in request order. The bytes are copied before they are verified,
// so a client that writes to its memory later cannot change what the checksums were computed on.
Result<Slice> GatherShared(const Context& context, const fs::WriteFileRequest& request) {
  std::string bytes;
  for (const fs::WriteRequestBlockInfo& info : request.blockinfo()) {
    for (const fs::ShmIovec& piece : info.shmiov()) {
      VORN_ASSIGN(const std::span<char> shared,
                  context.SharedBytes(request.shmid(), piece.offset(), piece.len()));
      bytes.append(shared.data(), shared.size());
    }
  }
  return Keep(bytes);
}

// The blocks' bytes back to back, by whichever road they came.
Result<Slice> BytesOf(const Context& context, const fs::WriteFileRequest& request) {
  if (request.has_shmid()) return GatherShared(context, request);
  const Slice& payload = context.call.payload();
  if (!request.has_datakey()) return payload;

  const std::string& key = request.datakey().key();
  // The sealed bytes must be the whole payload, and the key must have the exact size, before
  // anything is unsealed.
  if (key.size() != kKeySize || request.encryptedlength() != payload.size()) return Status(EINVAL);
  std::optional<Slice> plain = UnsealToBuffer(key, payload.view());
  if (!plain) return kDamaged;
  return *std::move(plain);
}

// Turns one piece of the request into a block that fits into a single page of the file. The
// checksum covers the bytes as they were sent, so it is computed before the codec is set.
Result<Block> VerifyBlock(const fs::WriteRequestBlockInfo& info, Slice bytes, size_t position,
                          uint32_t codec) {
  Block block = Block::Plain(std::move(bytes), position);
  if (info.compressed()) block.codec = codec;
  // A block may end at the page's end but not cross it: at position 100, kBlockSize - 100 bytes
  // pass and one more is refused.
  if (info.len() == 0 || position + block.file_bytes() > kBlockSize) return Status(EINVAL);
  // Compared before expanding, so that damage on the way leads to a retry and only intact bytes
  // that do not expand count as a bad block.
  if (block.checksum != info.crc()) return kDamaged;
  if (info.compressed() && !block.Expand()) return Status(fs::kErrBadBlock);
  return block;
}

// The blocks share the bytes that came from the socket.
Result<std::vector<Block>> VerifyBlocks(const fs::WriteFileRequest& request, const Slice& bytes) {
  std::vector<Block> blocks;
  blocks.reserve(request.blockinfo_size());
  // `taken` counts bytes as sent and `count` bytes of the file. They part ways as soon as a block
  // is compressed.
  size_t taken = 0;
  uint64_t count = 0;
  for (const fs::WriteRequestBlockInfo& info : request.blockinfo()) {
    // `taken` never exceeds the size, so the subtraction cannot wrap, whereas a sum of the two
    // lengths might.
    if (info.len() > bytes.size() - taken) return Status(EINVAL);
    const size_t position = (request.offset() + count) % kBlockSize;
    VORN_ASSIGN(Block block,
                VerifyBlock(info, bytes.Sub(taken, info.len()), position, request.ctype()));
    taken += info.len();
    count += block.file_bytes();
    blocks.push_back(std::move(block));
  }
  // Both totals must match exactly, so neither spare bytes nor a wrong count gets through.
  // CheckWrite relies on this when it tests the range by the request's count.
  if (taken != bytes.size() || count != request.count()) return Status(EINVAL);
  return blocks;
}

Status CheckWrite(const Context& context, const FileState& state, ChunkIndex chunk,
                  const fs::WriteFileRequest& request) {
  VORN_TRY(CheckRegular(state.attr));
  VORN_TRY(CheckWritable(state.attr, context.who, request.checkowner()));
  // Bytes in shared memory do not cross the wire, so they need no key.
  const bool in_clear = !request.has_datakey() && !request.has_shmid();
  if (in_clear && context.call.secure() && state.attr.wiresecurityenabled()) {
    return Status(fs::kErrPlainTextRefused);
  }
  // Tested before the offset is used in a sum.
  if (request.offset() > kMaxFileSize) return Status(EFBIG);
  const ByteRange held = state.RangeOf(chunk);
  const uint64_t begin = state.BaseOf(chunk) + request.offset();
  // Unlike a read, a write is not cut to fit: it must lie wholly within the range that the part
  // holds.
  return begin >= held.begin && begin + request.count() <= held.end ? Status::Ok() : Status(EINVAL);
}

// Gathering, unsealing and verifying come before the file's lock, so the lock is not held during
// that work, and a bad block leaves the file untouched. CheckWrite needs the locked state and runs
// before the first block is stored.
Status Write(Context& context, const fs::WriteFileRequest& request, fs::WriteFileResponse* reply) {
  VORN_ASSIGN(const Part part, context.FindPart(request.fid()));
  VORN_ASSIGN(const Slice bytes, BytesOf(context, request));
  VORN_ASSIGN(std::vector<Block> blocks, VerifyBlocks(request, bytes));
  VORN_ASSIGN(const File::Locked state, part.Lock());
  VORN_TRY(CheckWrite(context, *state, part.chunk, request));

  uint64_t offset = state->BaseOf(part.chunk) + request.offset();
  for (Block& block : blocks) {
    // Computed first, because the block is moved away on the next line. The exchange hands over
    // the block's start and moves `offset` on to its end.
    const uint64_t end = offset + block.file_bytes();
    state->blocks.Write(std::exchange(offset, end), std::move(block));
    state->Grow(end);
  }
  state->unsynced.insert(part.chunk);

  // The time is kept with the primary file id, which the server of a chunk need not have.
  const bool updates_mtime = !part.chunk || context.settings.chunk_writes_update_mtime;
  if (updates_mtime) state->MarkModified();
  reply->set_mtimeupdated(updates_mtime);
  state->Describe(reply->mutable_postopattr());
  return Status::Ok();
}

// The older procedure knows only LZF.
Status WriteLzf(Context& context, const fs::WriteFileRequest& request,
                fs::WriteFileResponse* reply) {
  // Tests the codec named for the whole request, even if none of its blocks is compressed.
  return request.ctype() > fs::FCT_LZF ? Status(EINVAL) : Write(context, request, reply);
}

}  // namespace

void AddWriteProcedures(Procedures& procedures) {
  for (const uint16_t road : {uint16_t{0}, kLocalRoad}) {
    procedures.Add(fs::FileWriteProc | road, Kind::kUpdate, WriteLzf);
    procedures.Add(fs::FileWriteMCProc | road, Kind::kUpdate, Write);
  }
}

}  // namespace vorn::standin::fileserver
