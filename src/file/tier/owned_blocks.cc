/*
 * Fetches one page of a file's owned blocks from the file server and folds it into the caller's
 * list of runs. The request is built from the fid, offset and credentials, sent in a single call,
 * and the reply's blocks are appended one at a time. Errors return before the caller's list or
 * page is touched.
 */
#include "file/tier/owned_blocks.h"

#include "base/trace.h"
#include "client/vor_client.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

constexpr uint64_t kMaxRun = uint64_t{16} << 20;

void Append(const OwnedBlocks& block, std::vector<OwnedBlocks>* runs) {
  if (!runs->empty()) {
    OwnedBlocks& run = runs->back();
    // A block joins the last run only when it starts exactly where that run ends; a gap, an
    // overlap or a step backwards opens a new run. The sum is taken in 64 bits so that two large
    // lengths cannot wrap and slip under the limit.
    if (run.offset() + run.length() == block.offset() &&
        uint64_t{run.length()} + block.length() <= kMaxRun) {
      run.set_length(run.length() + block.length());
      run.mutable_lvcdids()->MergeFrom(block.lvcdids());
      run.mutable_blockinfo()->MergeFrom(block.blockinfo());
      run.mutable_ctype()->MergeFrom(block.ctype());
      run.mutable_flags6()->MergeFrom(block.flags6());
      return;
    }
  }
  // The limit governs merging only: a single block longer than kMaxRun is still kept whole.
  runs->push_back(block);
}

}  // namespace

Status GetOwnedBlockOffsets(VorClient& client, const Fid& fid, uint64_t offset, bool for_offload,
                            std::vector<OwnedBlocks>* blocks, OwnedBlockPage* page) {
  VORN_DEBUG(Client,
             "GetOwnedBlockOffsets, offloadFid: %llu.%llu.%llu, forOffload: %d, offset: %zu", fid,
             for_offload, offset);
  ScanFileClustersRequest request;
  fid.CopyTo(request.mutable_fid());
  request.set_offset(offset);
  request.set_foroffload(for_offload);
  request.set_flag6(!for_offload);
  request.set_flag7(true);
  request.set_flag10(page->creds != nullptr);
  if (page->creds != nullptr) {
    *request.mutable_creds() = *page->creds;
  } else if (Status added = client.credentials().AddCredentials(request.mutable_creds());
             !added.ok()) {
    VORN_ERROR(Client, "GetOwnedBlockOffsets, AddCredentials failed with err: %d", added.code());
    return added;
  }
  ScanFileClustersResponse reply;
  const Status status =
      client.Call(FileClusterScanProc, fid, request, &reply,
                  {.label = "FileClusterScanProc",
                   .line = VORN_REQUEST_LINE("FileClusterScanProc for fid %llu.%llu.%llu", fid)});
  if (!status.ok()) {
    VORN_ERROR(Client, "GetOwnedBlockOffsets failed with err %d for fid %llu.%llu.%llu",
               status.code(), fid);
    return status;
  }
  // The list may already hold runs from earlier pages, so the first block here can extend the last
  // run of the page before.
  for (const OwnedBlocks& block : reply.ownedblocks()) Append(block, blocks);
  page->has_more = reply.hasmore();
  if (page->tiered != nullptr) *page->tiered = reply.tieredvolume();
  // Without a primary fid in the reply, the caller's message keeps what it held.
  if (page->primary != nullptr && reply.has_primaryfid()) *page->primary = reply.primaryfid();
  VORN_DEBUG(Client,
             "GetOwnedBlockOffsets, offloadFid: %llu.%llu.%llu, forOffload: %d, offset: %zu, "
             "ownedblock count: %d, hasMore: %d",
             fid, for_offload, offset, reply.ownedblocks_size(), reply.hasmore());
  return Status::Ok();
}

}  // namespace vorn::fs
