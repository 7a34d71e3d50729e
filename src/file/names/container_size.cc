/*
 * Asks a server for a container's block count and returns it in bytes.
 */
#include "file/names/container_size.h"

#include "base/trace.h"
#include "client/vor_client.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {

Result<uint64_t> GetNameContainerSize(VorClient& client, const Fid& fid) {
  constexpr uint64_t kBlockBytes = 8192;
  VORN_DEBUG(Client, ">GetNameContainerSize: fid %llu.%llu.%llu", fid);
  ContainerStatRequest request;
  request.set_cid(fid.cid);
  ContainerStatResponse reply;
  // A failed call returns here, so the reply is read only after a success.
  VORN_TRY(client.Call(ContainerStatProc, fid, request, &reply,
                       {.label = "ContainerStatProc",
                        .line = VORN_REQUEST_LINE("ContainerStatProc cid:%llu", fid.cid)}));
  // For example, 3 blocks give 24576 bytes.
  return reply.numblocks() * kBlockBytes;
}

}  // namespace vorn::fs
