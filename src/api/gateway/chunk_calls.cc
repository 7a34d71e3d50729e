// The gateway's requests about a file's chunks: their file ids, and advice on a range.

#include <algorithm>
#include <vector>

#include "api/gateway/gateway_call.h"
#include "client/vor_client.h"
#include "client/yfs_comms.h"
#include "file/io/fidmap.h"
#include "proto/fileserver.pb.h"
#include "vorn/gateway.h"

namespace vorn::fs {

// Starts requests about one file, each handed to StartReported with the file's queue and the
// client's own user, and reports the outcome through `cb`. FetchFids looks up the ids of a run of
// chunks and writes them to the gateway's array; AdviseFid sends one piece of advice about a byte
// range. The file id is copied at once, but `out` and `flag` are written by the operation and must
// stay valid until the call-back.
void FetchFids(uint64_t fs, Fid* fid, uint64_t start, uint32_t count, Fid* out, bool* flag,
               GatewayDone cb, void* arg) {
  VorClient& client = *GatewayClient(fs);
  const Fid file = *fid;
  StartReported(client, GatewayUser::Own(), "FetchFids", YfsComms::GetYfsCpuQid(file), {cb, arg},
                [&client, file, start, count, out, flag]() -> Status {
                  VORN_ASSIGN(const ChunkRun run,
                              FetchFidsForChunks(client, file, start, count, file.ToString()));
                  // Default ids pad a short run, so all `count` entries of `out` are written: 4
                  // asked for and 2 found gives two ids and two empty ones.
                  std::vector<Fid> fids(count);
                  std::ranges::copy(run.fids, fids.begin());
                  std::ranges::copy(fids, out);
                  // `flag` keeps its old value when the answer says nothing about the end of the
                  // file.
                  if (flag != nullptr && run.eof) *flag = *run.eof;
                  return Status::Ok();
                });
}

void AdviseFid(uint64_t fs, const Fid* fid, uint64_t offset, uint64_t len, bool flag,
               GatewayDone cb, void* arg) {
  VorClient& client = *GatewayClient(fs);
  const Fid file = *fid;
  StartReported(client, GatewayUser::Own(), "AdviseFid", YfsComms::GetYfsCpuQid(file), {cb, arg},
                [&client, file, offset, len, flag]() {
                  AdviseFileRequest request;
                  file.CopyTo(request.mutable_fid());
                  request.set_type(flag ? ADVISE_FILE_WILLNEED : ADVISE_FILE_DONTNEED);
                  request.set_offset(offset);
                  request.set_length(len);
                  AdviseFileResponse reply;
                  return client.Call(AdviseFileProc, file, request, &reply,
                                     {.label = "AdviseFileProc"});
                });
}

}  // namespace vorn::fs
