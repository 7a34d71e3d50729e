// Sync and confirm: before the gateway reports an object as stored, the servers make every chunk
// of its file durable, and last confirm the file itself.

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

#include "api/gateway/gateway_call.h"
#include "api/gateway/open_file_handle.h"
#include "base/trace.h"
#include "client/credentials.h"
#include "client/vor_client.h"
#include "client/yfs_comms.h"
#include "dispatch/engine.h"
#include "dispatch/task_executor.h"
#include "file/inode/inode_ref.h"
#include "file/io/fidmap.h"
#include "file/names/file_opener.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"
#include "proto/security.pb.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

// Chunk requests at the servers at once.
constexpr size_t kSyncWorkers = 4;

// `husec` counts units of 100 microseconds, ten to a millisecond: 5 s and 1234 units give 5000 +
// 123 = 5123.
uint64_t Millis(const FileTimeMsg& time) { return uint64_t{time.sec()} * 1000 + time.husec() / 10; }

// What the servers report of the chunks, added up.
class AttrSum {
 public:
  // The primary file's size counts only when no chunk reported one.
  void Add(const AttrMsg& attr, bool primary) {
    // Chunk replies arrive from several workers at once, so each one is added under the lock.
    const std::lock_guard lock(mutex_);
    if (attr.has_lblocks()) sum_.set_lblocks(sum_.lblocks() + attr.lblocks());
    if (attr.has_nblocks()) sum_.set_nblocks(sum_.nblocks() + attr.nblocks());
    // Chunks reporting 100 and 50 make 150, and a primary size of 150 that follows is ignored
    // instead of making 300. This relies on the primary being added last, as Run does.
    if (attr.has_size() && !(primary && sum_.has_size())) sum_.set_size(sum_.size() + attr.size());
    // Times are not added up: the latest one wins.
    if (attr.has_mtime() && (!sum_.has_mtime() || Millis(attr.mtime()) > Millis(sum_.mtime()))) {
      *sum_.mutable_mtime() = attr.mtime();
    }
  }

  // Moves the sum out, so it is to be called once, after all requests have finished.
  AttrMsg Take() {
    const std::lock_guard lock(mutex_);
    return std::move(sum_);
  }

 private:
  std::mutex mutex_;
  AttrMsg sum_;  // Guarded by mutex_.
};

// One sync of one file. `inode` is null when the file id did not open.
struct SyncPlan {
  // Declared first and so destroyed last, after the pins and references that belong to this
  // client.
  ClientHandle client;
  InodePin inode;
  std::optional<InodePlus::Pass> pass;  // Keeps an open file from closing meanwhile.
  InodeRef opened;                      // Released when the sync ends, however it ends.
  Fid pfid;
  // Unset when no parent is to be checked.
  std::optional<Fid> verifyParent;
  uint64_t verifyBlocks = 0;
  bool verify = false;
};

// The caller's result locations. They are written when the sync has succeeded, long after the
// submitting call may have returned, so they must stay valid until the call-back.
struct Outputs {
  uint64_t* lblocks;
  uint64_t* nblocks;
  uint64_t* mtime;
  uint64_t* size;
};

// Carries out one plan: settles the client's own writes, syncs the chunks in parallel, then sends
// the request for the primary file. Chunk requests and the primary one share Send, which also
// gathers the attributes. An object serves one Run, because Take empties the sum.
class SyncConfirm {
 public:
  // `client_` refers into `plan_`, not into the parameter, so `plan_` must stay declared before
  // it.
  explicit SyncConfirm(SyncPlan plan) : plan_(std::move(plan)), client_(*plan_.client) {}

  Result<AttrMsg> Run() {
    // Data still held by this client has to reach the servers first, or they would confirm a file
    // that lacks it.
    if (plan_.inode) VORN_TRY(WaitAndFlush(*plan_.inode));
    const auto [first, count] = ChunkRange();
    const size_t workers = std::min<size_t>(count, kSyncWorkers);
    VORN_DEBUG(Client,
               "SyncConfirm for pfid %u.%u.%u numChunks %d verifyBlocks %d  dataInPrimaryFid %d "
               "verifyParent %u.%u.%u",
               plan_.pfid, count, plan_.verifyBlocks, DataInPrimaryFid(),
               plan_.verifyParent.value_or(Fid()));

    // ParallelFor counts from 0, so `first` is added back. With data in the primary file and five
    // chunks the range is [1, 5): i runs from 0 to 3 and chunks 1 to 4 are synced, leaving the
    // primary to the request below.
    const Status chunks = ParallelFor(count - first, workers, [&](size_t i) {
      return SyncChunk(first + static_cast<int64_t>(i));
    });
    // A failed chunk ends the run before the primary request, so the file is not confirmed.
    if (!chunks.ok()) {
      VORN_ERROR(Client, "SyncFileConfirm failed with error %s(%d) for fid %u.%u.%u", chunks,
                 plan_.pfid);
      return chunks;
    }
    for (size_t idle = 1; idle < workers; ++idle) {
      VORN_DEBUG(Client, "GetNextChunkFid: No other Fids last FidIdx %d",
                 count + static_cast<int64_t>(idle) - 1);
    }
    VORN_DEBUG(Client, "GetNextChunkFid: last SyncRequest use PrimaryFid %u.%u.%u", plan_.pfid);
    // Sent even when there was no chunk to sync, and last, because it carries the checks on parent
    // and blocks. ENOENT is an error here, unlike for a chunk.
    if (const Status confirmed = Send(plan_.pfid); !confirmed.ok()) {
      VORN_ERROR(Client, "SyncFileConfirm failed with error %s(%d) for fid %u.%u.%u", confirmed,
                 plan_.pfid);
      return confirmed;
    }
    return sum_.Take();
  }

 private:
  // Posted writes were answered before their data reached a server, so their failures and those
  // of the buffers must stop the confirmation.
  static Status WaitAndFlush(Inode& inode) {
    // Waiting comes before the flush, and the writes' own error is read after both. A flush
    // failure is returned in preference to it.
    AsyncWrites* const writes = inode.FindAttached<AsyncWrites>();
    if (writes != nullptr) writes->WaitUntilNone();
    VORN_TRY(inode.FlushBuffers(0, true));
    return writes != nullptr ? writes->error() : Status::Ok();
  }

  // A file that did not open counts as holding its data in the primary, so that its single request
  // asks for attributes.
  bool DataInPrimaryFid() const { return !plan_.inode || plan_.inode->layout().dataInPrimaryFid; }

  // The chunk indices to sync before the primary request: [first, count).
  std::pair<int64_t, int64_t> ChunkRange() const {
    // An empty range leaves just the primary request. Without an inode there is no chunk map to
    // walk.
    if (!plan_.inode) return {1, 1};
    const FileLayout file = plan_.inode->layout();
    // A chunked file with something to verify also gets the primary request alone.
    if (file.chunkSize != 0 && plan_.verify) return {1, 1};
    // Index 0 is left out when the primary file holds that data, since the last request covers it.
    return {file.dataInPrimaryFid ? 1 : 0, plan_.inode->NumChunks(0, file.fileSize, false)};
  }

  Status SyncChunk(int64_t index) {
    Inode& inode = *plan_.inode;
    const Result<Fid> chunk = client_.Attached<Fidmap>().GetFidForIndex(inode, index);
    // No chunk is mapped at this index, so there is nothing to sync and the other indices go on.
    if (chunk.status() == ENOENT) {
      VORN_DEBUG(Client, "GetNextChunkFid: file %u.%u.%u received ENOENT for fidIdx %d", plan_.pfid,
                 index);
      return Status::Ok();
    }
    if (!chunk.ok()) {
      VORN_ERROR(Client, "GetNextChunkFid failed with error %s(%d) for fid %u.%u.%u",
                 chunk.status(), plan_.pfid);
      return chunk.status();
    }
    // A hole has nothing to make durable.
    if (chunk->cid == 0) {
      VORN_DEBUG(Client, "GetNextChunkFid: file %u.%u.%u has a hole at fidIdx %d", plan_.pfid,
                 index);
      return Status::Ok();
    }
    VORN_DEBUG(Client, "GetNextChunkFid: file %u.%u.%u fidIdx %d filelet %u.%u.%u", plan_.pfid,
               index, *chunk);
    const Status synced = Send(*chunk);
    // A chunk that has gone since the map was read holds nothing of the file any more.
    return synced == Status(ENOENT) ? Status::Ok() : synced;
  }

  SyncFileAndConfirmRequest RequestFor(const Fid& chunk) const {
    SyncFileAndConfirmRequest request;
    chunk.CopyTo(request.mutable_fid());
    // The file-level checks go with the primary request alone; a chunk's request names just the
    // chunk.
    const bool primary = chunk == plan_.pfid;
    if (primary) {
      if (plan_.verifyBlocks != 0) request.set_verifyblocks(plan_.verifyBlocks);
      if (plan_.verifyParent) plan_.verifyParent->CopyTo(request.mutable_verifyparent());
      request.set_verify(plan_.verify);
    }
    // Chunks are asked for attributes, but a primary file that holds no data is not, so it adds
    // nothing to the sums.
    request.set_needattr(!primary || DataInPrimaryFid());
    return request;
  }

  // Sends one request and waits for the reply. Several workers run this at once; what they share
  // and change is `sum_`, which locks itself.
  Status Send(const Fid& chunk) {
    SyncFileAndConfirmRequest request = RequestFor(chunk);
    if (const Status made = client_.credentials().AddCredentials(request.mutable_creds());
        !made.ok()) {
      VORN_ERROR(Client, "AddCredentials failed with error %s(%d) for fid %u.%u.%u", made, chunk);
      return made;
    }
    VORN_DEBUG(Client, "Sending SyncFileAndConfirmProc for fid %u.%u.%u on filelet %u.%u.%u",
               plan_.pfid, chunk);
    SyncFileAndConfirmResponse reply;
    const Status status = client_.Call(SyncFileAndConfirmProc, chunk, request, &reply,
                                       {.label = "SyncFileAndConfirmProc", .is_update = true});
    if (!status.ok()) {
      VORN_ERROR(Client,
                 "DoSyncFileChunk failed error %s(%d) for fid %u.%u.%u on  filelet %u.%u.%u",
                 status, plan_.pfid, chunk);
      return status;
    }
    // A reply without attributes is still a success and leaves the sums as they are.
    if (reply.has_postopattr()) {
      const AttrMsg& attr = reply.postopattr();
      sum_.Add(attr, chunk == plan_.pfid);
      VORN_DEBUG(Client, "fid %u.%u.%u lblocks %d nblocks %d size %u mtime %llu\n", chunk,
                 attr.lblocks(), attr.nblocks(), attr.size(), Millis(attr.mtime()));
    }
    return Status::Ok();
  }

  SyncPlan plan_;
  VorClient& client_;
  AttrSum sum_;
};

// An attribute that no server reported leaves the caller's value untouched.
void Deliver(const AttrMsg& sum, const Outputs& out) {
  if (sum.has_mtime()) *out.mtime = Millis(sum.mtime());
  if (sum.has_lblocks()) *out.lblocks = sum.lblocks();
  if (sum.has_nblocks()) *out.nblocks = sum.nblocks();
  if (sum.has_size()) *out.size = sum.size();
}

// On the file's queue, where the call-back runs too.
void StartSync(SyncPlan plan, const Outputs& out, GatewayCallBack done) {
  // Client and queue are taken out first, because the plan is moved into the lambda in the same
  // call that uses them.
  VorClient& client = *plan.client;
  const CpuQid queue = YfsComms::GetYfsCpuQid(plan.pfid);
  StartReported(client, GatewayUser::Own(), "SyncConfirm", queue, done,
                [plan = std::move(plan), out]() mutable {
                  // The lambda is mutable so that the plan can be moved out of it. On failure the
                  // outputs are not written.
                  VORN_ASSIGN(const AttrMsg sum, SyncConfirm(std::move(plan)).Run());
                  Deliver(sum, out);
                  return Status::Ok();
                });
}

// The open file behind a handle, or why there is none.
Result<SyncPlan> PlanForOpenFile(uint64_t handle) {
  if (handle == 0) return Status(EINVAL);
  InodePlus& file = GatewayFile::From(handle)->file();
  // Admission comes before the plan is built: a file that refuses it yields the error and no plan.
  VORN_ASSIGN(InodePlus::Pass pass, file.Admit());
  SyncPlan plan{.client = ClientHandle(file.client()), .inode = InodePin(file.inode())};
  plan.pass.emplace(std::move(pass));
  plan.pfid = plan.inode->fid();
  return plan;
}

// A file id that does not open is still confirmed, with one request.
SyncPlan PlanForFid(VorClient& client, const Fid& fid) {
  SyncPlan plan{.client = ClientHandle(client), .pfid = fid};
  Result<InodeRef> opened = client.Attached<FileOpener>().Open(fid, /*file_only=*/true);
  if (!opened.ok()) {
    // Whatever the reason for the failure, the plan goes on with the bare id, no inode and no
    // chunks.
    VORN_DEBUG(Client, "SyncConfirm: fid %u.%u.%u is not a primaryFid", fid);
    return plan;
  }
  plan.opened = *std::move(opened);
  // The pin is taken from the reference already stored in the plan, which keeps the inode open for
  // the whole sync.
  plan.inode = InodePin(*plan.opened);
  plan.pfid = plan.inode->fid();
  return plan;
}

}  // namespace

// With a null `fid`, `handle` names an open file; otherwise it names the client and `fid` the
// file. Failures found in the task go to the call-back, while the return value tells whether the
// task was submitted.
int SyncFileAndConfirm(uint64_t handle, Fid* fid, Fid* verifyParent, int64_t verifyBlocks,
                       uint64_t* lblocks, uint64_t* nblocks, uint64_t* mtime, uint64_t* size,
                       GatewayDone cb, void* arg) {
  // Both ids are copied now, since the task may run after the caller's variables are gone.
  const std::optional<Fid> file = fid != nullptr ? std::optional(*fid) : std::nullopt;
  std::optional<Fid> parent;
  if (verifyParent != nullptr && verifyParent->cid != 0) parent = *verifyParent;
  const Outputs out{lblocks, nblocks, mtime, size};

  return AsyncTaskExecutor::SubmitTask([=] {
    // Stands for the cases neither branch takes: a file id whose cid is 0, or a file id without a
    // client handle.
    Result<SyncPlan> plan = Status(EINVAL);
    if (!file) {
      plan = PlanForOpenFile(handle);
    } else if (file->cid != 0 && handle != 0) {
      plan = PlanForFid(*GatewayClient(handle), *file);
    }
    if (!plan.ok()) return cb(arg, plan.code());
    plan->verifyParent = parent;
    plan->verifyBlocks = static_cast<uint64_t>(verifyBlocks);
    // Either a parent or a block count turns verification on; a parent whose cid is 0 counts as
    // none.
    plan->verify = parent.has_value() || verifyBlocks != 0;
    StartSync(*std::move(plan), out, {cb, arg});
  });
}

}  // namespace vorn::fs
