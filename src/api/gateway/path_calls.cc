// The gateway's calls on paths: tasks whose bodies walk them with the blocking operations, each
// listed under its pool while it runs.

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/gateway/gateway_call.h"
#include "base/trace.h"
#include "client/credentials.h"
#include "client/vor_client.h"
#include "file/names/path_walker.h"
#include "proto/security.pb.h"
#include "table/core/index_names.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

constexpr size_t kPathBufferBytes = 1024;

VorClient* ClientOf(uint64_t fs) { return reinterpret_cast<VorClient*>(fs); }

uint32_t TypeWord(const VorClntFileAttr& attr) {
  return static_cast<uint32_t>(attr.type) << 16 | static_cast<uint32_t>(attr.subtype);
}

// The gateway's user, or the client's own without one.
Status CredentialsFor(VorClient& client, const Creds* creds, CredentialsMsg* msg) {
  if (creds != nullptr) return Status(CreateCredentials(creds, msg));
  return client.credentials().AddCredentials(msg);
}

}  // namespace

int FileStat(uint64_t fs, const char* path, uint64_t* lblocks, uint64_t* nblocks, uint64_t* mtime,
             uint64_t* size, uint32_t* type, Fid* fidOut, Creds* creds, GatewayDone cb, void* arg) {
  std::optional<Creds> user;
  if (creds != nullptr) user = *creds;
  const auto body = [=, path = std::string(path != nullptr ? path : "")]() -> Status {
    VorClient* const client = ClientOf(fs);
    if (client == nullptr) return Status(ENOENT);

    CredentialsMsg msg;
    VORN_TRY(CredentialsFor(*client, user ? &*user : nullptr, &msg));
    const WalkResult found = client->Attached<PathWalker>().LookupFid(
        path, {.follow_last_link = true, .want_attr = true, .creds = &msg});
    if (!found.ok()) {
      VORN_DEBUG(Client, ">DoFileStatByPath: path %s err %d", path, found.status.code());
      return found.status;
    }
    *lblocks = found.attr.lblocks;
    *nblocks = found.attr.nblocks;
    *mtime = found.attr.mtime;
    *size = found.attr.fileSize;
    *type = TypeWord(found.attr);
    if (fidOut != nullptr) *fidOut = found.fid;
    return Status::Ok();
  };
  return SubmitReported("FileStat", {cb, arg}, body);
}

int PathWalk(uint64_t fs, const char* path, int followLastLink, int isTable, int skipCache,
             int abortAtS3Bucket, GniPathWalkResultWA* result, Creds* creds, GatewayDone cb,
             void* arg) {
  VorClient& client = *ClientOf(fs);
  CredentialsMsg msg;
  if (const Status made = CredentialsFor(client, creds, &msg); !made.ok()) {
    cb(arg, made.code());
    return 0;
  }
  // The rest of the path lasts until the call-back has returned.
  auto rest = std::make_shared<std::string>();
  const auto body = [=, &client, msg = std::move(msg)] {
    WalkResult found =
        client.Attached<PathWalker>().LookupFid(path, {.follow_last_link = followLastLink != 0,
                                                       .want_attr = true,
                                                       .creds = &msg,
                                                       .is_table = isTable != 0,
                                                       .skip_cache = skipCache != 0,
                                                       .abort_at_s3_bucket = abortAtS3Bucket != 0});
    result->type = TypeWord(found.attr);
    result->lblocks = found.attr.lblocks;
    result->nblocks = found.attr.nblocks;
    result->mtime = found.attr.mtime;
    result->size = found.attr.fileSize;
    if (found.fid != Fid{}) {
      result->cid = found.fid.cid;
      result->cinum = found.fid.cinum;
      result->uniq = found.fid.uniq;
    }
    *rest = std::move(found.trail_path);
    return found.status;
  };
  return SubmitReported("PathWalk", arg, body, [rest, result, cb, arg](Status status) {
    if (!rest->empty()) result->rest = rest->data();
    cb(arg, status.code());
  });
}

int GetPathFromFid(uint64_t fs, Fid* fid, GniGetPathFromFidWA* result, GatewayDone cb, void* arg) {
  // The gateway reads the path during its call-back.
  auto buffer = std::make_shared<std::array<char, kPathBufferBytes>>();
  const auto body = [=, fid = *fid]() -> Status {
    result->path = nullptr;
    std::string path;
    VORN_TRY(PathOfFid(*ClientOf(fs), fid, &path));
    if (path.size() >= kPathBufferBytes) return Status(ENAMETOOLONG);
    std::memcpy(buffer->data(), path.c_str(), path.size() + 1);
    result->path = buffer->data();
    return Status::Ok();
  };
  return SubmitReported("GetPathFromFid", arg, body,
                        [buffer, cb, arg](Status status) { cb(arg, status.code()); });
}

}  // namespace vorn::fs
