// Whether a file's data is still on the file servers, chunk by chunk.

#include <cstdio>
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

Result<ChunkState> completelyOffloaded(VorClient& client, const Fid& fid, bool is_mirror) {
  ChunkState state;
  std::vector<OwnedBlocks> blocks;
  OwnedBlockPage page = {.tiered = &state.tiered};
  if (Status got = GetOwnedBlockOffsets(client, fid, 0, true, &blocks, &page); !got.ok()) {
    VORN_ERROR(
        Client,
        "CompletelyOffloaded: GetOwnedBlockOffsets failed with err %d for fid %llu.%llu.%llu",
        got.code(), fid);
    return got;
  }
  state.offloaded = blocks.empty();
  if (!blocks.empty() || !is_mirror) return state;

  Result<uint64_t> volume = client.cid_cache().containers().GetVolIdForCid(fid.cid);
  if (!volume.ok()) {
    VORN_ERROR(Client, "Error in Getting volId for cid %u err %d", fid.cid, volume.code());
    return volume.status();
  }
  uint64_t offset = 0;
  for (bool more = true; more;) {
    blocks.clear();
    if (Status got = GetOwnedBlockOffsets(client, fid, offset, false, &blocks, &page); !got.ok()) {
      VORN_ERROR(
          Client,
          "CompletelyOffloaded: GetOwnedBlockOffsets failed with err %d for fid %llu.%llu.%llu",
          got.code(), fid);
      return got;
    }
    if (blocks.empty()) return state;
    VORN_ASSIGN(const bool present, AnyVcdPresent(client, fid, *volume, blocks));
    if (present) {
      state.offloaded = false;
      return state;
    }
    const uint64_t next = blocks.back().offset() + blocks.back().length();
    if (next <= offset) return Status(EIO);  // A page that does not move on.
    offset = next;
    more = page.has_more;
  }
  return state;
}

class StatusReport {
 public:
  explicit StatusReport(const TierOpOptions& options) : options_(options) {}

  TierOutcome Say(TierCode code, std::string message) {
    PrintLine(options_.out, message);
    return {.code = code, .message = std::move(message)};
  }

 private:
  const TierOpOptions& options_;
};

TierOutcome TierStatus(VorClient& client, std::string_view path, const TierOpOptions& options) {
  StatusReport report(options);
  CredentialsMsg creds;
  if (Status added = client.credentials().AddCredentials(&creds); !added.ok()) {
    VORN_ERROR(Client, "TierStatus, AddCredentials failed with err: %d", added.code());
    return {.code = TierCode::kFailed};
  }
  Result<InodeRef> opened = OpenTierPath(client, path);
  if (!opened.ok()) {
    return report.Say(TierCode::kFailed,
                      StrFormat("TierStatus failed, %s", ErrorText(opened.status())));
  }
  Inode& inode = **opened;
  const VorClntFileAttr attr = inode.attributes();
  if (attr.type != FTRegular) {
    return report.Say(TierCode::kInvalidFile,
                      "Tiered status can be determined only for regular files.");
  }
  const uint64_t size = inode.fileSize();
  if (size == 0) return report.Say(TierCode::kFileEmpty, "File empty.");
  Result<bool> mirror = client.cid_cache().containers().IsMirror(inode.fid().cid);
  if (!mirror.ok()) return report.Say(TierCode::kFailed, "Unable to get volume properties");
  if (options.verbose) std::fprintf(options.out, "\tFID\tHas Local Data\n");

  const int64_t num_chunks = inode.NumChunks(0, size, false);
  if (num_chunks <= 0) return report.Say(TierCode::kNoLocalData, "File does not have local data.");
  const uint64_t chunk_size = attr.chunkSize;
  bool all_offloaded = true;
  uint64_t offset = 0;
  for (int64_t c = 0; c < num_chunks && offset < size; ++c) {
    const uint64_t remaining = size - offset;
    uint64_t extent = remaining;
    if (size > kFirstStep && chunk_size != 0) {
      extent = offset < kFirstStep ? kFirstStep - offset : chunk_size - offset % chunk_size;
    }
    const uint64_t fidlen = std::min(extent, remaining);
    VORN_DEBUG(Client,
               "TierStatus: File %s, chunk %lld offset %llu, reqOff %llu, fidlen %llu, toWrite "
               "%llu, chunkSize %llu, chunkRemaining %llu\n",
               std::string(path), c, offset, offset, fidlen, remaining, chunk_size, extent);

    const Result<ChunkLocation> chunk = GetFidMap(inode, offset, /*primary_for_zero=*/true);
    if (!chunk.ok()) {
      VORN_ERROR(Client, "TierStatus failed for file %s, could not get fidmap", std::string(path));
      return report.Say(TierCode::kFailed,
                        StrFormat("TierStatus failed for file %s", std::string(path)));
    }
    const Fid fid = chunk->fid;
    if (fid.cid == 0) {
      VORN_DEBUG(Client, "TierStatus: skipping FID for offset %d, fid : %llu.%llu.%llu", offset,
                 fid);
    } else {
      Result<ChunkState> state = completelyOffloaded(client, fid, *mirror);
      if (!state.ok()) {
        return report.Say(TierCode::kFailed,
                          StrFormat("Error determining status (%d)", state.code()));
      }
      if (!state->tiered)
        return report.Say(TierCode::kNotTiered, "File is not on a tiered volume.");
      if (options.verbose) {
        std::fprintf(options.out, "%u.%u.%u\t\t%s\n", fid.cid, fid.cinum, fid.uniq,
                     state->offloaded ? "No" : "Yes");
        all_offloaded &= state->offloaded;
      } else if (!state->offloaded) {
        return report.Say(TierCode::kHasLocalData, "File has local data.");
      }
    }
    offset += fidlen;
  }
  return all_offloaded ? report.Say(TierCode::kNoLocalData, "File does not have local data.")
                       : report.Say(TierCode::kHasLocalData, "File has local data.");
}

}  // namespace

TierOutcome TierStatusOp(VorClient& client, std::string_view path, const TierOpOptions& options) {
  TierOutcome outcome = TierStatus(client, path, options);
  if (outcome.code == TierCode::kFailed) {
    PrintLine(options.err, StrFormat("Unable to determine status. %s.",
                                     outcome.message.empty() ? "Success" : outcome.message));
  }
  return outcome;
}

}  // namespace vorn::fs
