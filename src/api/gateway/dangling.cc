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
#include "file/containers/dangling_request.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"
#include "proto/security.pb.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

// Creates and deletes files that have no name, by one server request each. Both calls check their
// arguments, copy the ids they were given, build the request with the client's credentials in a
// shared work area, and send it. The completion owns that work area, reads the reply from it and
// calls the gateway back, so on each path `cb` runs once. Refused arguments are reported on the
// calling thread, before the function returns; the pointers for results must stay valid until the
// call-back.
VorClient* ClientOf(uint64_t fs) { return reinterpret_cast<VorClient*>(fs); }

bool IsCompressionType(int compression) {
  return compression == FCT_LZ4 || compression == FCT_ZLIB || compression == FCT_OFF;
}

// Relies on the order of the enum: both ends are included, and a subtype numbered outside them is
// refused.
bool IsSubtype(int fsubtype) { return fsubtype >= FSTRegBucket && fsubtype <= FSTKvIndexTable; }

// A first, wide check by number; CreateDanglingFid then narrows it to the two types that it can
// make.
bool IsFileType(int ftype) { return ftype >= FTRegular && ftype <= FTXattrInline; }

// Request and reply live together because the send gets bare pointers to both. They must stay in
// place until the completion has run.
struct CreateFidWA {
  CreateDanglingWithTimeoutRequest request;
  CreateDanglingWithTimeoutResponse reply;
};

struct DeleteFidWA {
  DeleteDanglingRequest request;
  DeleteDanglingResponse reply;
};

// What the gateway asks of the new file besides its owner and the container's defaults.
struct DanglingFile {
  uint32_t cid;
  Fid parent;  // None when its container is 0.
  int ftype;
  int fsubtype;
  int compression;
  int64_t chunkIdx;
  int64_t chunkSize;
};

// Fills the request of the work area; on failure, the credentials' code.
Status FillCreateRequest(VorClient& client, const DanglingFile& file, CreateFidWA* wa) {
  CreateDanglingWithTimeoutRequest& request = wa->request;
  // Done first, so a failure returns with the rest of the request unfilled; the caller must not
  // send it then.
  if (const Status made = client.credentials().AddCredentials(request.mutable_creds());
      !made.ok()) {
    VORN_ERROR(Client, "AddCreds error %s(%lld) fid %ld.0.0 ftype %d fsubtype %d", made, file.cid,
               file.ftype, file.fsubtype);
    return made;
  }
  FillDanglingRequest(file.cid, static_cast<FileType>(file.ftype),
                      static_cast<FileSubType>(file.fsubtype), file.chunkSize, &request);
  request.set_chunkidx(file.chunkIdx);
  // FCT_OFF is not written into the request: the attributes stay as FillDanglingRequest left them.
  if (file.compression != FCT_OFF) {
    request.mutable_sattr()->set_compression(true);
    request.mutable_sattr()->set_compressiontype(file.compression);
  }
  // An all-zero id stands for no parent, and the request's parent field then stays unset.
  if (file.parent != Fid{}) {
    file.parent.CopyTo(request.mutable_parent());
    VORN_DEBUG(Client, "CreateDanglingWT parentFid %u.%u.%u %d %p", file.parent, file.ftype, wa);
  }
  return Status::Ok();
}

// Results are stored before `cb` runs, so the gateway can read them inside its call-back. On
// failure neither is written here: `*outFid` keeps the zero id from CreateDanglingFid, and
// `*outValue` keeps whatever the gateway had in it.
void CreateDone(const DanglingFile& file, const CreateFidWA& wa, Status status, Fid* outFid,
                uint64_t* outValue, GatewayDone cb, void* arg) {
  if (!status.ok()) {
    VORN_ERROR(Client, "CreateDanglingWT failed with error %s(%lld) for fid %llu.%llu.%llu", status,
               file.parent);
    return cb(arg, status.code());
  }
  const Fid child = Fid::From(wa.reply.child());
  *outFid = child;
  if (outValue != nullptr) *outValue = wa.reply.value4();
  VORN_DEBUG(Client,
             "CreateDanglingWT Success retFid %u.%u.%u parent %u.%u.%u chunkIdx  %d "
             "chunkSize %lu ftype %d",
             child, file.parent, file.chunkIdx, file.chunkSize, file.ftype);
  cb(arg, 0);
}

}  // namespace

void CreateDanglingFid(uint64_t fs, uint32_t cid, Fid* parent, int ftype, int fsubtype,
                       int compression, int64_t chunkIdx, int64_t chunkSize, Fid* outFid,
                       uint64_t* outValue, GatewayDone cb, void* arg) {
  // Refused before any output is touched, so `*outFid` is not cleared on this path, while the
  // later failures leave it zero.
  if (fs == 0 || !IsCompressionType(compression) || !IsSubtype(fsubtype) || !IsFileType(ftype)) {
    return cb(arg, EINVAL);
  }
  *outFid = Fid{};
  // Copied so that the caller's parent need not outlive the call. A parent with container 0 counts
  // as none whatever its other numbers: 0.5.7 becomes 0.0.0.
  const DanglingFile file = {.cid = cid,
                             .parent = parent != nullptr && parent->cid != 0 ? *parent : Fid{},
                             .ftype = ftype,
                             .fsubtype = fsubtype,
                             .compression = compression,
                             .chunkIdx = chunkIdx,
                             .chunkSize = chunkSize};
  // Types that passed the range check but are neither regular files nor filelets end here, without
  // a request to the server.
  if (ftype != FTRegular && ftype != FTFilelet) {
    VORN_DEBUG(Client, "Failing CreateDanglingWT parentFid %u.%u.%u fileType %d EINVAL",
               file.parent, ftype);
    return cb(arg, EINVAL);
  }

  VorClient& client = *ClientOf(fs);
  auto wa = std::make_shared<CreateFidWA>();
  // A credentials failure calls back directly on this thread, whereas DeleteDangling posts it to
  // the file's queue.
  if (const Status filled = FillCreateRequest(client, file, wa.get()); !filled.ok()) {
    return cb(arg, filled.code());
  }
  // The file has no id yet, so the request is addressed by its container alone, with zeros for the
  // rest.
  YfsComms::SendRequestToYfs(client, Fid{cid, 0, 0},
                             MessageRequest{.procedure = CreateDanglingWithTimeoutProc,
                                            .request = &wa->request,
                                            .reply = &wa->reply,
                                            .is_update = true},
                             {.pool = "CreateFid", .callback_arg = arg}, [=](Status status) {
                               // The capture by value takes `wa` along because it is used here,
                               // and that reference keeps the request and reply alive during the
                               // send.
                               CreateDone(file, *wa, status, outFid, outValue, cb, arg);
                             });
}

void DeleteDangling(uint64_t fs, Fid* fid, uint64_t minSnapId, GatewayDone cb, void* arg) {
  if (fid == nullptr || fs == 0) return cb(arg, EINVAL);
  // Copied because the completion still logs the id after the caller's `fid` may be gone.
  const Fid file = *fid;
  VorClient& client = *ClientOf(fs);
  auto wa = std::make_shared<DeleteFidWA>();
  file.CopyTo(wa->request.mutable_childfid());
  wa->request.set_ftype(FTRegular);
  wa->request.set_flag3(false);
  wa->request.set_minsnapid(minSnapId);
  VORN_DEBUG(Client, "DoDeleteDangling fid %llu.%llu.%llu minSnapId %lu", file, minSnapId);

  // The common end of both paths below, the failed credentials and the server's answer. It
  // captures by value since it can run after this function has returned.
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
  // `finish` does not use `wa` and so does not hold it; the call-back must capture it by name, or
  // the request and reply would be freed when this function returns.
  YfsComms::SendRequestToYfs(client, file,
                             MessageRequest{.procedure = DeleteDanglingProc,
                                            .request = &wa->request,
                                            .reply = &wa->reply,
                                            .is_update = true},
                             {.pool = "DeleteFid", .callback_arg = arg},
                             [wa, finish](Status status) { finish(status); });
}

}  // namespace vorn::fs
