// The gateway's files without a name: made in a container of its choice and deleted again, on the
// queue of the container or of the file.

#include <cerrno>
#include <memory>
#include <optional>

#include "base/trace.h"
#include "client/credentials.h"
#include "client/request_options.h"
#include "client/vor_client.h"
#include "client/yfs_comms.h"
#include "dispatch/global_dispatch.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"
#include "proto/security.pb.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

constexpr uint32_t kDanglingMode = 0666;
constexpr uint32_t kDanglingTimeoutSeconds = 7200;

VorClient* ClientOf(uint64_t fs) { return reinterpret_cast<VorClient*>(fs); }

bool IsCompressionType(int compression) {
  return compression == FCT_LZ4 || compression == FCT_ZLIB || compression == FCT_OFF;
}

bool IsSubtype(int fsubtype) { return fsubtype >= FSTRegBucket && fsubtype <= FSTKvIndexTable; }

bool IsFileType(int ftype) { return ftype >= FTRegular && ftype <= FTXattrInline; }

struct CreateFidWA {
  CreateDanglingWithTimeoutRequest request;
  CreateDanglingWithTimeoutResponse reply;
};

struct DeleteFidWA {
  DeleteDanglingRequest request;
  DeleteDanglingResponse reply;
};

}  // namespace

void CreateDanglingFid(uint64_t fs, uint32_t cid, Fid* parent, int ftype, int fsubtype,
                       int compression, int64_t chunkIdx, int64_t chunkSize, Fid* outFid,
                       uint64_t* outValue, GatewayDone cb, void* arg) {
  if (fs == 0 || !IsCompressionType(compression) || !IsSubtype(fsubtype) || !IsFileType(ftype)) {
    return cb(arg, EINVAL);
  }
  *outFid = Fid{};
  const Fid from = parent != nullptr && parent->cid != 0 ? *parent : Fid{};
  if (ftype != FTRegular && ftype != FTFilelet) {
    VORN_DEBUG(Client, "Failing CreateDanglingWT parentFid %u.%u.%u fileType %d EINVAL", from,
               ftype);
    return cb(arg, EINVAL);
  }

  VorClient& client = *ClientOf(fs);
  auto wa = std::make_shared<CreateFidWA>();
  CreateDanglingWithTimeoutRequest& request = wa->request;
  if (const Status made = client.credentials().AddCredentials(request.mutable_creds());
      !made.ok()) {
    VORN_ERROR(Client, "AddCreds error %s(%lld) fid %ld.0.0 ftype %d fsubtype %d", made, cid, ftype,
               fsubtype);
    return cb(arg, made.code());
  }
  request.set_cid(cid);
  request.set_ftype(static_cast<FileType>(ftype));
  request.set_fsubtype(static_cast<FileSubType>(fsubtype));
  request.set_timeout(kDanglingTimeoutSeconds);
  request.set_flag5(false);
  request.set_deleteflags(DeleteTypeMe);
  request.set_chunkidx(chunkIdx);
  SetattrMsg& attributes = *request.mutable_sattr();
  attributes.set_mode(kDanglingMode);
  attributes.set_uid(request.creds().uid());
  if (request.creds().gids_size() > 0) attributes.set_gid(request.creds().gids(0));
  attributes.set_chunksize(chunkSize);
  if (compression != FCT_OFF) {
    attributes.set_compression(true);
    attributes.set_compressiontype(compression);
  }
  if (from != Fid{}) {
    from.CopyTo(request.mutable_parent());
    VORN_DEBUG(Client, "CreateDanglingWT parentFid %u.%u.%u %d %p", from, ftype, wa.get());
  }

  YfsComms::SendRequestToYfs(
      client, Fid{cid, 0, 0},
      MessageRequest{.procedure = CreateDanglingWithTimeoutProc,
                     .request = &wa->request,
                     .reply = &wa->reply,
                     .is_update = true},
      {.pool = "CreateFid", .callback_arg = arg}, [=](Status status) {
        if (!status.ok()) {
          VORN_ERROR(Client, "CreateDanglingWT failed with error %s(%lld) for fid %llu.%llu.%llu",
                     status, from);
          return cb(arg, status.code());
        }
        const Fid child = Fid::From(wa->reply.child());
        *outFid = child;
        if (outValue != nullptr) *outValue = wa->reply.value4();
        VORN_DEBUG(Client,
                   "CreateDanglingWT Success retFid %u.%u.%u parent %u.%u.%u chunkIdx  %d "
                   "chunkSize %lu ftype %d",
                   child, from, chunkIdx, chunkSize, ftype);
        cb(arg, 0);
      });
}

void DeleteDangling(uint64_t fs, Fid* fid, uint64_t minSnapId, GatewayDone cb, void* arg) {
  if (fid == nullptr || fs == 0) return cb(arg, EINVAL);
  const Fid file = *fid;
  VorClient& client = *ClientOf(fs);
  auto wa = std::make_shared<DeleteFidWA>();
  file.CopyTo(wa->request.mutable_childfid());
  wa->request.set_ftype(FTRegular);
  wa->request.set_flag3(false);
  wa->request.set_minsnapid(minSnapId);
  VORN_DEBUG(Client, "DoDeleteDangling fid %llu.%llu.%llu minSnapId %lu", file, minSnapId);

  const auto finish = [=](Status status) {
    if (status.ok()) {
      VORN_DEBUG(Client, "DeleteDangling: Success for fid %llu.%llu.%llu", file);
    } else {
      VORN_ERROR(Client, "DeleteDangling failed with error %s(%lld) for FID %llu.%llu.%llu", status,
                 file);
    }
    cb(arg, status.code());
  };
  if (const Status made = client.credentials().AddCredentials(wa->request.mutable_creds());
      !made.ok()) {
    // Reported on the file's queue, as the server's answer would be.
    return GlobalDispatch::ExecuteAt(YfsComms::GetYfsCpuQid(file),
                                     [finish, made] { finish(made); });
  }
  YfsComms::SendRequestToYfs(client, file,
                             MessageRequest{.procedure = DeleteDanglingProc,
                                            .request = &wa->request,
                                            .reply = &wa->reply,
                                            .is_update = true},
                             {.pool = "DeleteFid", .callback_arg = arg},
                             [wa, finish](Status status) { finish(status); });
}

}  // namespace vorn::fs
