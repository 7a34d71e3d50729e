// Whether a file's data is still on the file servers, chunk by chunk.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/error_text.h"
#include "base/format.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "file/io/chunk_location.h"
#include "file/tier/gateway/gateway_request.h"
#include "file/tier/owned_blocks.h"
#include "file/tier/tier_outcomes.h"
#include "file/tier/tier_paths.h"
#include "proto/fileserver.pb.h"
#include "proto/trelgateway.pb.h"

namespace vorn::fs {
namespace {

constexpr uint64_t kFirstStep = 65536;

// Asks the gateway whether it still holds any VCD of the blocks.
Result<bool> AnyVcdPresent(VorClient& client, const Fid& fid, uint64_t volume_id,
                           const std::vector<OwnedBlocks>& blocks) {
  trelgateway::IsVcdPresentRequest request;
  request.set_volid(volume_id);
  if (Status added = client.credentials().AddCredentials(request.mutable_creds()); !added.ok()) {
    VORN_ERROR(Client, "CompletelyOffloaded: In setting creds %d", added.code());
    return added;
  }
  for (const OwnedBlocks& run : blocks) {
    for (const LocalVcdidMsg& id : run.lvcdids()) *request.add_lvcdids() = id;
  }
  trelgateway::IsVcdPresentResponse reply;
  const Status sent = SendReqToTRELGw(client, fid, trelgateway::IsVcdPresentProc, request, &reply);
  if (!sent.ok()) {
    if (reply.has_status() && reply.status() == sent.code()) {
      VORN_ERROR(Client, "Error in response of IsVcdPresentProc for vol %ld err %d", volume_id,
                 sent.code());
    } else {
      VORN_ERROR(Client, "Error in sending request to gateway for volid %ld err(%d)", volume_id,
                 sent.code());
    }
    return sent;
  }
  // Without an answer for each VCD nothing can be said of those left out.
  if (reply.present_size() < request.lvcdids_size()) {
    VORN_ERROR(Client, "IsVcdPresentProc for vol %ld answered %d of %d VCDs", volume_id,
               reply.present_size(), request.lvcdids_size());
    return Status(EIO);
  }
  for (const bool present : reply.present()) {
    if (present) return true;
  }
  return false;
}

struct ChunkState {
  bool offloaded = false;
  bool tiered = false;
};

Status ScanOwnedBlocks(VorClient& client, const Fid& fid, uint64_t offset, bool for_offload,
                       std::vector<OwnedBlocks>* blocks, OwnedBlockPage* page) {
  const Status got = GetOwnedBlockOffsets(client, fid, offset, for_offload, blocks, page);
  if (!got.ok()) {
    VORN_ERROR(
        Client,
        "CompletelyOffloaded: GetOwnedBlockOffsets failed with err %d for fid %llu.%llu.%llu",
        got.code(), fid);
  }
  return got;
}

// On a mirror volume a chunk whose blocks have all left the file server may still have VCDs at
// the gateway, page by page of the scan.
Result<bool> AnyVcdOfChunkPresent(VorClient& client, const Fid& fid, OwnedBlockPage* page) {
  Result<uint64_t> volume = client.cid_cache().containers().GetVolIdForCid(fid.cid);
  if (!volume.ok()) {
    VORN_ERROR(Client, "Error in Getting volId for cid %u err %d", fid.cid, volume.code());
    return volume.status();
  }
  std::vector<OwnedBlocks> blocks;
  uint64_t offset = 0;
  for (bool more = true; more;) {
    blocks.clear();
    VORN_TRY(ScanOwnedBlocks(client, fid, offset, false, &blocks, page));
    if (blocks.empty()) return false;
    VORN_ASSIGN(const bool present, AnyVcdPresent(client, fid, *volume, blocks));
    if (present) return true;
    const uint64_t next = blocks.back().offset() + blocks.back().length();
    if (next <= offset) return Status(EIO);  // A page that does not move on.
    offset = next;
    more = page->has_more;
  }
  return false;
}

// The scans carry the caller's credentials, as such.
Result<ChunkState> completelyOffloaded(VorClient& client, const Fid& fid, bool is_mirror,
                                       const CredentialsMsg& creds) {
  ChunkState state;
  std::vector<OwnedBlocks> blocks;
  OwnedBlockPage page = {.tiered = &state.tiered, .creds = &creds};
  VORN_TRY(ScanOwnedBlocks(client, fid, 0, true, &blocks, &page));
  state.offloaded = blocks.empty();
  if (!blocks.empty() || !is_mirror) return state;
  VORN_ASSIGN(const bool present, AnyVcdOfChunkPresent(client, fid, &page));
  state.offloaded = !present;
  return state;
}

// The length of the walk's step at `offset`: the first 64 KiB on their own, then up to the end of
// each chunk. A small or unchunked file is one step.
uint64_t StepExtent(uint64_t size, uint64_t chunk_size, uint64_t offset) {
  if (size <= kFirstStep || chunk_size == 0) return size - offset;
  return offset < kFirstStep ? kFirstStep - offset : chunk_size - offset % chunk_size;
}

// One status query: every outcome is also a line on the caller's output.
class StatusWalk {
 public:
  StatusWalk(VorClient& client, std::string_view path, const TierOpOptions& options)
      : client_(client), path_(path), options_(options) {}

  TierOutcome TierStatus();

 private:
  TierOutcome Say(TierCode code, std::string message) {
    PrintLine(options_.out, message);
    return {.code = code, .message = std::move(message)};
  }
  std::optional<TierOutcome> OpenFile();
  TierOutcome Walk(int64_t num_chunks);
  std::optional<TierOutcome> CheckChunk(const Fid& fid);

  VorClient& client_;
  const std::string path_;
  const TierOpOptions& options_;
  CredentialsMsg creds_;
  InodeRef inode_;
  bool mirror_ = false;
  bool all_offloaded_ = true;
};

TierOutcome StatusWalk::TierStatus() {
  if (Status added = client_.credentials().AddCredentials(&creds_); !added.ok()) {
    VORN_ERROR(Client, "TierStatus, AddCredentials failed with err: %d", added.code());
    return {.code = TierCode::kFailed};
  }
  if (std::optional<TierOutcome> early = OpenFile()) return *early;
  Result<bool> mirror = client_.cid_cache().containers().IsMirror(inode_->fid().cid);
  if (!mirror.ok()) return Say(TierCode::kFailed, "Unable to get volume properties");
  mirror_ = *mirror;
  if (options_.verbose) std::fprintf(options_.out, "\tFID\tHas Local Data\n");
  const int64_t num_chunks = inode_->NumChunks(0, inode_->fileSize(), true);
  if (num_chunks <= 0) return Say(TierCode::kNoLocalData, "File does not have local data.");
  return Walk(num_chunks);
}

// A regular file with some bytes, or the outcome that it is not.
std::optional<TierOutcome> StatusWalk::OpenFile() {
  Result<InodeRef> opened = OpenTierPath(client_, path_);
  if (!opened.ok()) {
    return Say(TierCode::kFailed, StrFormat("TierStatus failed, %s", ErrorText(opened.status())));
  }
  inode_ = *std::move(opened);
  if (inode_->attributes().type != FTRegular) {
    return Say(TierCode::kInvalidFile, "Tiered status can be determined only for regular files.");
  }
  if (inode_->fileSize() == 0) return Say(TierCode::kFileEmpty, "File empty.");
  return std::nullopt;
}

// Without verbose the first chunk with local data ends the walk; with it every chunk is shown and
// the verdict comes at the end.
TierOutcome StatusWalk::Walk(int64_t num_chunks) {
  const uint64_t size = inode_->fileSize();
  const uint64_t chunk_size = inode_->attributes().chunkSize;
  uint64_t offset = 0;
  for (int64_t c = 0; c < num_chunks && offset < size; ++c) {
    const uint64_t remaining = size - offset;
    const uint64_t extent = StepExtent(size, chunk_size, offset);
    const uint64_t fidlen = std::min(extent, remaining);
    VORN_DEBUG(Client,
               "TierStatus: File %s, chunk %lld offset %llu, reqOff %llu, fidlen %llu, toWrite "
               "%llu, chunkSize %llu, chunkRemaining %llu\n",
               path_, c, offset, offset, fidlen, remaining, chunk_size, extent);
    const Result<ChunkLocation> chunk = GetFidMap(*inode_, offset, /*primary_for_zero=*/true);
    if (!chunk.ok()) {
      VORN_ERROR(Client, "TierStatus failed for file %s, could not get fidmap", path_);
      return Say(TierCode::kFailed, StrFormat("TierStatus failed for file %s", path_));
    }
    if (chunk->fid.cid == 0) {
      VORN_DEBUG(Client, "TierStatus: skipping FID for offset %d, fid : %llu.%llu.%llu", offset,
                 chunk->fid);
    } else if (std::optional<TierOutcome> verdict = CheckChunk(chunk->fid)) {
      return *verdict;
    }
    offset += fidlen;
  }
  return all_offloaded_ ? Say(TierCode::kNoLocalData, "File does not have local data.")
                        : Say(TierCode::kHasLocalData, "File has local data.");
}

// A chunk's line, or the outcome that ends the walk with it.
std::optional<TierOutcome> StatusWalk::CheckChunk(const Fid& fid) {
  Result<ChunkState> state = completelyOffloaded(client_, fid, mirror_, creds_);
  if (!state.ok()) {
    return Say(TierCode::kFailed, StrFormat("Error determining status (%d)", state.code()));
  }
  if (!state->tiered) return Say(TierCode::kNotTiered, "File is not on a tiered volume.");
  if (options_.verbose) {
    std::fprintf(options_.out, "%u.%u.%u\t\t%s\n", fid.cid, fid.cinum, fid.uniq,
                 state->offloaded ? "No" : "Yes");
    all_offloaded_ &= state->offloaded;
  } else if (!state->offloaded) {
    return Say(TierCode::kHasLocalData, "File has local data.");
  }
  return std::nullopt;
}

}  // namespace

TierOutcome TierStatusOp(VorClient& client, std::string_view path, const TierOpOptions& options) {
  TierOutcome outcome = StatusWalk(client, path, options).TierStatus();
  if (outcome.code == TierCode::kFailed) {
    PrintLine(options.err, StrFormat("Unable to determine status. %s.",
                                     outcome.message.empty() ? "Success" : outcome.message));
  }
  return outcome;
}

}  // namespace vorn::fs
