// Sending a write buffer.

#include "base/trace.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/inode/async_call.h"
#include "file/io/fidmap.h"
#include "file/io/write/write_buffer.h"
#include "file/io/write/write_request.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {

Status VorClntWriteBuffer::FlushWriteBuffer(Status write_error) {
  const ScopedIdentity as_writer(writer_);
  Status result = write_error;
  if (result.ok() && Settings().use_async_data_procs) {
    // Urgent, because the operations that hold the engine's places may be waiting for this one.
    result = RunOperation({.pool = "vcWrite", .queue = QueueOf(inode_->fid()), .urgent = true},
                          [this] { return SendToCurrentChunk(); });
  } else if (result.ok()) {
    result = SendToCurrentChunk();
  }

  if (result.ok()) {
    TraceFlush("done");
  } else {
    VORN_ERROR(Client,
               "FlushWrite failed: File %s, error: %s(%lld), pfid %llu.%llu.%llu, off %lld, fid "
               "%llu.%llu.%llu",
               inode_->name(), result, inode_->fid(), startPos_, fid_);
  }
  payload_.Reset(freePages_);
  return result;
}

// A chunk may have been truncated away since the buffer was made. Then it is allocated anew, once.
Status VorClntWriteBuffer::SendToCurrentChunk() {
  Status result = Send();
  const bool retriedOnEstale = result == ESTALE;
  if (retriedOnEstale) {
    Fidmap& fidmap = inode_->client().Attached<Fidmap>();
    fidmap.ClearEntryForOffset(*inode_, startPos_);
    VORN_ASSIGN(const ChunkFid chunk,
                fidmap.GetFidForOffset(*inode_, startPos_, /*is_update=*/true));
    fid_ = chunk.fid;
    result = Send();
  }

  if (!result.ok() && InCallbackForm()) {
    VORN_ERROR(Client, "%s %d err %d retriedOnEstale %d", "DoWriteRPCDone", __LINE__, result.code(),
               retriedOnEstale);
  }
  return result;
}

Status VorClntWriteBuffer::Send() {
  TraceFlush("begin");
  WriteFileRequest request;
  fid_.CopyTo(request.mutable_fid());
  request.set_count(length_);
  request.set_offset(chunk_offset_);
  *request.mutable_creds() = *creds_;
  payload_.Describe(&request);

  const WriteOutcome outcome =
      DoWriteRPC(*inode_, request,
                 {.iovs = payload_.iovs(), .shared = payload_.shared(), .file_offset = startPos_});
  freePages_ = freePages_ && outcome.localWriteSettled;
  return outcome.status;
}

void VorClntWriteBuffer::TraceFlush(const char* stage) const {
  VORN_DEBUG(Client,
             "FlushWrite %s: File: %s, %lld, len: %lld, fid: %llu.%llu.%llu, off: %lld, wirelen: "
             "%lld, niov %lld",
             stage, inode_->name(), startPos_, length_, fid_, chunk_offset_, payload_.wirelen(),
             payload_.iovs().size());
}

}  // namespace vorn::fs
