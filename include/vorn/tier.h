#pragma once

// Moves a file's data to its volume's tier and back, and tells where it is. These calls block, for
// up to an hour if they wait for a transfer, and act as the calling thread's user.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "vorn/export.h"

namespace vorn::fs {

class AdviseFileRequest;
class Inode;
class VorClient;

// The numbers of these two are those of FileTierOp and FileTierOpStatus on the wire.
enum class TierOperation : int {
  kOffload = 0,
  kRecall = 1,
  kTierStatus = 2,  // Whether any data is local.
  kAbort = 3,
  kTransferStatus = 4,
};

enum class TierCode : int {
  kSuccess = 0,
  kNoLocalData = 1,
  kFailed = 2,
  kInvalidFile = 3,
  kNotTiered = 4,
  kFileEmpty = 5,
  kNoGateway = 6,
  kTimedOut = 7,
  kHasLocalData = 8,
  kAborted = 9,
  kAbortInProgress = 10,
  kInProgress = 11,
  kQueued = 12,
  kNoSuchTransfer = 13,
  kPermissionDenied = 14,
};

// Names a transfer at its gateway.
struct TierTransferId {
  int64_t sha_high = 0;
  int64_t sha_low = 0;
  int64_t uniq = 0;  // 0 for no transfer.
};

// Counted in chunks.
struct TierTransferProgress {
  int completed_fids = 0;
  int failed_fids = 0;
  int total_fids = 0;
};

struct TierOpOptions {
  Inode* inode = nullptr;  // For a transfer: the file, if the caller has it open.
  bool verbose = false;    // Prints progress and the outcome.
  bool wait = false;       // Polls until the transfer has ended.
  TierTransferId id = {};  // The transfer to ask about or abort.

  // Where lines are printed.
  FILE* out = stdout;
  FILE* err = stderr;
};

struct TierOutcome {
  TierCode code = TierCode::kSuccess;
  std::string message = {};  // One line, fit for a user.
  std::string gateway = {};  // "[address]:port", once one has answered.

  // Whether `code` is a gateway's word on a transfer.
  bool from_gateway = false;

  // The kind of that transfer: an offload, a recall, or else kTransferStatus.
  std::optional<TierOperation> kind = {};

  // From the gateway's first reply, unless the transfer was then polled.
  TierTransferId id = {};
  TierTransferProgress progress = {};
};

// An unknown operation does nothing and succeeds. kTierStatus prints its outcome even if it is not
// verbose.
VORN_EXPORT TierOutcome TierOp(VorClient* client, std::string_view path, TierOperation operation,
                               const TierOpOptions& options = {});

// 0 for the codes that are no failure.
VORN_EXPORT int CldbTransferStatusToErrno(TierCode code);

// Sends advice about the ranges of one file id, as the caller built it, once to a server of the
// container `cid`, after filling in the credentials. 0, or the error of finding a server, of the
// send or of the server.
VORN_EXPORT int AdviseFidForRanges(VorClient* client, uint32_t cid, AdviseFileRequest* request);

}  // namespace vorn::fs
