// Offloading and recalling files, and the stripes that a gateway's tools reserve.

#include <functional>
#include <memory>

#include "proto/trelgateway.pb.h"
#include "standin/fileserver/access.h"
#include "standin/tiering/procedures.h"

namespace vorn::standin::tiering {
namespace {

using namespace fs::trelgateway;
using fileserver::File;
using fileserver::FilePtr;

// A transfer moves on only when it is asked about: it is queued, then in progress, then done.
class Transfers {
 public:
  explicit Transfers(Tier& tier) : tier_(tier) {}

  Status Serve(Call& call, const FileTransferRequest& request, FileTransferResponse* reply) {
    // Held through the whole answer, including an offload, so transfers run one after another.
    std::lock_guard lock(mutex_);
    // Refusals travel in the reply's transfer status; the call itself succeeds even then.
    reply->set_transferstatus(Answer(call, request, reply));
    return Status::Ok();
  }

 private:
  struct Transfer {
    uint64_t id = 0;
    FidTransferOp op = OFFLOAD;
    FileTransferStatus status = FILE_QUEUED;

    bool active() const { return status == FILE_QUEUED || status == FILE_TRANSFER_IN_PROGRESS; }
  };

  FileTransferStatus Answer(const Call& call, const FileTransferRequest& request,
                            FileTransferResponse* reply) {
    // Assignment, existence and ownership are checked in this order for every opcode, before any
    // transfer is looked up or started.
    if (!CheckAssigned(tier_, call, request.volid()).ok()) return FILE_VOL_NOT_ASSIGNED;
    const FilePtr file = tier_.state().store.Get(fs::Fid::From(request.primaryfid()));
    if (file == nullptr || file->volume_id != request.volid()) return FILE_NOT_FOUND;
    // A copy, so that the file is unlocked again before Advance, whose work locks the same file.
    const fs::AttrMsg attr = file->Lock()->attr;
    if (!call.caller() || !fileserver::ActsAsOwner(attr, *call.caller())) {
      return FILE_PERMISSION_DENIED;
    }

    if (request.opcode() == OFFLOAD || request.opcode() == RECALL) {
      if (attr.size() == 0) return FILE_EMPTY;
      // A new request replaces the file's previous transfer, even an active one, whose id is then
      // no longer known. It is not advanced here, so the first reply is always FILE_QUEUED.
      return Describe(latest_[file->fid] = {++started_, request.opcode()}, *file, reply);
    }

    const auto found = latest_.find(file->fid);
    if (found == latest_.end()) return FILE_JOB_NOT_AVAILABLE;
    Transfer& transfer = found->second;
    // Without an id, the file's latest transfer is meant.
    if (request.has_ftid() && request.ftid().uniq() != transfer.id) return FILE_JOB_NOT_AVAILABLE;
    if (request.opcode() == ABORT) {
      if (!transfer.active()) return FILE_JOB_NOT_AVAILABLE;
      // Advance below leaves a transfer that is not active alone, so the reply shows the abort.
      transfer.status = FILE_TRANSFER_ABORTED;
    }
    Advance(transfer, *file);
    return Describe(transfer, *file, reply);
  }

  // After the queued reply to the request, the first query gives in progress, and the second does
  // the whole work and gives success; further queries change nothing. An abort can thus still come
  // after the first query, and no data has moved by then.
  void Advance(Transfer& transfer, File& file) {
    if (!transfer.active()) return;
    if (transfer.status == FILE_QUEUED) {
      transfer.status = FILE_TRANSFER_IN_PROGRESS;
      return;
    }
    if (transfer.op == OFFLOAD) {
      // No file lock may be held here, since Offload takes the tier's mutex first and then locks
      // the file.
      tier_.Offload(file);
    } else {
      file.Lock()->blocks.Recall({});
    }
    transfer.status = FILE_TRANSFER_SUCCESS;
  }

  static FileTransferStatus Describe(const Transfer& transfer, File& file,
                                     FileTransferResponse* reply) {
    reply->set_opcode(transfer.op);
    reply->mutable_ftid()->add_sha(file.fid.cid);
    reply->mutable_ftid()->add_sha(file.fid.cinum);
    // Of the id, only this number is compared when a client asks again; the two parts of the file
    // id before it are not.
    reply->mutable_ftid()->set_uniq(transfer.id);

    // The file itself and each of its chunks count as one: with 3 chunks the total is 4, and the
    // completed count goes from 0 to 4 in one step.
    const int fids = 1 + static_cast<int>(file.Lock()->chunks.size());
    reply->mutable_stats()->set_totalfids(fids);
    reply->mutable_stats()->set_completedfids(transfer.status == FILE_TRANSFER_SUCCESS ? fids : 0);
    return transfer.status;
  }

  Tier& tier_;
  std::mutex mutex_;  // Guards what follows.
  // Holds one transfer for each file, which stays after it has ended so that its result can still
  // be asked for.
  std::map<fs::Fid, Transfer> latest_;
  uint64_t started_ = 0;
};

// A stripe is only an id, with its container group in the place of the container.
class Stripes {
 public:
  Status Allocate(Call&, const CGAllocStripeRequest& request, CGAllocStripeResponse* reply) {
    // Checked before anything is reserved, so a request that is too large leaves no stripes
    // behind.
    if (request.numstripes() > kMaxPerRequest) return Status(E2BIG);
    std::lock_guard lock(mutex_);
    for (uint32_t i = 0; i < request.numstripes(); ++i) {
      // The counter is shared by all container groups and never goes back. If one request takes 1
      // and 2, the next starts at 3, even for another group or after a deletion.
      const fs::Fid stripe = {request.cgid(), ++allocated_, 1};
      stripes_.insert(stripe);
      stripe.CopyTo(reply->add_stripeids());
    }
    return Status::Ok();
  }

  Status Delete(Call&, const CGDeleteStripeRequest& request, CGDeleteStripeResponse*) {
    std::lock_guard lock(mutex_);
    for (const fs::FidMsg& stripe : request.stripeids()) {
      // Stops at the first unknown id, and the ones before it stay deleted. An id given twice in
      // one request therefore ends in ENOENT.
      if (stripes_.erase(fs::Fid::From(stripe)) == 0) return Status(ENOENT);
    }
    return Status::Ok();
  }

 private:
  static constexpr uint32_t kMaxPerRequest = 4096;

  std::mutex mutex_;  // Guards what follows.
  std::set<fs::Fid> stripes_;
  uint32_t allocated_ = 0;
};

// The procedure keeps its owner alive.
template <typename Owner, typename Request, typename Reply>
auto Bound(std::shared_ptr<Owner> owner, Status (Owner::*serve)(Call&, const Request&, Reply*)) {
  return [owner, serve](Call& call, const Request& request, Reply* reply) {
    // std::invoke accepts the shared pointer as the object of the member function.
    return std::invoke(serve, owner, call, request, reply);
  };
}

}  // namespace

void AddTransferProcedures(Service& service, Tier& tier) {
  service.Add(FileTransferProc, Bound(std::make_shared<Transfers>(tier), &Transfers::Serve));
  // Both stripe procedures need the same object, or Delete would not find what Allocate reserved.
  const auto stripes = std::make_shared<Stripes>();
  service.Add(CGAllocStripeProc, Bound(stripes, &Stripes::Allocate));
  service.Add(CGDeleteStripeProc, Bound(stripes, &Stripes::Delete));
}

}  // namespace vorn::standin::tiering
