#include "file/io/write/write_exchange.h"

#include <utility>

#include "base/compressor.h"
#include "base/shmem.h"
#include "base/status_codes.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "cldb/cldb_call.h"
#include "client/client_stats.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/inode/inode.h"
#include "file/io/write/write_payload.h"
#include "proto/fileserver.pb.h"
#include "rpc/rdma/rdma_helper.h"
#include "rpc/rpc_binding.h"

namespace vorn::fs {

// The arguments with which most lines end.
#define FIDS_AND_RANGE fid_, inode_.fid(), request_.offset(), request_.count(), rdma()

WriteExchange::WriteExchange(Inode& inode, WriteFileRequest& request, const WriteData& data)
    : inode_(inode),
      client_(inode.client()),
      request_(request),
      data_(data),
      fid_(Fid::From(request.fid())),
      encrypt_(client_.secure() && inode.WantsWireSecurity()) {}

WriteExchange::~WriteExchange() = default;

WriteOutcome WriteExchange::Run(WriteFileResponse* reply) {
  RequestOptions options = {
      .label = "DoWriteRPC",
      .is_update = true,
      .prepare = [this](Attempt& attempt) { return Prepare(attempt); },
      .intercept = [this](const Attempt& attempt,
                          Outcome& outcome) { return HandleSendWriteRPCReply(attempt, outcome); },
      .locate = [this] { return GetBindingForDoWriteRPC(); }};
  if (CompressionType::Equal(request_.ctype(), CompressionType::kLzf)) {
    options.older_procedure = FileWriteProc;
  }

  // The loop says EAGAIN when its tries are used up, but the writer is told what went wrong.
  const Status result = client_.Call(FileWriteMCProc, fid_, request_, reply, options);
  if (outcome_.status.ok()) outcome_.status = result;

  if (result.ok()) {
    clientStats.writeBytes += request_.count();
    if (rdma()) clientStats.rdmaWriteBytes += request_.count();
  }
  return outcome_;
}

Result<ServerBinding> WriteExchange::GetBindingForDoWriteRPC() {
  outcome_.status = Status::Ok();
  ForgetLastRoad();

  Result<ServerBinding> found = client_.cid_cache().GetBinding(fid_.cid, {.is_update = true});
  if (!found.ok()) {
    VORN_ERROR(Client, "write failed for file %s, no server found for cid %llu", inode_.name(),
               fid_.cid);
  }
  return found;
}

void WriteExchange::ForgetLastRoad() {
  if (unaltered_) request_ = std::move(*std::exchange(unaltered_, nullptr));
  request_.clear_shmid();
  request_.clear_rdmabase();
  request_.clear_datakey();
  request_.clear_encryptedlength();
  road_ = Road::kRemote;
  sent_at_.reset();
}

Status WriteExchange::Prepare(Attempt& attempt) {
  if (data_.shared && configuredLocalIO && attempt.binding->is_local_ip()) {
    PrepareRequestForLocalRpc(attempt);
  } else {
    VORN_TRY(PrepareRequestForRemoteRpc(attempt));
    if (MayUseRdma(attempt)) PrepareRequestForRemoteRdma(attempt);
  }
  TraceSend(attempt);
  return Status::Ok();
}

void WriteExchange::PrepareRequestForLocalRpc(Attempt& attempt) {
  road_ = Road::kLocal;
  request_.set_remote(false);
  request_.set_shmid(shmem.region().id);
  attempt.procedure |= kNoTimeoutBit;
  attempt.rpc.encrypt_body = false;
}

// The data key travels in the request, which is why that is encrypted along with the payload.
Status WriteExchange::PrepareRequestForRemoteRpc(Attempt& attempt) {
  request_.set_remote(true);
  if (encrypt_) VORN_TRY(encrypted_.EncryptDataAndSetKey(data_.iovs, *attempt.binding, &request_));
  attempt.rpc.payload = encrypt_ ? encrypted_.iovs() : data_.iovs;
  attempt.rpc.encrypt_body = encrypt_;
  attempt.rpc.starts_rdma = true;
  return Status::Ok();
}

// Only a blocking write in clear stays with RDMA after a failure.
bool WriteExchange::MayUseRdma(const Attempt& attempt) const {
  const bool shared = encrypt_ ? encrypted_.shared() : data_.shared;
  const bool willing = attempt.sends == 0 || (!encrypt_ && !InCallbackForm());
  return shared && willing && client_.supports_rdma() && CanCarryRdma(*attempt.binding);
}

void WriteExchange::PrepareRequestForRemoteRdma(Attempt& attempt) {
  road_ = Road::kRdma;
  ++clientStats.rdmaWrites;
  attempt.rpc.rdma_payload = true;
  request_.set_rdmabase(reinterpret_cast<uintptr_t>(shmem.region().base));
  if (!encrypt_) return;

  // Encrypted bytes cannot be told apart by block, so the first block lists them all.
  unaltered_ = std::make_unique<WriteFileRequest>(request_);
  for (WriteRequestBlockInfo& block : *request_.mutable_blockinfo()) block.clear_shmiov();
  AddSharedPieces(encrypted_.iovs(), request_.mutable_blockinfo(0));
}

Interception WriteExchange::HandleSendWriteRPCReply(const Attempt& attempt, Outcome& outcome) {
  outcome_.status = outcome.status();
  TraceReply(attempt, outcome_.status);

  if (outcome_.status == ETIMEDOUT && road_ == Road::kLocal) outcome_.localWriteSettled = false;
  if (outcome_.status == ETIMEDOUT && rdma()) RefreshRdmaConnections(*attempt.binding);

  // The server found a bad checksum. If the damage is on our side, sending again cannot help.
  if (outcome_.status == kErrServerRetry && !CheckDataSanityInWriteReq()) {
    outcome_.status = Status(EIO);
    return Interception::kFinish;
  }
  return Interception::kAskPolicy;
}

bool WriteExchange::CheckDataSanityInWriteReq() const {
  if (!request_.has_datakey()) {
    if (VerifyCRCWriteReq(request_, data_.iovs)) return true;
    VORN_ERROR(Client,
               "<DoWriteRPC: CRC mismatch detected for file %s, fid %llu.%llu.%llu, primary fid "
               "%llu.%llu.%llu off %lld len %lld rdma %d",
               inode_.name(), FIDS_AND_RANGE);
    return false;
  }

  const Result<bool> sound = encrypted_.Verify(request_);
  if (sound.value_or(false)) return true;
  VORN_ERROR(Client,
             "<DoWriteRPC: %s for file %s, error %lld, fid %llu.%llu.%llu, primary fid "
             "%llu.%llu.%llu off %lld len %lld rdma %d",
             sound.ok() ? "CRC mismatch detected" : "Deciphering of data failed", inode_.name(),
             sound.ok() ? kErrServerRetry : sound.code(), FIDS_AND_RANGE);
  return false;
}

void WriteExchange::TraceSend(const Attempt& attempt) {
  if (TraceEnabled(Module::ProfileRpc, TraceLevel::kDebug)) sent_at_ = Clock::Now();

  const char* const where = road_ == Road::kLocal ? "local" : "remote";
  if (InCallbackForm()) {
    VORN_DEBUG(Client, ">DoWriteRPC: %s %s write for File %s", where, rdma() ? "rdma" : "rpc",
               inode_.name());
  } else {
    VORN_DEBUG(Client, ">DoWriteRPC: %s write for File %s", where, inode_.name());
    VORN_DEBUG(Client, ">DoWriteRPC: for peer %s binding %llu is used", PeerName{attempt.binding},
               reinterpret_cast<uintptr_t>(attempt.binding));
  }
}

void WriteExchange::TraceReply(const Attempt& attempt, Status status) const {
  const PeerName peer = {attempt.binding};
  if (sent_at_) {
    VORN_DEBUG(ProfileRpc,
               "Profile: CltRpcDone: server %s name %s took %ld msec for Proc Write error %d FID "
               "%llu.%llu.%llu off %lld count %lld",
               peer, inode_.name(), (Clock::Now() - *sent_at_) / Millis(1), status.code(), fid_,
               request_.offset(), request_.count());
  }

  const TraceLevel level = TraceLevelOfWrite(status);
  if (InCallbackForm()) {
    VORN_TRACE(Client, level,
               "<DoWriteRPC: write resp from node %s for file %s, error %lldfid %llu.%llu.%llu, "
               "primary fid %llu.%llu.%llu, off %lu,, count %u rdma %d",
               peer, inode_.name(), status.code(), FIDS_AND_RANGE);
    return;
  }

  VORN_DEBUG(Client,
             "<DoWriteRPC: write resp for file %s, node %s, fid %llu.%llu.%llu, primary fid "
             "%llu.%llu.%llu, off %lld, count %lld, rdma %d",
             inode_.name(), peer, FIDS_AND_RANGE);
  if (status.ok()) return;
  VORN_TRACE(Client, level,
             "<DoWriteRPC: write resp for file %s, node %s, error %d, fid %llu.%llu.%llu, primary "
             "fid %llu.%llu.%llu, off %lld, count %lld, rdma %d",
             inode_.name(), peer, status.code(), FIDS_AND_RANGE);
}

}  // namespace vorn::fs
