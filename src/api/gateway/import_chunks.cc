// Import of chunks: files that the gateway wrote apart become the chunks of one file, on that
// file's queue.

#include <cerrno>
#include <utility>
#include <vector>

#include "api/gateway/gateway_call.h"
#include "api/gateway/open_file_handle.h"
#include "base/trace.h"
#include "client/credentials.h"
#include "client/vor_client.h"
#include "client/yfs_comms.h"
#include "dispatch/engine.h"
#include "file/inode/attributes.h"
#include "file/io/fidmap.h"
#include "proto/fileserver.pb.h"
#include "proto/security.pb.h"
#include "vorn/file_attr.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

struct ImportPlan {
  ClientHandle client;
  InodePlus::Pass pass;  // Keeps the file from closing meanwhile.
  Fid pfid;
  std::vector<Fid> fids;  // By chunk index.
  uint64_t chunkSize = 0;
};

// The file takes the chunk size, and its times become the server's present.
Status SetPrimaryChunkSize(Attributes& attributes, const ImportPlan& plan) {
  const VorClntFileAttr change = {.mask = kSetChunkSize | kSetMtimeNow | kSetCtimeNow,
                                  .chunkSize = plan.chunkSize};
  VorClntFileAttr got;
  if (const Status set = attributes.SetAttr(plan.pfid, change, {.out = &got}); !set.ok()) {
    VORN_ERROR(Client, "ImportFileChunks: SetAttr Failed for %llu.%llu.%llu chunkSize %llu",
               plan.pfid, plan.chunkSize);
    return set;
  }
  if (got.chunkSize != plan.chunkSize) {
    VORN_ERROR(Client,
               "ImportFileChunks: ChunkSize mismatch for %llu.%llu.%llu chunkSize %u  attr "
               "chunkSize %u",
               plan.pfid, plan.chunkSize, got.chunkSize);
    return Status(EPERM);
  }
  return Status::Ok();
}

Status SetLastChunkSize(Attributes& attributes, const ImportPlan& plan) {
  const Fid& last = plan.fids.back();
  const VorClntFileAttr change = {.mask = kSetChunkSize, .chunkSize = plan.chunkSize};
  VorClntFileAttr got;
  if (const Status set = attributes.SetAttr(last, change, {.out = &got}); !set.ok()) {
    VORN_ERROR(Client,
               "ImportFileChunks: SetChunkSize Failed for last fid %llu.%llu.%llu chunkSize %llu "
               "primaryFid %llu.%llu.%llu",
               last, plan.chunkSize, plan.pfid);
    return set;
  }
  return Status::Ok();
}

// One at a time, from the last chunk down to chunk 0.
Status ImportEach(VorClient& client, const ImportPlan& plan) {
  AllocateFidRequest request;
  if (const Status made = client.credentials().AddCredentials(request.mutable_creds());
      !made.ok()) {
    VORN_ERROR(Client, "ImportFileChunks: AddCreds error %s(%lld)", made);
    return made;
  }
  plan.pfid.CopyTo(request.mutable_primaryfid());
  const int nfids = static_cast<int>(plan.fids.size());
  for (int index = nfids - 1; index >= 0; --index) {
    const Fid& chunk = plan.fids[index];
    request.set_chunkidx(index);
    chunk.CopyTo(request.mutable_chunkfid());
    request.set_allocflag8(true);
    VORN_DEBUG(Client,
               "Send ImportFileProc: for pfid %llu.%llu.%llu chunkFid %llu.%llu.%llu chunkIdx %d",
               plan.pfid, chunk, index);
    AllocateFidResponse reply;
    const Status imported = client.Call(ImportFileChunkProc, plan.pfid, request, &reply,
                                        {.label = "ImportFileChunkProc", .is_update = true});
    if (!imported.ok()) {
      VORN_ERROR(Client,
                 "ImportFileProc: Failed for pfid %llu.%llu.%llu chunkFid %llu.%llu.%llu chunkIdx "
                 "%d numFids %d chunkSize %llu",
                 plan.pfid, chunk, index, nfids, plan.chunkSize);
      return imported;
    }
  }
  return Status::Ok();
}

Status Import(const ImportPlan& plan) {
  VorClient& client = *plan.client;
  Attributes& attributes = client.Attached<Attributes>();
  VORN_TRY(SetPrimaryChunkSize(attributes, plan));
  VORN_TRY(SetLastChunkSize(attributes, plan));
  const Status imported = ImportEach(client, plan);
  // Whatever was imported, the map of the file's chunks has changed.
  client.Attached<Fidmap>().ClearAllEntriesForFid(plan.pfid);
  VORN_TRY(imported);
  VORN_DEBUG(Client, "ImportFileChunks: Success for %llu.%llu.%llu numFids %d chunkSize %llu",
             plan.pfid, plan.fids.size(), plan.chunkSize);
  return Status::Ok();
}

}  // namespace

int ImportFileChunks(uint64_t file, Fid* fids, int nfids, uint64_t chunkSize, GatewayDone cb,
                     void* arg) {
  // There is no last chunk to take the chunk size.
  if (file == 0 || fids == nullptr || nfids < 1) {
    cb(arg, EINVAL);
    return 0;
  }
  InodePlus& open = GatewayFile::From(file)->file();
  Result<InodePlus::Pass> pass = open.Admit();
  if (!pass.ok()) {
    cb(arg, pass.code());
    return 0;
  }
  ImportPlan plan{.client = ClientHandle(open.client()),
                  .pass = *std::move(pass),
                  .pfid = open.fid(),
                  .fids = std::vector<Fid>(fids, fids + nfids),
                  .chunkSize = chunkSize};
  const CpuQid queue = YfsComms::GetYfsCpuQid(plan.pfid);
  StartOperation(
      {.pool = "ImportFileChunk", .queue = queue, .callback_arg = arg},
      [plan = std::move(plan)] { return Import(plan); },
      [cb, arg](Status status) { cb(arg, status.code()); });
  return 0;
}

}  // namespace vorn::fs
