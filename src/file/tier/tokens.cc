#include "file/tier/tokens.h"

#include <algorithm>

#include "base/clock.h"
#include "base/status_codes.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "dispatch/backoff.h"
#include "file/inode/inode.h"
#include "file/tier/token_cache.h"
#include "proto/trelgateway.pb.h"

namespace vorn::fs {
namespace {

Result<StripeletTokenParam> TieredGetToken(Inode& inode, const Fid& chunk, uint32_t uid,
                                           uint32_t chunk_idx, uint32_t cluster_idx, uint32_t off,
                                           uint32_t len) {
  VORN_DEBUG(Client, "%s: %llu.%llu.%llu uid %d off %llu len %u", "TieredGetToken", chunk, uid, off,
             len);
  StripeletTokenCache& cache = inode.Attached<StripeletTokenCache>();
  VorClient& client = inode.client();
  for (int tries = 1;; ++tries) {
    Result<StripeletTokenParam> token = cache.GetStripeletToken(chunk, chunk_idx, cluster_idx, uid);
    if (token.status() == EAGAIN && !client.stop_flag().IsSet()) {
      const bool hard = client.hard_mount();
      VORN_INFO(Client, "Backoff in function %s at %d numTries %d hardMount %d", "TieredGetToken",
                __LINE__, tries, hard);
      Sleep(Seconds(GatewayBackoffSecs(tries, hard)), &client.stop_flag());
      continue;
    }
    if (!token.ok()) {
      VORN_DEBUG(Client,
                 "%s: GetTieredAccessToken failed for fid %llu.%llu.%llu chunkIdx %u clusterIdx %u "
                 "with error %d",
                 "TieredGetToken", chunk, chunk_idx, cluster_idx, token.code());
      return token;
    }
    if (Status filled = FillTokenParamFragInfo(*token, chunk, cluster_idx, off, len);
        !filled.ok()) {
      VORN_DEBUG(Client,
                 "%s: FillTokenParamFragInfo failed for fid %llu.%llu.%llu chunkIdx %u clusterIdx "
                 "%u with error %d",
                 "TieredGetToken", chunk, chunk_idx, cluster_idx, filled.code());
      return filled;
    }
    return token;
  }
}

struct StoredRange {
  uint32_t offset = 0;
  uint32_t length = 0;
};

// The stored bytes of the blocks that [off, off + len) covers.
Result<StoredRange> TieredGetClusterParam(StripeletTokenParam& record, uint32_t off, uint32_t len) {
  record.compressed = record.merged = false;
  record.numBlocks = record.startBlockIdx = record.fragLength = record.holeLength = 0;
  record.readError = 0;
  const auto& cluster = record.cluster;
  record.isOffloaded = cluster.purged;
  if (cluster.blocks.empty()) {
    record.isOffloaded = false;
    record.holeLength = len;
    record.numBlocks = len / kTierPageSize;
    record.startBlockIdx = off / kTierPageSize;
    return StoredRange{off, len};
  }

  const uint32_t first = off / kTierPageSize;
  const uint32_t end = (off + len + kTierPageSize - 1) / kTierPageSize;
  if (end > kBlocksPerCluster || cluster.blocks.size() < end) {
    VORN_ERROR(Client, "TieredGetClusterParam: %d blocks in cluster %llu, %u wanted",
               cluster.blocks.size(), cluster.clusterIdx, end);
    return Status(EIO);
  }
  const auto stored_size = [&](uint32_t block) -> Result<uint32_t> {
    const ClusterDesc::Block& rep = cluster.blocks[block];
    if (!record.isOffloaded || !rep.compressed) return kTierPageSize;
    if (rep.clen == 0 || rep.clen > kTierPageSize) return Status(EIO);
    return rep.clen;
  };

  StoredRange stored;
  for (uint32_t block = 0; block < first; ++block) {
    VORN_ASSIGN(const uint32_t size, stored_size(block));
    stored.offset += size;
  }
  record.startBlockIdx = first;
  for (uint32_t block = first; block < end; ++block) {
    VORN_ASSIGN(const uint32_t size, stored_size(block));
    const bool compressed = record.isOffloaded && cluster.blocks[block].compressed;
    VORN_DEBUG(Client, "%s: Block %d compressed %d clen %u", "TieredGetClusterParam", block,
               compressed, size);
    stored.length += size;
    record.compressed |= compressed;
    ++record.numBlocks;
  }
  return stored;
}

void TraceFrags(const char* what, const StripeletTokenParam& record) {
  for (size_t i = 0; i < StripeletTokenParam::kMaxFrags; ++i) {
    const auto& frag = record.frags[i];
    VORN_DEBUG(Client, "%s: %s frag %d fid %llu.%llu.%llu offset %llu length %u",
               "FillTokenParamFragInfo", what, static_cast<int>(i), frag.fid, frag.offset,
               frag.length);
  }
}

// Moves the fragments kept down to the front, and empties the rest.
void KeepFragments(StripeletTokenParam& record, size_t start, size_t last) {
  for (size_t i = start; i <= last; ++i) record.frags[i - start] = record.frags[i];
  record.numFrags = static_cast<uint8_t>(last - start + 1);
  for (size_t i = record.numFrags; i < StripeletTokenParam::kMaxFrags; ++i) record.frags[i] = {};
  VORN_DEBUG(Client, "%s: Backend Token numFrags %u fragLength %u holeLength %u",
             "FillTokenParamFragInfo", record.numFrags, record.fragLength, record.holeLength);
  TraceFrags("Backend Token", record);
}

}  // namespace

trelgateway::VcdDataReadRequest ObjectReadRequest(const StripeletTokenParam::Frag& frag,
                                                  bool read_ahead) {
  trelgateway::VcdDataReadRequest request;
  request.set_vcdread(false);
  request.set_secondflag(true);
  request.set_objecttoken(frag.token);
  request.set_objecttokenexpirytime(frag.tokenExpiryTime);
  request.set_objectoffset(static_cast<uint32_t>(frag.offset));
  request.set_objectlength(frag.length);
  request.set_readahead(read_ahead);
  return request;
}

uint32_t TokenUid(Inode& inode) { return inode.client().credentials().CallerUid(); }

int64_t timeval_diff_100us(const timeval& start, const timeval& end) {
  int64_t seconds = end.tv_sec - start.tv_sec;
  int64_t micros = end.tv_usec - start.tv_usec;
  if (micros < 0) {
    const int64_t borrowed = (-micros + 999999) / 1000000;
    seconds -= borrowed;
    micros += borrowed * 1000000;
  }
  return seconds * 10000 + micros / 100;
}

namespace {

timeval ClockNow() {
  const int64_t us = std::chrono::duration_cast<Micros>(Clock::Now().time_since_epoch()).count();
  return {static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

}  // namespace

std::optional<timeval> ProfileStart() {
  if (!TraceEnabled(Module::ProfileRpc, TraceLevel::kDebug)) return std::nullopt;
  return ClockNow();
}

int64_t ProfileElapsed100us(const timeval& start) { return timeval_diff_100us(start, ClockNow()); }

namespace {

void FillHole(StripeletTokenParam& record, uint32_t len) {
  record.numFrags = 0;
  record.totalLength = len;
  VORN_DEBUG(Client, "%s: Full Hole tokenParam->numFrags %d tokenParam->totalLength %d",
             "FillTokenParamFragInfo", 0, len);
}

// Data that never left the chunk is read from the chunk itself.
void FillChunkFragment(StripeletTokenParam& record, const Fid& chunk, uint32_t cluster_idx,
                       uint32_t off, uint32_t len) {
  record.frags[0] = {
      .fid = chunk, .offset = off + uint64_t{cluster_idx} * kTierClusterSize, .length = len};
  record.frags[1] = {};
  record.numFrags = 1;
  record.totalLength = record.fragLength = len;
  VORN_DEBUG(Client, "%s: Non-Offloaded Backend Token numFrags %u", "FillTokenParamFragInfo", 1);
}

// Cuts an offloaded cluster's fragments to its stored range: the first one from where the range
// starts, the last one where it ends. What the fragments do not reach is a hole after the data.
void CutFragments(StripeletTokenParam& record, const StoredRange& stored) {
  record.totalLength = stored.length;
  uint64_t skip = stored.offset;
  size_t start = 0;
  while (start < record.numFrags && skip >= record.frags[start].length) {
    skip -= record.frags[start].length;
    ++start;
  }
  if (start == record.numFrags) {
    record.numFrags = 0;
    record.holeLength = stored.length;
    VORN_DEBUG(Client, "%s: Full Hole Backend Token numFrags %u", "FillTokenParamFragInfo", 0);
    return;
  }
  record.frags[start].offset += skip;
  record.frags[start].length -= static_cast<uint32_t>(skip);
  uint32_t needed = stored.length;
  size_t last = start;
  for (size_t i = start; i < record.numFrags && needed > 0; ++i) {
    record.frags[i].length = std::min(record.frags[i].length, needed);
    needed -= record.frags[i].length;
    record.fragLength += record.frags[i].length;
    last = i;
  }
  record.holeLength = needed;
  VORN_DEBUG(Client, "%s: startFrag %d endFrag %d tokenParam->numFrags %d",
             "FillTokenParamFragInfo", static_cast<int>(start), static_cast<int>(last),
             static_cast<int>(last - start + 1));
  KeepFragments(record, start, last);
}

}  // namespace

Status FillTokenParamFragInfo(StripeletTokenParam& record, const Fid& chunk, uint32_t cluster_idx,
                              uint32_t off, uint32_t len) {
  TraceFrags("Original Token", record);
  record.clusterIdx = cluster_idx;
  record.offInCluster = off;
  record.lenInCluster = len;
  VORN_ASSIGN(const StoredRange stored, TieredGetClusterParam(record, off, len));
  VORN_DEBUG(Client, "%s:%llu.%llu.%llu clusterIdx %d bkClusterOff %u bkClusterLen %u",
             "FillTokenParamFragInfo", chunk, cluster_idx, stored.offset, stored.length);
  VORN_DEBUG(Client, "%s: compressed %d merged %d offloaded %d holeLength %u",
             "FillTokenParamFragInfo", record.compressed, record.merged, record.isOffloaded,
             record.holeLength);
  record.bkClusterOff = stored.offset;
  if (record.holeLength != 0) {
    FillHole(record, len);
  } else if (!record.isOffloaded) {
    FillChunkFragment(record, chunk, cluster_idx, off, len);
  } else if (record.numFrags == 0 || record.numFrags > StripeletTokenParam::kMaxFrags) {
    VORN_ERROR(Client,
               "FillTokenParamFragInfo: purged cluster %u of %llu.%llu.%llu has %d fragments",
               cluster_idx, chunk, record.numFrags);
    return Status(EIO);
  } else {
    CutFragments(record, stored);
  }
  return Status::Ok();
}

namespace {

constexpr const char* kMergeName = "TieredTokenMerge";

// Whether two records may travel together at all.
bool RecordsMayMerge(const StripeletTokenParam& prev, const StripeletTokenParam& record) {
  if (prev.holeLength != 0 || record.holeLength != 0) {
    VORN_DEBUG(Client, "%s: Skipped Merge prevToken->holeLength %u token->holeLength %u",
               kMergeName, prev.holeLength, record.holeLength);
    return false;
  }
  if (prev.isOffloaded != record.isOffloaded) {
    VORN_DEBUG(Client, "%s: Skipped Merge prevToken->isOffloaded %d token->isOffloaded %d",
               kMergeName, prev.isOffloaded, record.isOffloaded);
    return false;
  }
  if (prev.isOffloaded && prev.tokenExpiryTime != record.tokenExpiryTime) {
    VORN_DEBUG(Client,
               "%s: Skipped Merge prevToken->tokenExpiryTime %llu token->tokenExpiryTime %llu",
               kMergeName, prev.tokenExpiryTime, record.tokenExpiryTime);
    return false;
  }
  return prev.numFrags != 0 && record.numFrags != 0;
}

// Whether an offloaded fragment is read under the same grant as the one before it: the same VCD
// when access is per VCD, else the same token.
bool SameGrant(const StripeletTokenParam& prev, const StripeletTokenParam& record,
               const StripeletTokenParam::Frag& before, const StripeletTokenParam::Frag& frag) {
  if (before.tokenExpiryTime != frag.tokenExpiryTime) {
    VORN_DEBUG(Client,
               "%s: Skipped Merge prevFrag->tokenExpiryTime %llu frag->tokenExpiryTime %llu",
               kMergeName, before.tokenExpiryTime, frag.tokenExpiryTime);
    return false;
  }
  if (record.perVcdToken) {
    const ClusterDesc::VcdId& a = prev.cluster.lvcdid;
    const ClusterDesc::VcdId& b = record.cluster.lvcdid;
    if (a.SameVcd(b)) return true;
    VORN_DEBUG(Client, "%s: Skipped Merge prevVcdid %llu.%llu fragVcdid %llu.%llu does not match",
               kMergeName, a.cycle, a.sequence, b.cycle, b.sequence);
    return false;
  }
  if (before.token == frag.token) return true;  // Whole tokens: their tails may agree by chance.
  VORN_DEBUG(Client, "%s: Skipped Merge prevFrag->token frag->token does not match", kMergeName);
  return false;
}

}  // namespace

void TieredTokenMerge(StripeletTokenParam& prev, StripeletTokenParam& record) {
  if (!RecordsMayMerge(prev, record)) return;
  StripeletTokenParam::Frag& before = prev.frags[prev.numFrags > 1 ? 1 : 0];
  const StripeletTokenParam::Frag& frag = record.frags[0];
  VORN_DEBUG(Client, "%s: prevFrag fid %llu.%llu.%llu offset %llu length %u", kMergeName,
             before.fid, before.offset, before.length);
  VORN_DEBUG(Client, "%s: frag fid %llu.%llu.%llu offset %llu length %u", kMergeName, frag.fid,
             frag.offset, frag.length);
  if (before.fid != frag.fid) return;
  if (record.isOffloaded && !SameGrant(prev, record, before, frag)) return;
  if (before.offset + before.length != frag.offset) return;
  if (prev.ownLastLength == 0) prev.ownLastLength = before.length;
  before.length += frag.length;
  VORN_DEBUG(Client, "%s: Merged new fid %llu.%llu.%llu offset %llu length %u", kMergeName,
             before.fid, before.offset, before.length);
  record.merged = true;
}

Result<TokenSummary> FetchTieredTokens(Inode& inode, const Fid& chunk, uint32_t uid,
                                       uint32_t chunk_idx, uint64_t offset, uint32_t length,
                                       std::span<StripeletTokenParam> records) {
  const std::optional<timeval> started = ProfileStart();
  VORN_DEBUG(Client,
             ">FetchTieredTokens uid %u FID %llu.%llu.%llu reqOff %llu reqLen %u numToken %d", uid,
             chunk, offset, length, static_cast<int>(records.size()));
  TokenSummary summary;
  uint32_t done = 0;
  size_t base = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto cluster_idx = static_cast<uint32_t>(offset / kTierClusterSize + i);
    const auto off = static_cast<uint32_t>((offset + done) % kTierClusterSize);
    const uint32_t left = length - done;
    const uint32_t len = off + left <= kTierClusterSize ? left : kTierClusterSize - off;
    VORN_DEBUG(Client,
               "%s: Token %d FID %llu.%llu.%llu clusterIdx %u reqOffInCluster %u clstLenToRead %u",
               "FetchTieredTokens", static_cast<int>(i), chunk, cluster_idx, off, len);
    Result<StripeletTokenParam> token =
        TieredGetToken(inode, chunk, uid, chunk_idx, cluster_idx, off, len);
    if (!token.ok()) {
      VORN_DEBUG(Client,
                 "%s: TieredGetToken failed for fid %llu.%llu.%llu cluster offset %llu err %d",
                 "FetchTieredTokens", chunk, uint64_t{off}, token.code());
      return token.status();
    }
    records[i] = *std::move(token);
    summary.compressed |= records[i].compressed;
    summary.wireSecurityEnabled |= records[i].wireSecurityEnabled;
    if (i > 0) {
      TieredTokenMerge(records[base], records[i]);
      if (!records[i].merged) base = i;
    }
    done += len;
  }
  if (started) {
    VORN_DEBUG(ProfileRpc, "<FetchTieredTokens took %ld 100us FID %llu.%llu.%llu off %llu len %u",
               ProfileElapsed100us(*started), chunk, offset, length);
  }
  return summary;
}

void TieredTokenInvalidate(Inode& inode, const Fid& chunk, uint32_t uid, uint32_t chunk_idx,
                           uint64_t offset, int num_tokens) {
  VORN_DEBUG(Client, "%s: reqOff %llu reqLength %u numToken %d", "TieredTokenInvalidate", offset,
             0u, num_tokens);
  StripeletTokenCache& cache = inode.Attached<StripeletTokenCache>();
  for (int i = 0; i < num_tokens; ++i) {
    const auto cluster_idx = static_cast<uint32_t>(offset / kTierClusterSize + i);
    VORN_DEBUG(Client, "%s: Token %d chunkIdx %u clusterIdx %u uid %u", "TieredTokenInvalidate", i,
               chunk_idx, cluster_idx, uid);
    cache.InvalidateStripeletToken(chunk, chunk_idx, cluster_idx, uid);
  }
}

}  // namespace vorn::fs
