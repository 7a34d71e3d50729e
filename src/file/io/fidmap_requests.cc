// The requests by which chunks get and tell their file ids.

#include <algorithm>

#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/inode/attributes.h"
#include "file/io/fidmap.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {

// Read anew for each allocation, so a change takes effect with the next AllocateFid.
bool confEvenlySpreadData = false;

namespace {

// A failure is logged only in the call-back form but returned in both, and the callers then leave
// before a request is sent.
Status AddCredentials(VorClient& client, CredentialsMsg* creds, const char* operation) {
  const Status status = client.credentials().AddCredentials(creds);
  if (!status.ok() && InCallbackForm()) {
    VORN_ERROR(Client, "%s AddCreds Error %d", operation, status.code());
  }
  return status;
}

// Turns the reply into a run in which position stands for the chunk: the id in slot n belongs to
// chunk chunkidx + n. With a chunkidx of 8, slot 2 is chunk 10.
ChunkRun ReadChunkRun(std::string_view name, const GetFidMapRequest& request,
                      const GetFidMapResponse& reply) {
  ChunkRun run;
  // Without the field `run.eof` stays empty, which keeps "not told" apart from "not at the end".
  if (reply.has_eof()) {
    run.eof = reply.eof();
    VORN_DEBUG(Client, "GetFidMap: File %s, eof: %lld", name, reply.eof());
  }
  VORN_DEBUG(Client, "GetFidMap: File %s, numfids %lld", name, reply.fid_size());

  for (const FidMsg& fid : reply.fid()) {
    const size_t slot = run.fids.size();
    // Surplus ids are dropped: if 4 were asked for and 6 came, the run ends at 4. The call-back
    // form copies the run slot by slot into the caller's array, so its length must stay within the
    // count asked for.
    if (slot == request.nchunks()) break;
    run.fids.push_back(Fid::From(fid));
    VORN_DEBUG(Client, "GetFidMap: %lld FETCHFID: %llu.%llu.%llu for chunk %lld", slot,
               run.fids.back(), request.chunkidx() + slot);
  }
  return run;
}

}  // namespace

Result<ChunkRun> FetchFidsForChunks(Inode& inode, uint64_t first_chunk, uint32_t count,
                                    std::optional<Fid> primary) {
  // The inode still supplies the client and the name for the trace when the caller names another
  // primary id.
  return FetchFidsForChunks(inode.client(), primary.value_or(inode.fid()), first_chunk, count,
                            inode.name());
}

Result<ChunkRun> FetchFidsForChunks(VorClient& client, const Fid& file, uint64_t first_chunk,
                                    uint32_t count, std::string_view name) {
  GetFidMapRequest request;
  file.CopyTo(request.mutable_primaryfid());
  request.set_chunkidx(first_chunk);
  request.set_nchunks(count);
  VORN_TRY(AddCredentials(client, request.mutable_creds(), "FetchFidsForChunks"));

  GetFidMapResponse reply;
  const Status status =
      client.Call(GetFidMapProc, file, request, &reply,
                  {.label = "GetFidMapProc",
                   .line = VORN_REQUEST_LINE(
                       "GetFidMapProc PrimaryFid %llu.%llu.%llu chkIdx %lu nchunks %d name %s",
                       file, first_chunk, count, name)});
  if (!status.ok()) {
    if (InCallbackForm()) {
      VORN_ERROR(Client, "Getfidmap failed for file %s, rpc error %s(%lld)", name, status);
    } else {
      VORN_ERROR(Client, "Getfidmap failed for file %s, rpc error %s(%lld) for fid %llu.%llu.%llu",
                 name, status, file);
    }
    return status;
  }

  ChunkRun run = ReadChunkRun(name, request, reply);
  // Stored before the run is handed back, so the cache has these entries by the time a caller uses
  // the ids.
  for (const SnapMapEntry& entry : reply.snapmapentry()) {
    VORN_DEBUG(Client, "FetchFidsForChunks()::AddSnapMapEntry()");
    client.cid_cache().snapshots().AddSnapMapEntry(entry.snapcid(), entry.rwcid());
  }
  return run;
}

Result<Fid> AllocateFid(Inode& inode, uint64_t chunk) {
  VorClient& client = inode.client();
  const Fid& file = inode.fid();
  VORN_DEBUG(Client, ">AllocateFid: File %s, primaryFid %llu.%llu.%llu, cIdx %llu", inode.name(),
             file, chunk);
  AllocateFidRequest request;
  file.CopyTo(request.mutable_primaryfid());
  request.set_chunkidx(chunk);
  // The setting says to skip the check while the field asks for it, hence the negation.
  request.set_checkaccess(!client.Attached<Attributes>().skipOwnerAccessCheck());
  request.set_iptype(client.cid_cache().context().getIPType());
  request.set_evenlyspreaddata(confEvenlySpreadData);
  request.set_allocflag8(true);
  VORN_TRY(AddCredentials(client, request.mutable_creds(), "AllocateFid"));

  AllocateFidResponse reply;
  Status status = client.Call(
      AllocateFidProc, file, request, &reply,
      {.label = "AllocateFidProc",
       .line = VORN_REQUEST_LINE("AllocateFidProc primaryFid %llu.%llu.%llu chunkidx %lu name %s",
                                 file, chunk, inode.name()),
       .is_update = true});
  const Fid fid = Fid::From(reply.fid());
  // An id in container 0 counts as no id, so it becomes ENOENT and does not reach the caller as a
  // success. Testing the status first keeps the error of a failed call from being replaced.
  if (status.ok() && fid.cid == 0) status = Status(ENOENT);
  if (!status.ok()) {
    VORN_ERROR(Client, "AllocateFid failed, File %s, error %s(%lld), primaryFid %lld.%lld.%lld",
               inode.name(), status, file);
    return status;
  }

  VORN_DEBUG(Client, "AllocateFid File %s, resp.fid() %llu.%llu.%llu", inode.name(), fid);
  // What the reply tells about the container is filed under the new id's container, which need not
  // be that of the file.
  if (reply.has_cinfo()) {
    client.cid_cache().containers().AddContainerInfo(fid.cid, reply.cinfo(),
                                                     {.caller = "AllocateFid"});
  }
  return fid;
}

}  // namespace vorn::fs
