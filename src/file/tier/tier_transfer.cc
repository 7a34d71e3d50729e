// Offload, recall, abort and transfer status: the gateway of the file's volume does the work, and
// the caller may wait for it.

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/error_text.h"
#include "base/format.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "dispatch/sleep.h"
#include "file/inode/inode.h"
#include "file/tier/gateway/vol_cache.h"
#include "file/tier/tier_outcomes.h"
#include "file/tier/tier_paths.h"
#include "proto/trelgateway.pb.h"
#include "rpc/rpc_binding.h"
#include "rpc/rpc_thr.h"
#include "vorn/tier.h"

namespace vorn::fs {
namespace {

using trelgateway::FidTransferOp;
using trelgateway::FileTransferRequest;
using trelgateway::FileTransferResponse;
using trelgateway::FileTransferStatus;

constexpr uint64_t kSmallFile = uint64_t{8} << 20;
constexpr uint64_t kMediumFile = uint64_t{160} << 20;
constexpr int kMaxBusyRetries = 21;
constexpr Seconds kBusyPause(10);
constexpr Seconds kRefreshPause(30);
constexpr int kPollWindowSec = 3600;

int PollSeconds(uint64_t size) { return size <= kSmallFile ? 5 : size <= kMediumFile ? 10 : 30; }

// The gateway's address, as a user is shown it.
std::string GatewayText(const RpcBinding& binding) {
  const std::string peer = binding.GetPeerSockAddr();
  if (peer.starts_with("[")) return peer;
  const size_t colon = peer.rfind(':');
  return "[" + peer.substr(0, colon) + "]" + peer.substr(colon);
}

// One transfer call: everything it learns stays its own, so that calls on other volumes may run
// beside it.
class Transfer {
 public:
  Transfer(VorClient& client, std::string_view path, FidTransferOp op, const TierOpOptions& options)
      : client_(client), path_(path), op_(op), options_(options) {}

  TierOutcome TierFileTransfer();

 private:
  struct Answer {
    Status code;  // Of the exchange: EIO, EINVAL, EFAULT, EINPROGRESS.
    FileTransferStatus status = trelgateway::FILE_TRANSFER_SUCCESS;
    FidTransferOp op = trelgateway::NONE;
  };

  TierOutcome Fail(TierCode code, std::string message);
  std::optional<TierOutcome> FindFile();
  std::optional<TierOutcome> FindGateway();
  std::optional<TierOutcome> RefreshGateway();
  Answer PerformPastBusyGateway();
  TierOutcome Report(const Answer& answer);
  Status Request(FidTransferOp op, const std::optional<trelgateway::FileTransferId>& id,
                 FileTransferResponse* reply);
  Answer PerformTierFileTask();
  std::optional<trelgateway::FileTransferId> CallerTransferId() const;
  void Remember(const FileTransferResponse& reply);
  Answer AwaitScheduled(const FileTransferResponse& reply);
  Answer Poll(const FileTransferResponse& scheduled);
  void Progress(const FileTransferResponse& reply, int* polls);

  VorClient& client_;
  const std::string path_;
  const FidTransferOp op_;
  const TierOpOptions& options_;
  InodeRef opened_;
  Inode* inode_ = nullptr;
  uint32_t volume_id_ = 0;
  RpcBinding* gateway_ = nullptr;
  int busy_retries_ = 0;
  int last_completed_ = 0;
  int last_failed_ = 0;
  TierOutcome outcome_;
};

TierOutcome Transfer::Fail(TierCode code, std::string message) {
  if (options_.verbose) PrintLine(options_.err, message);
  outcome_.code = code;
  outcome_.message = std::move(message);
  return outcome_;
}

Status Transfer::Request(FidTransferOp op, const std::optional<trelgateway::FileTransferId>& id,
                         FileTransferResponse* reply) {
  FileTransferRequest request;
  request.set_opcode(op);
  request.set_path(path_);
  request.set_wait(options_.wait);
  request.set_volid(volume_id_);
  inode_->fid().CopyTo(request.mutable_primaryfid());
  if (id) *request.mutable_ftid() = *id;
  if (Status added = client_.credentials().AddCredentials(request.mutable_creds()); !added.ok()) {
    VORN_ERROR(Client, "PerformTierFileTask, AddCredentials failed with err: %d", added.code());
    return added;
  }
  reply->Clear();
  return RpcThr::SendRequest(gateway_, TRELGatewayServerProgramId, trelgateway::FileTransferProc,
                             &request, reply);
}

void Transfer::Progress(const FileTransferResponse& reply, int* polls) {
  if (!options_.verbose || !reply.has_stats()) return;
  const auto& stats = reply.stats();
  std::fprintf(options_.out, "fids scheduled: %d ; fids completed: %d ; fids failed: %d\n",
               stats.totalfids(), stats.completedfids(), stats.failedfids());
  std::fflush(options_.out);
  if (stats.completedfids() != last_completed_ || stats.failedfids() != last_failed_) {
    last_completed_ = stats.completedfids();
    last_failed_ = stats.failedfids();
    *polls = 0;  // Progress restarts the time-out.
  }
}

// Polls until the transfer has ended, or made no progress for an hour.
Transfer::Answer Transfer::Poll(const FileTransferResponse& scheduled) {
  VORN_DEBUG(Client, "TFT:Scheduled file transfer. Got txStatus: %d\n", scheduled.transferstatus());
  const int poll_secs = PollSeconds(inode_->fileSize());
  const int max_polls = kPollWindowSec / poll_secs;
  FileTransferResponse reply;
  for (int polls = 0;;) {
    if (!Sleep(Seconds(poll_secs), &client_.stop_flag())) return {Status(EIO)};
    VORN_DEBUG(Client, "TFT:Checking file transfer status\n");
    if (!Request(trelgateway::STATUS, scheduled.ftid(), &reply).ok()) {
      VORN_DEBUG(Client, "TFT:Unable to check status of taskId : %d\n", 0);
      return {Status(EIO)};
    }
    const FileTransferStatus status = reply.transferstatus();
    VORN_DEBUG(Client, "TFT:Got %d status from gateway for file %s\n", status, path_);
    switch (status) {
      case trelgateway::FILE_TRANSFER_SUCCESS:
      case trelgateway::FILE_TRANSFER_FAILURE:
      case trelgateway::FILE_TRANSFER_ABORTED:
      case trelgateway::FILE_TRANSFER_ABORTED_SHARDED_VOLTASK:
        ++polls;
        Progress(reply, &polls);
        return {Status::Ok(), status, op_};
      case trelgateway::FILE_NOT_FOUND:
      case trelgateway::FILE_EMPTY:
      case trelgateway::FILE_JOB_NOT_AVAILABLE:
      case trelgateway::FILE_PERMISSION_DENIED:
        return {Status::Ok(), status, op_};
      case trelgateway::FILE_VOL_NOT_ASSIGNED:
        VORN_DEBUG(Client, "TFT:Got vol not assigned err for status check");
        return {Status(EIO), status, op_};
      case trelgateway::FILE_TRANSFER_IN_PROGRESS:
      case trelgateway::FILE_QUEUED:
      case trelgateway::FILE_ABORT_IN_PROGRESS:
        if (polls >= max_polls) return {Status(EINPROGRESS), status, op_};
        ++polls;
        Progress(reply, &polls);
        break;
      default:
        // Bounded too, whatever the gateway says, but a status that does not belong here ends
        // the wait as an error.
        if (polls >= max_polls) return {Status(EINVAL), status, op_};
        ++polls;
        Progress(reply, &polls);
    }
  }
}

Transfer::Answer Transfer::PerformTierFileTask() {
  FileTransferResponse reply;
  if (Status sent = Request(op_, CallerTransferId(), &reply); !sent.ok()) {
    VORN_DEBUG(Client, "TFT:Unable to schedule file transfer, rpc error: %d\n", sent.code());
    return {Status(EIO)};
  }
  outcome_.gateway = GatewayText(*gateway_);
  if (options_.verbose) {
    std::fprintf(options_.out, "Using gateway %s\n", outcome_.gateway.c_str());
    std::fflush(options_.out);
  }
  if (reply.status() != 0) {
    VORN_DEBUG(Client, "TFT:Unable to schedule file transfer at gateway, error: %d\n",
               reply.status());
    return {Status(EINVAL)};
  }
  if (reply.has_transferstatus() && reply.transferstatus() == trelgateway::FILE_VOL_NOT_ASSIGNED) {
    VORN_DEBUG(Client,
               "TFT:Unable to schedule file transfer at gateway, vol not assigned, err: %d\n", 0);
    return {Status(EIO)};
  }
  Remember(reply);
  if (!options_.wait) {
    return {Status::Ok(), reply.transferstatus(), reply.has_opcode() ? reply.opcode() : op_};
  }
  return AwaitScheduled(reply);
}

// The transfer that the caller names, for an abort or a status.
std::optional<trelgateway::FileTransferId> Transfer::CallerTransferId() const {
  if (options_.id.uniq == 0) return std::nullopt;
  VORN_DEBUG(Client, "TFT:Adding ftid 0x%lx.0x%ld.0x%lx\n", options_.id.sha_high,
             options_.id.sha_low, options_.id.uniq);
  trelgateway::FileTransferId id;
  id.add_sha(static_cast<uint64_t>(options_.id.sha_high));
  id.add_sha(static_cast<uint64_t>(options_.id.sha_low));
  id.set_uniq(static_cast<uint64_t>(options_.id.uniq));
  return id;
}

// The transfer's id and progress, as the caller is given them.
void Transfer::Remember(const FileTransferResponse& reply) {
  if (reply.has_ftid()) {
    outcome_.id = {static_cast<int64_t>(reply.ftid().sha_size() > 0 ? reply.ftid().sha(0) : 0),
                   static_cast<int64_t>(reply.ftid().sha_size() > 1 ? reply.ftid().sha(1) : 0),
                   static_cast<int64_t>(reply.ftid().uniq())};
  }
  if (reply.has_stats()) {
    outcome_.progress = {reply.stats().completedfids(), reply.stats().failedfids(),
                         reply.stats().totalfids()};
  }
}

// A caller that waits polls a queued transfer; any other status of the schedule is the answer.
Transfer::Answer Transfer::AwaitScheduled(const FileTransferResponse& reply) {
  const FileTransferStatus status = reply.transferstatus();
  switch (status) {
    case trelgateway::FILE_NOT_FOUND:
    case trelgateway::FILE_MAX_PENDING_REACHED:
    case trelgateway::FILE_PERMISSION_DENIED:
      VORN_DEBUG(Client, "TFT:Unable to schedule FT request at gateway,  txStatus: %d\n", status);
      return {Status::Ok(), status, op_};
    case trelgateway::FILE_GW_NOT_READY:
      VORN_DEBUG(Client, "TFT:Unable to schedule FT req at gateway, gateway busy,  txStatus: %d\n",
                 status);
      return {Status::Ok(), status, op_};
    case trelgateway::FILE_QUEUED:
      return Poll(reply);
    default:
      VORN_DEBUG(Client, "TFT:Unable to schedule file transfer request at gateway, txStatus: %d\n",
                 status);
      return {Status(EFAULT)};
  }
}

TierOutcome Transfer::TierFileTransfer() {
  if (std::optional<TierOutcome> failed = FindFile()) return *failed;
  if (std::optional<TierOutcome> failed = FindGateway()) return *failed;
  for (;;) {
    const Answer answer = PerformPastBusyGateway();
    if (answer.code.ok()) return Report(answer);
    if (answer.code == EINPROGRESS) return Fail(TierCode::kTimedOut, "Gateway taking too long.");
    if (answer.code != EIO) {
      char text[120];
      std::snprintf(text, sizeof text, "Error with file transfer (code : %d)\n",
                    answer.code.code());
      return Fail(TierCode::kFailed, text);
    }
    if (std::optional<TierOutcome> lost = RefreshGateway()) return *lost;
  }
}

// The caller's file, or else the one at the path; a regular file only.
std::optional<TierOutcome> Transfer::FindFile() {
  inode_ = options_.inode;
  if (inode_ == nullptr) {
    Result<InodeRef> opened = OpenTierPath(client_, path_);
    if (!opened.ok()) {
      return Fail(TierCode::kInvalidFile,
                  StrFormat("Tierfile transfer failed, %s", ErrorText(opened.status())));
    }
    opened_ = *std::move(opened);
    inode_ = opened_.get();
  }
  if (inode_->attributes().type != FTRegular) {
    return Fail(TierCode::kInvalidFile, "Operation supported on regular files only");
  }
  VORN_DEBUG(Client, "TFT:Poll Interval : %d\n", PollSeconds(inode_->fileSize()));
  return std::nullopt;
}

// The file's volume and a binding to the volume's gateway.
std::optional<TierOutcome> Transfer::FindGateway() {
  Result<uint64_t> volume = client_.cid_cache().containers().GetVolIdForCid(inode_->fid().cid);
  if (!volume.ok()) return Fail(TierCode::kFailed, "Unable to determine volume info.");
  volume_id_ = static_cast<uint32_t>(*volume);

  VORN_DEBUG(Client, "TFT:Getting gateway for volId %d\n", volume_id_);
  const Result<VolCache::TransferGateway> found =
      client_.Attached<VolCache>().GetTransferGateway(volume_id_);
  if (!found.ok()) {
    return Fail(TierCode::kNoGateway, found.status() == EINVAL
                                          ? "Volume is not a tiered volume."
                                          : "Unable to determine gateway info.");
  }
  if (!found->volume || *found->volume != static_cast<int32_t>(volume_id_)) {
    if (!found->volume) {
      VORN_ERROR(Client, "Tierfile transfer failed, Cannot determine gateway for volume %d",
                 volume_id_);
    }
    return Fail(TierCode::kNoGateway, "Volume is not a tiered volume.");
  }
  if (found->binding == nullptr) return Fail(TierCode::kFailed, "Unable to connect to gateway.");
  gateway_ = found->binding;
  VORN_DEBUG(Client, "TFT:got binding to gw\n");
  return std::nullopt;
}

// A gateway that is busy is asked again 10 s later, at most 21 times in the call.
Transfer::Answer Transfer::PerformPastBusyGateway() {
  Answer answer = PerformTierFileTask();
  VORN_DEBUG(Client, "TFT:Got status : %d, transferStatus : %d\n", answer.code.code(),
             answer.status);
  while (answer.code.ok() && answer.status == trelgateway::FILE_GW_NOT_READY && options_.wait &&
         busy_retries_ < kMaxBusyRetries) {
    ++busy_retries_;  // Not inside the line, which is left out when not traced.
    VORN_DEBUG(Client, "TFT:Gw busy, sleeping.. retryCount: %d\n", busy_retries_);
    if (!Sleep(kBusyPause, &client_.stop_flag())) break;
    answer = PerformTierFileTask();
  }
  return answer;
}

// The gateway's answer as the caller's outcome.
TierOutcome Transfer::Report(const Answer& answer) {
  outcome_.from_gateway = true;
  if (answer.status != trelgateway::FILE_JOB_NOT_AVAILABLE &&
      answer.status != trelgateway::FILE_PERMISSION_DENIED) {
    outcome_.kind = fidTransferToFileTransferOp(answer.op);
  }
  const TransferVerdict verdict = fileTxferToRetStatus(answer.status, answer.op);
  outcome_.code = verdict.code;
  outcome_.message = verdict.message;
  if (options_.verbose && !verdict.message.empty()) {
    PrintLine(verdict.code == TierCode::kSuccess ? options_.out : options_.err, verdict.message);
  }
  return outcome_;
}

// The gateway is lost. Unless another transfer has found the volume's new gateway meanwhile, the
// CLDB is asked again after a while. The same gateway again ends the transfer.
std::optional<TierOutcome> Transfer::RefreshGateway() {
  VolCache& volumes = client_.Attached<VolCache>();
  const RpcBinding* failed = gateway_;
  const std::optional<RpcBinding*> now = volumes.LookupVolumeGatewayBinding(volume_id_);
  if (!now || *now == failed) {
    VORN_DEBUG(Client, "TFT:Refreshing gateway for volId %d after %d seconds.\n", volume_id_, 30);
    if (!Sleep(kRefreshPause, &client_.stop_flag()))
      return Fail(TierCode::kNoGateway, "Lost connection to gateway.");
  }
  VORN_DEBUG(Client, "TFT:Getting gateway for volId %d\n", volume_id_);
  const Result<VolCache::TransferGateway> refreshed =
      volumes.RefreshTransferGateway(volume_id_, failed);
  if (!refreshed.ok()) return Fail(TierCode::kNoGateway, "Lost connection to gateway.");
  if (refreshed->binding == failed) {
    if (failed->GetPeerIp().isIpv6()) {
      VORN_DEBUG(Client, "TFT:Got the same ipv%d address after refresh.. exiting.\n", 6);
    } else {
      VORN_DEBUG(Client, "TFT:Got the same ipv4 addr after refresh.. exiting.\n");
    }
    return Fail(TierCode::kNoGateway, "Lost connection to gateway.");
  }
  if (refreshed->binding == nullptr)
    return Fail(TierCode::kFailed, "Unable to connect to gateway\n");
  VORN_DEBUG(Client, "TFT:got new gateway info2, ip : %s / %s\n", failed->GetPeerSockAddr(),
             refreshed->binding->GetPeerSockAddr());
  gateway_ = refreshed->binding;
  return std::nullopt;
}

TierOutcome RunTransfer(VorClient& client, std::string_view path, FidTransferOp op,
                        const TierOpOptions& options) {
  return Transfer(client, path, op, options).TierFileTransfer();
}

}  // namespace

TierOutcome TierOp(VorClient* client, std::string_view path, TierOperation operation,
                   const TierOpOptions& options) {
  const std::string text(path);
  switch (operation) {
    case TierOperation::kOffload:
      VORN_DEBUG(Client, "TFT:Got offload request for %s/%d\n", text, options.verbose);
      return RunTransfer(*client, path, trelgateway::OFFLOAD, options);
    case TierOperation::kRecall:
      VORN_DEBUG(Client, "TFT:Got recall request for %s/%d\n", text, options.verbose);
      return RunTransfer(*client, path, trelgateway::RECALL, options);
    case TierOperation::kTierStatus:
      return TierStatusOp(*client, path, options);
    case TierOperation::kAbort:
      VORN_DEBUG(Client, "TFT:Got ABORT request for %s/%d\n", text, options.verbose);
      return RunTransfer(*client, path, trelgateway::ABORT, options);
    case TierOperation::kTransferStatus:
      VORN_DEBUG(Client, "TFT:Got TIEROP_STATUS request for %s/%d\n", text, options.verbose);
      return RunTransfer(*client, path, trelgateway::STATUS, options);
  }
  return {};
}

}  // namespace vorn::fs
