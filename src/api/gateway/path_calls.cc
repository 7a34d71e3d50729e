// The gateway's calls on paths, which walk them with the blocking operations on executor workers.

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/trace.h"
#include "client/credentials.h"
#include "client/vor_client.h"
#include "dispatch/task_executor.h"
#include "file/names/path_walker.h"
#include "file/paths/fid_paths.h"
#include "proto/security.pb.h"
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
  return AsyncTaskExecutor::SubmitTask([=, path = std::string(path != nullptr ? path : "")] {
    VorClient* const client = ClientOf(fs);
    if (client == nullptr) return cb(arg, ENOENT);

    CredentialsMsg msg;
    if (const Status made = CredentialsFor(*client, user ? &*user : nullptr, &msg); !made.ok()) {
      return cb(arg, made.code());
    }
    const WalkResult found = client->Attached<PathWalker>().LookupFid(
        path, {.follow_last_link = true, .want_attr = true, .creds = &msg});
    if (!found.ok()) {
      VORN_DEBUG(Client, ">DoFileStatByPath: path %s err %d", path, found.status.code());
      return cb(arg, found.status.code());
    }
    *lblocks = found.attr.lblocks;
    *nblocks = found.attr.nblocks;
    *mtime = found.attr.mtime;
    *size = found.attr.fileSize;
    *type = TypeWord(found.attr);
    if (fidOut != nullptr) *fidOut = found.fid;
    cb(arg, 0);
  });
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
  return AsyncTaskExecutor::SubmitTask([=, &client, msg = std::move(msg)] {
    const WalkResult found =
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
    std::string rest = found.trail_path;
    if (!rest.empty()) result->rest = rest.data();
    cb(arg, found.status.code());
  });
}

int GetPathFromFid(uint64_t fs, Fid* fid, GniGetPathFromFidWA* result, GatewayDone cb, void* arg) {
  return AsyncTaskExecutor::SubmitTask([=, fid = *fid] {
    Result<std::string> path = GetPathFromFid(*ClientOf(fs), fid);
    if (path.ok() && path->size() >= kPathBufferBytes) path = Status(ENAMETOOLONG);
    if (!path.ok()) {
      result->path = nullptr;
      return cb(arg, path.code());
    }
    char buffer[kPathBufferBytes];
    std::memcpy(buffer, path->c_str(), path->size() + 1);
    result->path = buffer;
    cb(arg, 0);
  });
}

}  // namespace vorn::fs
