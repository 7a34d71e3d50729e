/*
 * Performs one write exchange with a server and brings the inode up to date from the reply.
 * DoWriteRPC completes the request and lets WriteExchange run it. On success it announces the
 * changed range, merges the returned attributes and then sees to the modification time if the
 * server has not. A failure skips these steps and goes back to the caller in the outcome.
 */
#include "file/io/write/write_request.h"

#include <algorithm>

#include "base/clock.h"
#include "base/status_codes.h"
#include "base/trace.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/inode/attributes.h"
#include "file/inode/inode.h"
#include "file/io/write/deferred_times.h"
#include "file/io/write/write_exchange.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

// The reply may describe a chunk rather than the file, and may have been overtaken by another.
void UpdateAttrsFromWriteResp(Inode& inode, AttrMsg& postopattr) {
  // Type and size are dropped because those of a chunk would pass for the file's.
  postopattr.clear_type();
  postopattr.clear_size();
  inode.EditAttributes([&](VorClntFileAttr& attr) {
    const uint64_t mtime = attr.mtime;
    GetAttrFromMsg(postopattr, &attr);
    // The time does not go back here: with 200 kept and 150 in an overtaken reply, 200 stays.
    attr.mtime = std::max(attr.mtime, mtime);
  });
}

// The time is kept with the file's own id, so a chunk's server may be unable to set it.
bool MtimeIsLeftToUs(const Inode& inode, uint64_t file_offset, const WriteFileResponse& reply) {
  if (reply.mtimeupdated()) return false;
  const FileLayout layout = inode.layout();
  // In such a layout the first kPrimaryFidBytes lie under the file's own id, where the time is
  // kept too.
  if (layout.dataInPrimaryFid && file_offset < kPrimaryFidBytes) return false;
  return !InCallbackForm() || (!g_isPelk && layout.chunkSize != 0);
}

// The data is safe by now, so a failure is only logged.
void UpdateMtime(Inode& inode, const CredentialsMsg& creds) {
  // If the update is not accepted for later, the time is set now, which adds to the duration that
  // TraceIfSlow measures.
  if (inode.Attached<DeferredTimes>().EnqueueInodeDeferredOp(InodeDeferredOpType::kMtimeUpdate)) {
    VORN_DEBUG(Client, "DoWriteRPC egid: %llu %s", creds.gids().empty() ? -1 : creds.gids(0),
               inode.name());
  } else {
    inode.client().Attached<Attributes>().SetMtime(inode).IgnoreError();
  }
}

void TraceIfSlow(const Inode& inode, const WriteFileRequest& request, MonoTime start) {
  const int64_t threshold = slowOpsTraceThreshold;
  if (threshold <= 0) return;
  // Whole milliseconds, rounded down: with a threshold of 500, 499.9 ms stays silent and 500 ms is
  // logged.
  const int64_t millis = (Clock::Now() - start) / Millis(1);
  if (millis < threshold) return;
  VORN_ERROR(Client, "DoWriteRPC for file %s fillet %llu.%llu.%llu, took %ld  ms", inode.name(),
             request.fid(), millis);
}

}  // namespace

WriteOutcome DoWriteRPC(Inode& inode, WriteFileRequest& request, const WriteData& data) {
  VORN_DEBUG(Client, " -- Enter DoWriteRPC -- %s", inode.name());
  const MonoTime start = Clock::Now();
  request.set_bufferedwrite(true);
  request.set_checkowner(!inode.client().Attached<Attributes>().skipOwnerAccessCheck());

  WriteFileResponse reply;
  const WriteOutcome outcome = WriteExchange(inode, request, data).Run(&reply);

  if (outcome.status.ok()) {
    inode.NotifyStoredDataChanged(data.file_offset, request.count());
    if (reply.has_postopattr()) UpdateAttrsFromWriteResp(inode, *reply.mutable_postopattr());
    if (MtimeIsLeftToUs(inode, data.file_offset, reply)) UpdateMtime(inode, request.creds());
    TraceIfSlow(inode, request, start);
  } else if (outcome.status == kErrBadBlock) {
    VORN_ERROR(Client, "write failed for file %s, because the crc is invalid on the data pages",
               inode.name());
  }
  VORN_DEBUG(Client, " -- Exit DoWriteRPC -- %s", inode.name());
  return outcome;
}

TraceLevel TraceLevelOfWrite(Status result) {
  // kErrDataTiered is routine only in callback form; ENOSYS and kErrTieredFile are so in either
  // form.
  const bool routine = result.ok() || result == ENOSYS || result == kErrTieredFile ||
                       (result == kErrDataTiered && InCallbackForm());
  return routine ? TraceLevel::kDebug : TraceLevel::kError;
}

}  // namespace vorn::fs
