/*
 * Walks the advised range piece by piece and sends one request for each piece that is not a hole.
 * AdviseFile fills in credentials, type and token once, then finds the id for each piece, sets id,
 * offset and length, and passes the same request to SendOnce. SendOnce waits for the reply but
 * merely traces a failure, so one server that cannot be reached does not stop the walk. A failed
 * id lookup does stop it.
 */
#include "file/io/file_advice.h"

#include <algorithm>
#include <string>

#include "base/clock.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "client/client_stats.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/inode/inode.h"
#include "file/io/chunk_piece.h"
#include "file/io/fidmap.h"
#include "proto/fileserver.pb.h"
#include "rpc/rpc_thr.h"

namespace vorn::fs {
namespace {

// A length of 0, or a start at or past the end, gives the file size; in the second case the loop
// in AdviseFile does not run. Taking the minimum before adding keeps a huge length from
// overflowing: offset 100 and length 50 in a file of 120 bytes give 100 + 20 = 120.
uint64_t EndOf(const FileAdvice& advice, uint64_t file_size) {
  if (advice.length == 0 || advice.offset >= file_size) return file_size;
  return advice.offset + std::min(advice.length, file_size - advice.offset);
}

// Advice is not worth a second try.
void SendOnce(VorClient& client, const AdviseFileRequest& request, const std::string& name) {
  const Result<ServerBinding> server = client.cid_cache().GetBinding(request.fid().cid());
  if (!server.ok()) {
    VORN_DEBUG(Client, "AdviseFile: Failed for file %s, no server found for cid %llu", name,
               request.fid().cid());
    return;
  }
  AdviseFileResponse reply;
  const int64_t started_ms = Clock::NowMs();
  ClientStatsRpcStart(kFileServerProgram, AdviseFileProc);
  const Status sent =
      RpcThr::SendRequest(server->binding, kFileServerProgram, AdviseFileProc, &request, &reply);
  ClientStatsRpcEnd(kFileServerProgram, AdviseFileProc);
  VORN_DEBUG(
      ProfileRpc,
      "Profile: CltRpcDone: server %s name %s took %ld msec for Proc AdviseFile error %d FID "
      "%llu.%llu.%llu off %lld len %lld",
      PeerName{server->binding}, name, Clock::NowMs() - started_ms, sent.code(), request.fid(),
      request.offset(), request.length());
  // A transport error comes first; the status inside the reply counts only once the exchange
  // itself has worked.
  if (const Status status = sent.ok() ? Status(reply.status()) : sent; !status.ok()) {
    VORN_DEBUG(
        Client,
        "AdviseFile: Failed for file %s, error %s(%lld), fid %llu.%llu.%llu off %lld len %lld",
        name, status, request.fid(), request.offset(), request.length());
  }
}

}  // namespace

Status AdviseFile(Inode& inode, const FileAdvice& advice) {
  if (!AdviseFileType_IsValid(advice.type)) return Status(EINVAL);
  VorClient& client = inode.client();
  AdviseFileRequest request;
  VORN_TRY(client.credentials().AddCredentials(request.mutable_creds()));
  request.set_type(advice.type);
  if (advice.token) {
    request.mutable_token()->assign(*advice.token);
    request.set_tokenexpirytime(advice.token_expiry);
  }

  const std::string name = inode.name();
  const FileLayout layout = inode.layout();
  const uint64_t end = EndOf(advice, layout.fileSize);
  // Declared outside the loop because the loop's step adds the length of the piece just handled,
  // also after the `continue` for a hole.
  ChunkPiece piece;
  for (uint64_t offset = advice.offset; offset < end; offset += piece.length) {
    piece = FirstChunkPiece(offset, end - offset, advice.whole_file_id ? 0 : layout.chunkSize,
                            /*cut_at_primary=*/true);
    // The file's own id needs no lookup, so with whole_file_id the map is left alone.
    const Result<ChunkFid> chunk =
        advice.whole_file_id ? ChunkFid{inode.fid()}
                             : client.Attached<Fidmap>().GetFidForOffset(inode, offset, false);
    if (!chunk.ok()) {
      VORN_DEBUG(Client, "AdviseFile: GetFidmap failed for file %s at off %lld len %lld error %lld",
                 name, offset, end - offset, chunk.code());
      // Only the call-back form tells its caller that the advice was cut short.
      return InCallbackForm() ? chunk.status() : Status::Ok();
    }
    if (chunk->is_hole()) continue;
    VORN_DEBUG(Client,
               "AdviseFile: file %s off %lld len %lld req sent for fid %llu.%llu.%llu off %lld len "
               "%lld",
               name, offset, end - offset, chunk->fid, piece.chunk_offset, piece.length);
    chunk->fid.CopyTo(request.mutable_fid());
    request.set_offset(piece.chunk_offset);
    request.set_length(piece.length);
    SendOnce(client, request, name);
  }
  return Status::Ok();
}

}  // namespace vorn::fs
