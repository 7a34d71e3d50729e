#pragma once

#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/fid.h"
#include "client/request_options.h"
#include "file/io/write/encrypted_payload.h"
#include "file/io/write/write_request.h"

namespace vorn::fs {

class VorClient;
class WriteFileRequest;
class WriteFileResponse;

// The attempts of one write request: its hooks in the client's request loop.
class WriteExchange {
 public:
  WriteExchange(Inode& inode, WriteFileRequest& request, const WriteData& data);
  ~WriteExchange();

  // At most once.
  WriteOutcome Run(WriteFileResponse* reply);

 private:
  enum class Road { kRemote, kRdma, kLocal };

  Result<ServerBinding> GetBindingForDoWriteRPC();

  Status Prepare(Attempt& attempt);
  void ForgetLastRoad();
  void PrepareRequestForLocalRpc(Attempt& attempt);
  Status PrepareRequestForRemoteRpc(Attempt& attempt);
  void PrepareRequestForRemoteRdma(Attempt& attempt);
  bool MayUseRdma(const Attempt& attempt) const;

  Interception HandleSendWriteRPCReply(const Attempt& attempt, Outcome& outcome);
  bool CheckDataSanityInWriteReq() const;

  void TraceSend(const Attempt& attempt);
  void TraceReply(const Attempt& attempt, Status status) const;

  bool rdma() const { return road_ == Road::kRdma; }

  Inode& inode_;
  VorClient& client_;
  WriteFileRequest& request_;
  const WriteData data_;
  const Fid fid_;
  const bool encrypt_;

  EncryptedPayload encrypted_;
  std::unique_ptr<WriteFileRequest> unaltered_;  // While the blocks point at the encrypted pages.

  // Of the latest attempt.
  Road road_ = Road::kRemote;
  std::optional<MonoTime> sent_at_;
  WriteOutcome outcome_;
};

}  // namespace vorn::fs
