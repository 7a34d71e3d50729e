// Filling a write buffer. Sending it is in write_buffer_flush.cc.

#include "file/io/write/write_buffer.h"

#include <algorithm>
#include <utility>

#include "base/trace.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "proto/security.pb.h"

namespace vorn::fs {
namespace {

// From this many vectors on, one more cluster might need more than the 64 of a request.
constexpr size_t kSendIovLimit = 49;

// Compared with the bytes taken from the writer, before any compression.
constexpr size_t kMaxRequestLength = 512 * 1024;

// Gathering small writes needs aggregation, and makes no sense if unaligned ends are to be flushed
// as they come.
bool IsPrebufEnabled() {
  return Settings().params.aggregateWrites && !Settings().params.flushUnaligned;
}

// Never crosses a cluster boundary. With clusters of 64 KiB, 100 KiB at chunk offset 60 KiB are
// added as 4, 64 and 32 KiB.
size_t GetClusterLenToAdd(const ChunkPiece& rest) {
  return std::min(rest.length, ClusterSize - rest.chunk_offset % ClusterSize);
}

bool FlushBecause(const char* reason) {
  VORN_DEBUG(Client, "%s", reason);
  return true;
}

}  // namespace

// The credentials are collected now, while the writer is running, because a flusher thread may
// send the buffer later. If that fails, no buffer exists and the run is untouched.
Result<std::unique_ptr<VorClntWriteBuffer>> VorClntWriteBuffer::CreateNewBuffer(
    Inode& inode, const WriteRun& run) {
  auto creds = std::make_unique<CredentialsMsg>();
  const Status added = inode.client().credentials().AddCredentials(creds.get());
  if (!added.ok()) {
    VORN_ERROR(Client,
               "CreateNewBuffer: table: %s, failed to add credentials, rc %lld for fid "
               "%llu.%llu.%llu",
               inode.name(), added.code(), run.fid);
    return added;
  }
  VORN_DEBUG(Client, "CreateNewBuffer: table: %s, added credentials for user %lld", inode.name(),
             creds->uid());
  return std::unique_ptr<VorClntWriteBuffer>(new VorClntWriteBuffer(inode, run, std::move(creds)));
}

VorClntWriteBuffer::VorClntWriteBuffer(Inode& inode, const WriteRun& run,
                                       std::unique_ptr<CredentialsMsg> creds)
    : inode_(inode),
      creds_(std::move(creds)),
      uid_(run.uid),
      fid_(run.fid),
      startPos_(run.rest.offset),
      chunk_offset_(run.rest.chunk_offset),
      payload_(run.codec) {}

VorClntWriteBuffer::~VorClntWriteBuffer() = default;

// Tells whether the run's next cluster has to go into another buffer. It changes nothing, so it
// can be asked before a buffer is filled and again between clusters.
bool VorClntWriteBuffer::FlushRequired(const WriteRun& run) const {
  const size_t next = GetClusterLenToAdd(run.rest);
  VORN_DEBUG(Client,
             "*>WBUF FlushRequired: File %s, offsetInPrimary %lld len %lld fid %llu.%llu.%llu off "
             "%lld",
             inode_->name(), run.rest.offset, next, run.fid, run.rest.chunk_offset);

  const uint64_t end = chunk_offset_ + length_;
  // Bytes waiting in the prebuffer are not among the vectors yet, so they count as one more.
  const size_t iovs = payload_.iovs().size() + (payload_.prebuf_length() != 0 ? 1 : 0);

  if (run.fid != fid_) return FlushBecause("FlushRequired: fids don't match, flush");
  // Only an exact continuation fits. A buffer that starts at 8192 and holds 4096 bytes takes a run
  // at 12288; a gap and a rewrite of earlier bytes both need another buffer.
  if (run.rest.chunk_offset != end) return FlushBecause("FlushRequired: req not contigous, flush");
  if (run.uid != uid_) return FlushBecause("FlushRequired: another user, flush");
  // Without gathering, a partial last block cannot be completed by the next write, so the buffer
  // ends there.
  if (!IsPrebufEnabled() && end % BlockSize != 0) return true;
  if (payload_.full()) return FlushBecause("FlushRequired: wirelen > 64k");
  if (iovs >= kSendIovLimit) return FlushBecause("FlusherRequired: nsediov reached maximum");
  // Reaching the limit is allowed: 448 KiB and a cluster of 64 KiB make exactly 512 KiB, while 500
  // KiB and 64 KiB are too much.
  if (length_ + next > kMaxRequestLength) return FlushBecause("FlushRequired: larger write");
  return false;
}

// Takes as much of the run as fits, moves the run forward, and returns whether the buffer should
// now be sent.
bool VorClntWriteBuffer::Fill(WriteRun& run) {
  // Bytes that stay in place need no gathering: they travel where they lie.
  const bool gather = IsPrebufEnabled() && !run.flush_inline && !run.form.in_place;
  // The first cluster goes in without a test, so a new buffer always makes progress. For a buffer
  // that already holds data, the caller must have asked FlushRequired first.
  do {
    if (gather) {
      AddGathered(run, GetClusterLenToAdd(run.rest));
    } else {
      AddCluster(run, GetClusterLenToAdd(run.rest));
    }
  } while (run.rest.length > 0 && !FlushRequired(run));

  // What is left of the run did not fit, so this buffer is finished. Without aggregation it is
  // finished after every fill.
  if (run.rest.length > 0 || !Settings().params.aggregateWrites) return true;
  // A buffer that took the whole run stays open for more until it exceeds one cluster on the wire,
  // and longer while a partial tail sits in the prebuffer.
  return payload_.wirelen() > ClusterSize && payload_.prebuf_length() == 0;
}

// The unaligned ends go by way of the prebuffer, and so does a lone whole block.
void VorClntWriteBuffer::AddGathered(WriteRun& run, size_t length) {
  const size_t into_block = run.rest.chunk_offset % BlockSize;
  // The minimum covers a write that ends inside its first block. With 8 KiB blocks, 20 KiB at
  // offset 6 KiB split into a head of 2, whole blocks of 16 and a tail of 2 KiB.
  const size_t head = into_block == 0 ? 0 : std::min(length, BlockSize - into_block);
  const size_t rest = length - head;
  const size_t whole = rest > BlockSize ? rest - rest % BlockSize : 0;

  // These three steps must stay in this order, as each takes the next bytes of the run and moves
  // its position on.
  if (head > 0) CopyIntoPrebuf(run, head);
  if (whole > 0) AddCluster(run, whole);
  if (rest > whole) CopyIntoPrebuf(run, rest - whole);
}

void VorClntWriteBuffer::AddCluster(WriteRun& run, size_t length) {
  // A copy, because Advance changes the run's position while the last message still reports where
  // the cluster began.
  const ChunkPiece at = run.rest;
  VORN_DEBUG(Client,
             "*>WBUF Enter AddCluster: File %s, offsetInPrimary %lld len %lld fid %llu.%llu.%llu "
             "off %lld",
             inode_->name(), at.offset, length, fid_, at.chunk_offset);
  if (run.form.in_place) {
    VORN_DEBUG(Client,
               "AddCluster: Using the direct write pages for file %s fid %llu.%llu.%llu off %lld",
               inode_->name(), fid_, at.chunk_offset);
  }

  // The first cluster of a chunk is never compressed.
  BlockForm form = run.form;
  // Testing the start is enough, since the length passed in never reaches beyond the cluster it
  // starts in.
  form.compress = form.compress && at.chunk_offset >= ClusterSize;
  payload_.AddCluster(run.data, at.chunk_offset, length, form);
  Advance(run, length);

  VORN_DEBUG(Client,
             "*>WBUF Exit AddCluster: File %s, offsetInPrimary %lld len %lld fid %llu.%llu.%llu "
             "off %lld wirelen %lld, niov %lld",
             inode_->name(), at.offset, length, fid_, at.chunk_offset, payload_.wirelen(),
             payload_.iovs().size());
}

void VorClntWriteBuffer::CopyIntoPrebuf(WriteRun& run, size_t length) {
  payload_.CopyIntoPrebuf(run.data, run.rest.chunk_offset, length, run.form.incompressible);
  Advance(run, length);
}

// Moves the buffer's end and the run's start by the same amount, which is what lets FlushRequired
// compare the two. The data cursor is not touched here.
void VorClntWriteBuffer::Advance(WriteRun& run, size_t length) {
  length_ += static_cast<uint32_t>(length);
  run.rest.offset += length;
  run.rest.chunk_offset += length;
  run.rest.length -= length;
}

// Called before the buffer is listed for flushing; nothing may be added to it afterwards.
void VorClntWriteBuffer::Seal() {
  VORN_DEBUG(Client, "--- Enter %s --- %llu.%llu.%llu", "AddPrebufToCluster", fid_);
  payload_.Seal();
}

}  // namespace vorn::fs
