/*
 * Sends the requests that make a file's data durable, chunk by chunk. The confirming sync flushes
 * the inode's buffers, sends a bare request for each further chunk that is not a hole, and ends
 * with the request for the chunk at index 0, which alone carries the caller's options. The first
 * failure stops this sequence, so the confirmation goes out only when the steps before it have
 * succeeded. The plain sync walks from index 0 with another request and leaves the buffers alone.
 * Fids come from the client's Fidmap by index.
 */
#include "file/io/sync.h"

#include <functional>

#include "base/error_text.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/inode_tab.h"
#include "file/io/fidmap.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

// Visits the chunks from index `first` on that are not holes, until a visit or a lookup fails.
Status ForEachChunk(Inode& inode, uint64_t first, const std::function<Status(const Fid&)>& visit) {
  // The loop has no bound of its own: the lookup's ENOENT marks the end of the file and counts as
  // success. Other lookup errors go back to the caller.
  for (uint64_t index = first;; ++index) {
    const Result<Fid> chunk = GetIdxFid(inode, index);
    if (chunk.status() == ENOENT) return Status::Ok();
    VORN_TRY(chunk);
    // A hole is passed over and does not end the walk. If the chunks lie in containers 5, 0 and 7,
    // the first and the third are visited.
    if (chunk->cid != 0) VORN_TRY(visit(*chunk));
  }
}

// Used for further chunks and for the confirming one. The fid is both the target of the call and a
// field of the request, so it is filled in here and the callers set only the rest.
Status SendSyncAndConfirm(VorClient& client, const Fid& fid, SyncFileAndConfirmRequest& request,
                          SyncFileAndConfirmResponse* reply) {
  fid.CopyTo(request.mutable_fid());
  return client.Call(SyncFileAndConfirmProc, fid, request, reply,
                     {.label = "SyncFileAndConfirmProc",
                      .line = VORN_REQUEST_LINE("SyncFileAndConfirmProc fid %llu.%llu.%llu", fid),
                      .is_update = true});
}

// The request holds nothing but the fid, and the reply is dropped: options and attributes belong
// to the confirming request.
Status SyncFurtherChunk(VorClient& client, const Fid& chunk) {
  SyncFileAndConfirmRequest request;
  SyncFileAndConfirmResponse reply;
  const Status result = SendSyncAndConfirm(client, chunk, request, &reply);
  if (!result.ok()) {
    VORN_ERROR(Client, "SyncFileAndConfirmProc, failed for fid %llu.%llu.%llu, error %d(%s)", chunk,
               result.code(), ErrorText(result.code()));
  }
  return result;
}

// A hole at index 0 is turned into ENOENT, so the sync fails here and no request is addressed to
// container 0.
Result<Fid> ConfirmingFid(Inode& inode) {
  Result<Fid> fid = GetIdxFid(inode, 0);
  if (fid.ok() && fid->cid == 0) fid = Status(ENOENT);
  if (!fid.ok()) {
    VORN_ERROR(Client,
               "SyncFileAndConfirmProc, failed for primary fid %llu.%llu.%llu, error %d(%s)",
               inode.fid(), fid.code(), ErrorText(fid.code()));
  }
  return fid;
}

// Copies only the options that were given, so the server can tell an absent field from a set one.
// The verify flag is the exception and is set either way.
SyncFileAndConfirmRequest ConfirmingRequest(const ConfirmOptions& options) {
  SyncFileAndConfirmRequest request;
  request.set_verify(options.syncFlag);
  if (options.attr != nullptr) request.set_needattr(true);
  if (options.verifyParent) options.verifyParent->CopyTo(request.mutable_verifyparent());
  if (options.verifyBlocks != 0) request.set_verifyblocks(options.verifyBlocks);
  if (options.sattr != nullptr) *request.mutable_sattr() = *options.sattr;
  // The presence of the range counts, not its values: a range from 0 to 0 is still sent.
  if (options.range) {
    request.set_minoff(options.range->minOff);
    request.set_maxoff(options.range->maxOff);
  }
  return request;
}

Status SyncChunk(VorClient& client, const Fid& chunk) {
  SyncFileRequest request;
  chunk.CopyTo(request.mutable_node());
  request.set_flag2(false);
  request.set_flag3(false);

  SyncFileResponse reply;
  const Status result =
      client.Call(SyncFileProc, chunk, request, &reply,
                  {.label = "SyncFileProc",
                   .line = VORN_REQUEST_LINE("SyncFileProc fid %llu.%llu.%llu", chunk),
                   .is_update = true});
  if (!result.ok()) VORN_ERROR(Client, "SyncFileProc, failed for file, error %s(%lld)", result);
  return result;
}

}  // namespace

Status SyncFileAndConfirm(Inode& inode, const ConfirmOptions& options) {
  VorClient& client = inode.client();
  VORN_TRY(inode.FlushBuffers());
  // Index 0 is left out of this walk because its request must come last. With a chunk size of 0 no
  // further chunks are looked up at all.
  if (inode.layout().chunkSize != 0) {
    VORN_TRY(
        ForEachChunk(inode, 1, [&](const Fid& chunk) { return SyncFurtherChunk(client, chunk); }));
  }
  // Looked up after the flush, since buffered writes may be what gives the file its first chunk.
  VORN_ASSIGN(const Fid fid, ConfirmingFid(inode));
  return SyncFileAndConfirm(client, fid, options);
}

Status SyncFileAndConfirm(VorClient& client, const Fid& fid, const ConfirmOptions& options) {
  SyncFileAndConfirmRequest request = ConfirmingRequest(options);
  SyncFileAndConfirmResponse reply;
  const Status result = SendSyncAndConfirm(client, fid, request, &reply);
  if (!result.ok()) {
    VORN_ERROR(Client, "SyncFileAndConfirmProc, failed for file, error %s(%lld)", result);
    return result;
  }

  // The server is asked for attributes only if the caller wants them. If the reply has none, the
  // caller's message and the inode table stay as they were and the result is still Ok, so a caller
  // must not take success as proof that the attributes were filled in.
  if (options.attr != nullptr && reply.has_postopattr()) {
    *options.attr = reply.postopattr();
    client.Attached<InodeTab>().Update(fid, reply.postopattr());
  }
  return Status::Ok();
}

// Stops at the first chunk that fails; the chunks before it have been synced by then and the later
// ones get no request.
Status SyncFile(Inode& inode) {
  return ForEachChunk(inode, 0, [&](const Fid& chunk) { return SyncChunk(inode.client(), chunk); });
}

Status DeleteDangling(VorClient& client, const Fid& fid, uint64_t min_snap_id) {
  DeleteDanglingRequest request;
  fid.CopyTo(request.mutable_childfid());
  request.set_ftype(FTRegular);
  request.set_flag3(false);
  request.set_minsnapid(min_snap_id);

  DeleteDanglingResponse reply;
  const Status result =
      client.Call(DeleteDanglingProc, fid, request, &reply,
                  {.label = "DeleteDanglingProc",
                   .line = VORN_REQUEST_LINE("DeleteDangling Proc fid %llu.%llu.%llu", fid),
                   .is_update = true});
  if (result.ok()) {
    VORN_DEBUG(Client, "DeleteDangling: Success");
  } else {
    VORN_ERROR(Client, "DeleteDangling failed for file, error %s(%lld)", result);
  }
  return result;
}

Result<Fid> GetIdxFid(Inode& inode, uint64_t index) {
  return inode.client().Attached<Fidmap>().GetFidForIndex(inode, index);
}

}  // namespace vorn::fs
