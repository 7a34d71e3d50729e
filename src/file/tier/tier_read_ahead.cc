#include "file/tier/tier_read_ahead.h"

#include <algorithm>
#include <vector>

#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "file/inode/inode_ref.h"
#include "file/io/fidmap.h"
#include "file/io/file_advice.h"
#include "file/io/read/read_ahead_pool.h"
#include "file/tier/backend_files.h"
#include "file/tier/gateway/gateway_request.h"
#include "file/tier/token_cache.h"
#include "file/tier/tokens.h"
#include "proto/fileserver.pb.h"
#include "proto/trelgateway.pb.h"

namespace vorn::fs {
namespace {

uint64_t ChunkBase(uint32_t chunk_idx, uint64_t chunk_size) {
  return chunk_idx == 0 ? 0 : (chunk_idx - 1) * chunk_size;
}

Status TieredFragAdvise(Inode& inode, const StripeletTokenParam::Frag& frag,
                        uint64_t stripe_depth) {
  if (inode.Attached<StripeletTokenCache>().IsOffline(frag.fid.cid)) {
    VORN_DEBUG(Client,
               "%s: Skipped for backend fid %llu.%llu.%llu offset %llu length %u Marked down in "
               "TierTokenCache",
               "TieredFragAdvise", frag.fid, frag.offset, frag.length);
    return Status(ENODEV);
  }
  VORN_DEBUG(Client, ">TieredFragAdvise fid %llu.%llu.%llu offset %llu length %u", frag.fid,
             frag.offset, frag.length);
  Result<InodeRef> backend = OpenBackendFile(inode, frag.fid, stripe_depth, "TieredFragAdvise");
  Status status = backend.status();
  if (backend.ok()) {
    status = AdviseFile(**backend, {.type = ADVISE_FILE_WILLNEED,
                                    .offset = frag.offset,
                                    .length = frag.length,
                                    .whole_file_id = true,
                                    .token = frag.token,
                                    .token_expiry = frag.tokenExpiryTime});
    if (!status.ok()) {
      VORN_DEBUG(
          Client,
          "%s: AdviseFile failed for backend fid %llu.%llu.%llu offset %llu length %u err %d",
          "TieredFragAdvise", frag.fid, frag.offset, frag.length, status.code());
    }
    (*backend)->FlushAtimeUpdates();
  }
  VORN_DEBUG(Client, "<TieredFragAdvise fid %llu.%llu.%llu offset %llu length %u err %d", frag.fid,
             frag.offset, frag.length, -status.code());
  return status;
}

// The gateway loads the object range, for a fragment whose back-end container is down.
Status TieredObjectRA(VorClient& client, const Fid& chunk, const StripeletTokenParam::Frag& frag) {
  trelgateway::VcdDataReadRequest request = ObjectReadRequest(frag, true);
  VORN_TRY(client.credentials().AddCredentials(request.mutable_creds()));
  trelgateway::VcdDataReadResponse reply;
  const Status sent = SendReqToTRELGw(client, chunk, trelgateway::VcdDataReadProc, request, &reply);
  VORN_DEBUG(Client,
             "%s: SendReqToTRELGw for fid %llu.%llu.%llu offset %llu length  %u ra %d err %d",
             "DoTieredObjectRead", chunk, frag.offset, frag.length, 1, -sent.code());
  return sent;
}

}  // namespace

void TierReadAhead::UpdateTierReadAhead(const Fid& chunk, uint32_t chunk_idx, uint64_t offset,
                                        uint64_t length, uint64_t stripe_depth) {
  if (inode_.attributes().type != FTRegular) return;
  MutexLock lock(mutex_);
  state_.EnterChunk(chunk_idx);
  state_.TrackRead(offset);
  const std::optional<RAState::Range> tokens = state_.GetTokenRAParams();
  const std::optional<RAState::Range> advice = state_.GetAdviseRAParams();
  lock.unlock();
  if (tokens) IssueTierReadAhead(chunk, chunk_idx, offset, length, *tokens, stripe_depth, true);
  if (advice) IssueTierReadAhead(chunk, chunk_idx, offset, length, *advice, stripe_depth, false);
}

void TierReadAhead::IssueTierReadAhead(const Fid& chunk, uint32_t chunk_idx, uint64_t read_offset,
                                       uint64_t read_length, const RAState::Range& range,
                                       uint64_t stripe_depth, bool tokens_only) {
  const uint64_t chunk_size = inode_.layout().chunkSize;
  const uint64_t size = inode_.fileSize();
  if (ChunkBase(chunk_idx, chunk_size) + range.offset >= size) return;
  const uint64_t end = chunk_size == 0 ? size : chunk_size;
  if (range.offset >= end) return;
  const uint64_t length = std::min(range.length, end - range.offset);
  const char* kind = tokens_only ? "tokensOnly" : "tokensAndAdvise";
  VORN_DEBUG(Client, "Issue TRA %s fid %llu.%llu.%llu c:%u Read %llu %u RA %llu %u", kind, chunk,
             chunk_idx, read_offset >> 16, static_cast<uint32_t>(read_length >> 16),
             range.offset >> 16, static_cast<uint32_t>(length >> 16));
  TieredReadAhead(chunk, chunk_idx, range.offset, length, stripe_depth, false, tokens_only);

  const uint64_t rest = range.length - length;
  if (rest == 0 || chunk_size == 0 || range.offset + length < chunk_size || inode_.directOpen() ||
      uint64_t{chunk_idx} * chunk_size >= size) {
    return;
  }
  {
    MutexLock lock(mutex_);
    if (!state_.Carry(rest, tokens_only)) return;
  }
  Result<ChunkFid> next =
      inode_.client().Attached<Fidmap>().GetFidForOffset(inode_, chunk_idx * chunk_size, false);
  VORN_DEBUG(Client,
             "Issue TRA fid %llu.%llu.%llu c:%u GetFidForOffset Done err %d eof %d Read %llu %u RA "
             "%llu %u",
             chunk, chunk_idx + 1, next.code(), next.ok() && next->beyond_map, read_offset >> 16,
             static_cast<uint32_t>(read_length >> 16), uint64_t{0},
             static_cast<uint32_t>(rest >> 16));
  if (!next.ok() || next->is_hole() || next->beyond_map) return;
  VORN_DEBUG(Client, "Issue TRA %s fid %llu.%llu.%llu c:%u Read %llu %u RA %llu %u",
             tokens_only ? "tokensOnly" : "tokensAdvise", next->fid, chunk_idx + 1,
             read_offset >> 16, static_cast<uint32_t>(read_length >> 16), uint64_t{0},
             static_cast<uint32_t>(rest >> 16));
  TieredReadAhead(next->fid, chunk_idx + 1, 0, rest, stripe_depth, false, false);
}

void TierReadAhead::TieredReadAhead(const Fid& chunk, uint32_t chunk_idx, uint64_t offset,
                                    uint64_t length, uint64_t stripe_depth, bool advise_only,
                                    bool tokens_only) {
  for (uint64_t done = 0; done < length;) {
    const uint64_t piece = std::min(kMaxJob, length - done);
    const uint64_t at = offset + done;
    VORN_DEBUG(Client, "Enqueing tiered RA %llu %u c:%u", at >> 16,
               static_cast<uint32_t>(piece >> 16), chunk_idx);
    ++pending_;
    RARunner::enq([this, pin = InodePin(inode_), chunk, chunk_idx, at, piece, stripe_depth,
                   advise_only, tokens_only] {
      if (advise_only) {
        TieredStripeletAdvise(chunk, at, piece, stripe_depth);
      } else {
        TieredDoReadAhead(chunk, chunk_idx, at, piece, stripe_depth, tokens_only);
      }
      EndJob();
    });
    done += piece;
  }
}

void TierReadAhead::TieredDoReadAhead(const Fid& chunk, uint32_t chunk_idx, uint64_t offset,
                                      uint64_t length, uint64_t stripe_depth, bool tokens_only) {
  if (inode_.closing()) return;
  const auto count = static_cast<size_t>(
      ((offset % kTierClusterSize) + length + kTierClusterSize - 1) / kTierClusterSize);
  std::vector<StripeletTokenParam> records(count);
  VORN_DEBUG(Client, ">TieredRA fid %llu.%llu.%llu chunkIdx %u offset %llu length %u", chunk,
             chunk_idx, offset, static_cast<uint32_t>(length));
  const uint32_t uid = TokenUid(inode_);
  const Result<TokenSummary> fetched = FetchTieredTokens(inode_, chunk, uid, chunk_idx, offset,
                                                         static_cast<uint32_t>(length), records);
  if (!fetched.ok()) {
    VORN_DEBUG(Client,
               "%s: RA:FetchTieredTokens failed for fid %llu.%llu.%llu uid %u chunkIdx %u offset "
               "%llu length %u err %d",
               "TieredDoReadAhead", chunk, uid, chunk_idx, offset, static_cast<uint32_t>(length),
               fetched.code());
    return;
  }
  if (tokens_only || inode_.closing()) return;

  Status last;
  StripeletTokenCache& cache = inode_.Attached<StripeletTokenCache>();
  for (const StripeletTokenParam& record : records) {
    if (!record.isOffloaded || record.merged) continue;
    for (size_t f = 0; f < record.numFrags; ++f) {
      const StripeletTokenParam::Frag& frag = record.frags[f];
      last = cache.IsOffline(frag.fid.cid) ? TieredObjectRA(inode_.client(), chunk, frag)
                                           : TieredFragAdvise(inode_, frag, stripe_depth);
    }
  }
  VORN_DEBUG(Client, "<TieredRA fid %llu.%llu.%llu chunkIdx %u offset %llu length %u err %d", chunk,
             chunk_idx, offset, static_cast<uint32_t>(length), -last.code());
}

void TierReadAhead::TieredStripeletAdvise(const Fid& backend, uint64_t offset, uint64_t length,
                                          uint64_t stripe_depth) {
  const StripeletTokenParam::Frag frag = {
      .fid = backend, .offset = offset, .length = static_cast<uint32_t>(length)};
  if (Status advised = TieredFragAdvise(inode_, frag, stripe_depth); !advised.ok()) {
    VORN_DEBUG(Client,
               "%s: TieredFragAdvise failed for backend fid %llu.%llu.%llu offset %llu length %u "
               "err %d",
               "TieredStripeletAdvise", backend, offset, frag.length, -advised.code());
  }
}

void TierReadAhead::EndJob() {
  MutexLock lock(mutex_);
  if (--pending_ == 0) ended_.NotifyAll();
}

void TierReadAhead::OnLastClose() {
  MutexLock lock(mutex_);
  ended_.Wait(lock, [this] { return pending_ == 0; });
}

}  // namespace vorn::fs
