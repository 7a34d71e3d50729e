// A file's chunks: their map, their allocation, and syncs, holes and advice.

#include <algorithm>

#include "proto/fileserver.pb.h"
#include "standin/fileserver/attributes.h"
#include "standin/fileserver/procedures/procedures.h"

namespace vorn::standin::fileserver {
namespace {

// A request for more is refused with EINVAL, not cut down to this number.
constexpr uint32_t kMaxChunksPerReply = 65536;

// Up to the last chunk that the size reaches or that a writer has asked for.
uint64_t ChunkCount(const FileState& state) {
  // The size is tested first because size - 1 would wrap around for an empty file. An empty index,
  // as for a file of size 0, adds nothing to the count.
  const ChunkIndex last =
      state.attr.size() == 0 ? ChunkIndex() : state.ChunkAt(state.attr.size() - 1);
  const uint64_t allocated = state.chunks.empty() ? 0 : state.chunks.rbegin()->first + 1;
  // Both ends matter: if the size reaches chunk 2 and a writer has allocated chunk 4, the count is
  // max(3, 5) = 5.
  return std::max(last ? *last + 1 : 0, allocated);
}

// Must run after the file ids are in the reply, as it reads them from there. The set makes each
// container appear once, however many chunks share it; containers without an entry are passed
// over.
void AddSnapMap(const Context& context, fs::GetFidMapResponse* reply) {
  std::set<uint32_t> cids;
  for (const fs::FidMsg& fid : reply->fid()) cids.insert(fid.cid());
  for (const uint32_t cid : cids) {
    if (const auto entry = context.SnapMapEntryOf(cid)) *reply->add_snapmapentry() = *entry;
  }
}

Status GetFidMap(Context& context, const fs::GetFidMapRequest& request,
                 fs::GetFidMapResponse* reply) {
  VORN_ASSIGN(const FilePtr file, context.Find(request.primaryfid()));
  if (request.nchunks() > kMaxChunksPerReply) return Status(EINVAL);
  const File::Locked state = file->Lock();
  VORN_TRY(CheckRegular(state->attr));

  const uint64_t count = ChunkCount(*state);
  // Both ends are held to the count. With 5 chunks, a request for 10 from index 3 gives chunks 3
  // and 4 and eof; one from index 9 gives no ids, and eof as well.
  const uint64_t first = std::min<uint64_t>(request.chunkidx(), count);
  const uint64_t end = std::min(first + request.nchunks(), count);
  for (uint64_t index = first; index < end; ++index) {
    // A chunk that was never allocated still gets an entry, a default id, so that entry i of the
    // reply is always chunk first + i.
    const auto chunk = state->chunks.find(index);
    (chunk == state->chunks.end() ? Fid() : chunk->second).CopyTo(reply->add_fid());
  }
  reply->set_eof(end == count);
  AddSnapMap(context, reply);
  return Status::Ok();
}

Status AllocateFid(Context& context, const fs::AllocateFidRequest& request,
                   fs::AllocateFidResponse* reply) {
  VORN_ASSIGN(const FilePtr file, context.Find(request.primaryfid()));
  const File::Locked state = file->Lock();
  if (state->removed) return Status(ESTALE);
  VORN_TRY(CheckRegular(state->attr));
  VORN_TRY(CheckWritable(state->attr, context.who, request.checkaccess()));
  // The highest index allowed is that of the chunk with the last byte a file can have.
  if (ChunkIndex(request.chunkidx()) > state->ChunkAt(kMaxFileSize - 1)) return Status(EINVAL);

  const Fid chunk = context.store.AllocateChunk(file, *state, request.chunkidx());
  chunk.CopyTo(reply->mutable_fid());
  // A container that the catalog cannot describe does not fail the call; the field is cleared so
  // that no half-filled description goes out.
  if (!context.catalog.Describe(chunk.cid, reply->mutable_cinfo())) reply->clear_cinfo();
  return Status::Ok();
}

// What a file that is to become a chunk brings along.
struct Import {
  BlockMap blocks;
  uint64_t size = 0;
  std::map<uint64_t, Fid> chunks;
};

// Copies what the file holds under its own lock, which is released on return. The caller can then
// lock the target without holding both. Nothing is changed here, so a later refusal leaves the
// source as it was.
Result<Import> TakeImport(const FilePtr& chunk, uint64_t chunk_size) {
  const File::Locked state = chunk->Lock();
  if (state->removed) return Status(ESTALE);
  VORN_TRY(CheckRegular(state->attr));
  // Only a file that no directory names yet can give its data away.
  if (!state->dangling) return Status(EINVAL);
  // The chunk sizes must agree and the data must fit in one chunk, or it would spill into the
  // range of the next one.
  if (state->attr.chunksize() != chunk_size || state->attr.size() > chunk_size) {
    return Status(EINVAL);
  }
  return Import{.blocks = state->blocks, .size = state->attr.size(), .chunks = state->chunks};
}

// Chunk 0 of its own leaves the primary file id without data.
Status CheckImportInto(const FileState& state, uint64_t index) {
  if (state.removed) return Status(ESTALE);
  VORN_TRY(CheckRegular(state.attr));
  // An index that already has a chunk is refused, so an import never replaces data.
  if (state.attr.chunksize() == 0 || state.chunks.contains(index)) return Status(EINVAL);
  if (index == 0 && state.blocks.UsageOf({0, kPrimaryBytes}).pages != 0) return Status(EINVAL);
  if (ChunkIndex(index) > state.ChunkAt(kMaxFileSize - 1)) return Status(EINVAL);
  return Status::Ok();
}

Status ImportFileChunk(Context& context, const fs::AllocateFidRequest& request,
                       fs::AllocateFidResponse* reply) {
  VORN_ASSIGN(const FilePtr file, context.Find(request.primaryfid()));
  const FilePtr chunk = context.store.Get(Fid::From(request.chunkfid()));
  if (chunk == nullptr) return Status(ESTALE);
  // A file imported into itself would be marked as removed at the end.
  if (chunk == file) return Status(EINVAL);
  const uint64_t chunk_size = file->Lock()->attr.chunksize();
  VORN_ASSIGN(const Import import, TakeImport(chunk, chunk_size));

  {
    const File::Locked state = file->Lock();
    VORN_TRY(CheckImportInto(*state, request.chunkidx()));
    VORN_TRY(CheckWritable(state->attr, context.who, false));
    // The lock was dropped after the chunk size was first read, so it may have changed since; the
    // offsets below and the checks in TakeImport rest on the old value.
    if (state->attr.chunksize() != chunk_size) return Status(EINVAL);
    // Offsets in the source count from 0 and are moved to the chunk's place: with a chunk size of
    // 1048576 and index 3 the base is 3145728, and the page at 8192 goes to 3153920.
    const uint64_t base = request.chunkidx() * chunk_size;
    if (request.chunkidx() == 0) state->attr.set_datainprimaryfid(false);
    for (const auto& [offset, block] : import.blocks.pages()) {
      // Pages that start at or beyond the source's size are not carried over.
      if (offset < import.size) state->blocks.Write(base + offset, block);
    }
    context.store.AdoptChunk(file, *state, request.chunkidx(), *chunk, import.chunks);
    state->Grow(base + import.size);
    state->MarkModified();
  }
  {
    // From here on TakeImport refuses this file, so a later import cannot give the same data away
    // again.
    const File::Locked gone = chunk->Lock();
    gone->removed = true;
    gone->dangling = false;
  }
  chunk->fid.CopyTo(reply->mutable_fid());
  if (!context.catalog.Describe(chunk->fid.cid, reply->mutable_cinfo())) reply->clear_cinfo();
  return Status::Ok();
}

// Clients never sync chunk 0 by its own id, and add up the blocks that the replies report.
void Sync(FileState& state, ChunkIndex chunk, fs::AttrMsg* attr) {
  state.unsynced.erase(chunk);
  state.Describe(chunk, attr);
  if (chunk) return;
  state.unsynced.erase(ChunkIndex(0));
  // Replaces the usage that Describe gave by that of everything from offset 0 to the end of chunk
  // 0, so the blocks of chunk 0 enter the client's sum through the primary id.
  SetUsage(state.blocks.UsageOf({0, state.RangeOf(0).end}), attr);
}

Status SyncFile(Context& context, const fs::SyncFileRequest& request, fs::SyncFileResponse* reply) {
  VORN_ASSIGN(const Part part, context.FindPart(request.node()));
  VORN_ASSIGN(const File::Locked state, part.Lock());
  Sync(*state, part.chunk, reply->mutable_postopattr());
  return Status::Ok();
}

Status SyncFileAndConfirm(Context& context, const fs::SyncFileAndConfirmRequest& request,
                          fs::SyncFileAndConfirmResponse* reply) {
  VORN_ASSIGN(const Part part, context.FindPart(request.fid()));
  VORN_ASSIGN(const File::Locked state, part.Lock());
  fs::AttrMsg attr;
  // The sync comes first and stands even if the attribute change after it is refused.
  Sync(*state, part.chunk, &attr);
  if (request.has_sattr()) {
    if (context.IsReadOnly(part.fid)) return Status(EROFS);
    VORN_TRY(ChangeAttributes(context.store, *state, request.sattr(), context.who, true));
    // After a change the reply describes the whole file, in place of the part that was synced.
    state->Describe(&attr);
  }
  if (request.needattr()) *reply->mutable_postopattr() = attr;
  return Status::Ok();
}

// The size stays, and so do the chunks.
Status PunchHole(Context& context, const fs::PunchHoleRequest& request,
                 fs::PunchHoleResponse* reply) {
  VORN_ASSIGN(const FilePtr file, context.Find(request.fid()));
  const File::Locked state = file->Lock();
  VORN_TRY(CheckRegular(state->attr));
  VORN_TRY(CheckAccess(state->attr, context.who, kMayWrite));
  if (std::max(request.start(), request.length()) > kMaxFileSize) return Status(EINVAL);
  // The range is given by its ends, not by a length: start 8192 and length 16384 clear from 8192
  // up to 24576.
  state->blocks.Clear({request.start(), request.start() + request.length()});
  state->MarkModified();
  state->Describe(reply->mutable_attr());
  return Status::Ok();
}

// All data is in memory, so advice has nothing to change.
Status Advise(Context& context, const fs::AdviseFileRequest& request, fs::AdviseFileResponse*) {
  VORN_ASSIGN(const Part part, context.FindPart(request.fid()));
  VORN_ASSIGN(const File::Locked state, part.Lock());
  // The advice is still refused to a caller who may not read the file.
  return CheckAccess(state->attr, context.who, kMayRead);
}

}  // namespace

void AddChunkProcedures(Procedures& procedures) {
  procedures.Add(fs::GetFidMapProc, Kind::kQuery, GetFidMap);
  procedures.Add(fs::AllocateFidProc, Kind::kUpdate, AllocateFid);
  procedures.Add(fs::ImportFileChunkProc, Kind::kUpdate, ImportFileChunk);
  procedures.Add(fs::SyncFileProc, Kind::kAtMaster, SyncFile);
  procedures.Add(fs::SyncFileAndConfirmProc, Kind::kAtMaster, SyncFileAndConfirm);
  procedures.Add(fs::PunchHoleProc, Kind::kUpdate, PunchHole);
  procedures.Add(fs::AdviseFileProc, Kind::kQuery, Advise);
}

}  // namespace vorn::standin::fileserver
