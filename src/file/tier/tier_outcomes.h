#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "vorn/tier.h"

namespace vorn::fs {

namespace trelgateway {
enum FidTransferOp : int;
enum FileTransferStatus : int;
}  // namespace trelgateway

struct TransferVerdict {
  TierCode code;
  std::string message;  // Empty for a status that the gateway should not give.
};

// The caller's word for a gateway's status of a transfer of kind `op`.
TransferVerdict fileTxferToRetStatus(trelgateway::FileTransferStatus status,
                                     trelgateway::FidTransferOp op);

// An offload, a recall, or else kTransferStatus.
TierOperation fidTransferToFileTransferOp(trelgateway::FidTransferOp op);

// Prints a line of an outcome, for the user to see at once.
void PrintLine(FILE* stream, const std::string& line);

// Whether the file has data on the file servers. Prints its outcome.
TierOutcome TierStatusOp(VorClient& client, std::string_view path, const TierOpOptions& options);

}  // namespace vorn::fs
