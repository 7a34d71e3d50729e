/*
 * Translates the gateway's transfer results into what callers and users see. A status first
 * becomes a TierCode with a message, and that code can then be turned into an errno; the second
 * step loses detail, as several codes share one errno. The functions keep no state, so they can be
 * called in any order.
 */
#include "file/tier/tier_outcomes.h"

#include <cerrno>

#include "proto/trelgateway.pb.h"

namespace vorn::fs {

using trelgateway::FidTransferOp;

TierOperation fidTransferToFileTransferOp(FidTransferOp op) {
  switch (op) {
    case trelgateway::OFFLOAD:
      return TierOperation::kOffload;
    case trelgateway::RECALL:
      return TierOperation::kRecall;
    default:
      return TierOperation::kTransferStatus;
  }
}

TransferVerdict fileTxferToRetStatus(trelgateway::FileTransferStatus status, FidTransferOp op) {
  // Only plain success and failure are worded by the kind of transfer; the other statuses read the
  // same for each kind.
  const auto by_kind = [op](const char* recall, const char* offload, const char* other) {
    return op == trelgateway::RECALL ? recall : op == trelgateway::OFFLOAD ? offload : other;
  };
  switch (status) {
    case trelgateway::FILE_TRANSFER_SUCCESS:
      return {TierCode::kSuccess, by_kind("File recall completed.", "File offload completed.",
                                          "File transfer completed.")};
    case trelgateway::FILE_TRANSFER_FAILURE:
      return {TierCode::kFailed,
              by_kind("File recall failed.", "File offload failed.", "File transfer failed.")};
    case trelgateway::FILE_NOT_FOUND:
      return {TierCode::kInvalidFile, "File not found."};
    case trelgateway::FILE_EMPTY:
      return {TierCode::kFileEmpty, "File empty."};
    case trelgateway::FILE_TRANSFER_ABORTED:
      return {TierCode::kAborted, "Transfer aborted."};
    case trelgateway::FILE_TRANSFER_IN_PROGRESS:
      return {TierCode::kInProgress, "File transfer in progress."};
    case trelgateway::FILE_QUEUED:
      return {TierCode::kQueued, "File transfer request queued."};
    case trelgateway::FILE_JOB_NOT_AVAILABLE:
      return {TierCode::kNoSuchTransfer, "File has no active transfer in progress."};
    case trelgateway::FILE_ABORT_IN_PROGRESS:
      return {TierCode::kAbortInProgress, "File transfer being aborted."};
    // Both are temporary, but the code is the same as for a real failure, and so is the errno,
    // EIO. Only the message tells the user that a retry may help.
    case trelgateway::FILE_MAX_PENDING_REACHED:
    case trelgateway::FILE_GW_NOT_READY:
      return {TierCode::kFailed, "Gateway busy.  Please retry after some time."};
    case trelgateway::FILE_PERMISSION_DENIED:
      return {TierCode::kPermissionDenied, "File transfer request permission denied."};
    case trelgateway::FILE_VOL_NOT_ASSIGNED:
      return {TierCode::kNoGateway, "Gateway not ready for volume."};
    case trelgateway::FILE_TRANSFER_ABORTED_SHARDED_VOLTASK:
      return {TierCode::kAborted, "Transfer aborted due to pending volume tier task."};
  }
  // Reached by values that no case lists, which an enum of type int can hold. The empty message
  // sets them apart from a reported failure.
  return {TierCode::kFailed, ""};
}

void PrintLine(FILE* stream, const std::string& line) {
  std::fprintf(stream, "%s\n", line.c_str());
  // Output to a pipe or file is normally buffered in full, so without the flush the line could
  // stay unseen until much later.
  std::fflush(stream);
}

int CldbTransferStatusToErrno(TierCode code) {
  switch (code) {
    case TierCode::kFailed:
    case TierCode::kNoGateway:
    case TierCode::kTimedOut:
    case TierCode::kAborted:
    case TierCode::kAbortInProgress:
      return EIO;
    case TierCode::kInvalidFile:
    case TierCode::kNoSuchTransfer:
      return ENOENT;
    case TierCode::kNotTiered:
      return EINVAL;
    case TierCode::kInProgress:
    case TierCode::kQueued:
      // A transfer already running or queued is reported as a conflict, whereas one being aborted
      // counts as EIO above.
      return EEXIST;
    case TierCode::kPermissionDenied:
      return EPERM;
    // Success and kFileEmpty both land here, so an empty file is no error to errno callers. A code
    // added to TierCode also yields 0 until it gets a case.
    default:
      return 0;
  }
}

}  // namespace vorn::fs
