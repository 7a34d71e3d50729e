#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/fid.h"
#include "base/iovec.h"
#include "base/status.h"
#include "file/tier/read_ladder.h"
#include "file/tier/stripelet_token.h"
#include "file/tier/tokens.h"

namespace vorn::fs {

class Inode;
class PaddedPages;
class VorClient;
struct ECProps;

// One piece of a tiered read that lies in one chunk: widened to whole pages, read cluster by
// cluster through the ladder of read states, then checked, expanded and copied out. The caller's
// thread or fiber does all the work, as the caller.
class TieredChunkRead {
 public:
  struct Piece {
    Fid chunk;
    uint32_t chunk_idx = 0;
    uint64_t offset = 0;  // In the chunk.
    uint32_t length = 0;
  };

  TieredChunkRead(Inode& inode, const Piece& piece);

  // The bytes delivered into `to`, which holds the piece's length. Bytes that are neither
  // compressed nor encrypted are read into it as they come. EFAULT when the file's tier state
  // changed under the read; after a failure `to` holds rubbish.
  Result<uint32_t> Run(IovSpan to, uint64_t* local_bytes);

 private:
  void TraceWidening() const;
  Status FetchTokens();
  Status RunLadder(const ECProps& ec);
  Result<int> AfterFailure(ReadLadder& ladder, ReadState state, Status* result);
  void TraceRebuildFailure(const ReadLadder& ladder) const;
  Result<int> BackOffForRebuild(const ReadLadder& ladder);
  void InvalidateTokens();
  Status ReadInState(ReadState state, uint64_t stripe_depth);
  Status TieredDataRead(ReadState state, uint64_t stripe_depth);
  Status ReadRecord(ReadState state, size_t k, uint64_t stripe_depth, Status* result);
  Result<uint32_t> ReadFragment(ReadState state, size_t k, size_t f,
                                const StripeletTokenParam::Frag& frag, const std::vector<iovec>& to,
                                uint64_t stripe_depth);
  void NoteFragment(ReadState state, size_t k, size_t f, const StripeletTokenParam::Frag& frag,
                    const Status& read, Status* result);
  void TraceSkipped(size_t k) const;
  Status TieredGWDataReadWithCrc();
  Status TieredDataProcess();
  Status CheckBlocks(size_t k, uint32_t raw_at, uint32_t out);
  Status Expand(size_t k, uint32_t b, std::span<const char> stored, uint32_t page_at);
  Result<uint32_t> TieredFragRead(const StripeletTokenParam& record,
                                  const StripeletTokenParam::Frag& frag, std::vector<iovec> to,
                                  bool skip_crc, uint64_t stripe_depth);
  std::vector<iovec> RawRange(uint32_t at, uint32_t length);
  void MarkRun(size_t index, int error);
  bool Retried(const StripeletTokenParam& record, bool failed_only) const;

  Inode& inode_;
  VorClient& client_;
  const Piece piece_;
  const uint32_t uid_;
  const uint32_t s_pad_;
  const uint64_t pad_start_;
  const uint32_t pad_length_;

  std::vector<StripeletTokenParam> records_;
  std::vector<uint32_t> raw_at_;  // Where each record's stored bytes start in raw_.
  TokenSummary summary_;
  uint32_t raw_size_ = 0;         // Stored bytes of the range.
  std::string raw_;               // Those bytes as read, when some are compressed.
  PaddedPages* pages_ = nullptr;  // The widened range, as the file holds it; during Run.
  uint64_t local_bytes_ = 0;
};

// Zero-fills the vectors, as a hole reads.
void TieredHoleRead(IovSpan iovs);

// The chunk index of a file offset: the first 64 KiB are chunk 0 of their own.
uint32_t TieredChunkIndex(Inode& inode, uint64_t offset);

}  // namespace vorn::fs
