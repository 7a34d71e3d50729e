/*
 * Gives file id lookup and allocation a call-back form. Each entry makes an AsyncCall and starts a
 * body that does the waiting work through the Fidmap or the request functions, then copies the
 * answer into the caller's messages. The bodies hold the raw output pointers, so that memory has
 * to last until the call-back. An id that is already known ends the call without a body.
 */
#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "file/inode/inode_ref.h"
#include "file/io/fidmap.h"
#include "proto/common.pb.h"
#include "vorn/async/chunks.h"

namespace vorn::fs {
namespace {

Fidmap& FidmapOf(const InodePin& inode) { return inode->client().Attached<Fidmap>(); }

Status Deliver(const Result<Fid>& result, FidMsg* fid) {
  if (result.ok()) result->CopyTo(fid);
  return result.status();
}

}  // namespace

void async::GetFidForOffset(Inode* inode, uint64_t offset, bool is_update, FidMsg* fid,
                            SecondaryFid* sfid, bool* hole, const CredentialsMsg* creds,
                            AsyncCallback cb, void* arg) {
  const AsyncCall call = {&inode->client(), creds, cb, arg};
  // Cleared before the lookup, so that an id already known, which skips the body, leaves it false.
  if (hole != nullptr) *hole = false;
  if (const std::optional<Fid> known = Fidmap::KnownFid(*inode, offset, sfid)) {
    return call.Finish(Deliver(*known, fid));
  }

  call.Start("getfidforoff", inode->fid(), [=, pin = InodePin(*inode)]() -> Status {
    VORN_ASSIGN(const ChunkFid found, FidmapOf(pin).GetFidForOffset(*pin, offset, is_update, sfid));
    // Beyond the map there is no id to hand over: `fid` keeps what it held, and `hole` tells the
    // caller why.
    if (!found.beyond_map) found.fid.CopyTo(fid);
    if (hole != nullptr) *hole = found.beyond_map;
    return Status::Ok();
  });
}

void async::GetFidForIndex(Inode* inode, uint64_t index, FidMsg* fid, AsyncCallback cb, void* arg) {
  const AsyncCall call = {&inode->client(), nullptr, cb, arg};
  call.Start("getfidforoff", inode->fid(), [=, pin = InodePin(*inode)] {
    return Deliver(FidmapOf(pin).GetFidForIndex(*pin, index), fid);
  });
}

void async::FetchFidsForChunks(Inode* inode, const FidMsg* primary, uint64_t first_chunk, int count,
                               FidMsg* fids, bool* eof, uint64_t* mask, const CredentialsMsg* creds,
                               AsyncCallback cb, void* arg) {
  const AsyncCall call = {&inode->client(), creds, cb, arg};
  // A negative count turns into a huge one, -1 into 4294967295, so the one comparison below
  // refuses it too.
  const auto chunks = static_cast<uint32_t>(count);
  if (chunks > Fidmap::kChunksPerGroup) return call.Finish(Status(EINVAL));

  // Copied now, so `primary` need not outlive this call.
  const Fid file = primary != nullptr ? Fid::From(*primary) : inode->fid();
  call.Start("FetchFidsForChunks", file, [=, pin = InodePin(*inode)]() -> Status {
    VORN_ASSIGN(const ChunkRun run, fs::FetchFidsForChunks(*pin, first_chunk, chunks, file));
    for (size_t slot = 0; slot < run.fids.size(); ++slot) {
      // Bits are added to those the caller's mask already holds: three ids set bits 0 to 2, which
      // adds 7.
      run.fids[slot].CopyTo(&fids[slot]);
      *mask |= uint64_t{1} << slot;
    }
    // Left as the caller set it if the server did not say.
    if (eof != nullptr && run.eof) *eof = *run.eof;
    return Status::Ok();
  });
}

void async::AllocateFid(Inode* inode, uint64_t chunk, FidMsg* fid, const CredentialsMsg* creds,
                        AsyncCallback cb, void* arg) {
  const AsyncCall call = {&inode->client(), creds, cb, arg};
  call.Start("AllocateFid", inode->fid(),
             [=, pin = InodePin(*inode)] { return Deliver(fs::AllocateFid(*pin, chunk), fid); });
}

}  // namespace vorn::fs
