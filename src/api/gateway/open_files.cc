// The gateway's opens and closes, and the attributes of a file id. Open and Close are tasks on the
// executor whose bodies run as reported operations; OpenFid and FidStat run on the file's queue.

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/gateway/gateway_call.h"
#include "api/gateway/open_file_handle.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "client/yfs_comms.h"
#include "file/inode/attributes.h"
#include "file/inode/inode.h"
#include "file/names/file_opener.h"
#include "file/open/opening.h"
#include "proto/common.pb.h"
#include "proto/security.pb.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

// The access bits of the file servers.
constexpr uint32_t kAccessRead = 1;
constexpr uint32_t kAccessWrite = 4;
constexpr uint32_t kAccessExecute = 0x20;
constexpr int kExecuteFlag = 0x20;

uint32_t WantedAccess(int flags) {
  if ((flags & O_RDWR) != 0) return kAccessRead | kAccessWrite;
  if ((flags & (O_WRONLY | O_APPEND)) != 0) return kAccessWrite;
  if ((flags & kExecuteFlag) != 0) return kAccessExecute;
  return kAccessRead;
}

// The gateway's own objects are checked by the gateway.
bool IsObjectStoreObject(const Inode& inode) {
  const VorClntFileAttr attr = inode.attributes();
  return (attr.type == FTRegular || attr.type == FTFilelet) && attr.subtype == FSTRegS3Object;
}

Status CheckAccess(VorClient& client, const Fid& fid, int flags, const CredentialsMsg* creds) {
  const uint32_t wanted = WantedAccess(flags);
  VORN_ASSIGN(const uint32_t granted,
              client.Attached<Attributes>().GetUserPermission(fid, wanted, creds));
  return granted == wanted ? Status::Ok() : Status(EACCES);
}

struct Opened {
  VorClient* client = nullptr;
  std::string path;
};

// The client and the path within its cluster.
Result<Opened> ClientAndPath(uint64_t fs, const std::string& given) {
  if (fs != 0) return Opened{GatewayClient(fs), given};
  std::string copy = given;
  char* rest = nullptr;
  int err = 0;
  VorClient* const client = GetClientFromPath(copy.data(), &rest, /*pelk=*/true, &err);
  if (client == nullptr) return Status(err);
  return Opened{client, rest != nullptr ? std::string(rest) : given};
}

Status OpenPath(uint64_t fs, const std::string& given, int flags, uint16_t mode, uint64_t* file) {
  VORN_ASSIGN(const hdfsStreamType type, getFileTypeFromFlags(flags));
  VORN_ASSIGN(const Opened at, ClientAndPath(fs, given));
  if ((flags & O_CREAT) != 0) {
    Result<std::unique_ptr<InodePlus>> made =
        create(*at.client, at.path, {.mode = mode, .overwrite = false});
    if (made.ok() && *made != nullptr) VORN_TRY((*made)->closeFile(/*flush=*/true));
    if (!made.ok() && (made.status() != EEXIST || (flags & O_EXCL) != 0)) return made.status();
  }
  VORN_ASSIGN(std::unique_ptr<InodePlus> opened, open(*at.client, type, at.path));
  *file = (new GatewayFile(std::move(opened), std::nullopt))->handle();
  return Status::Ok();
}

Status OpenByFid(VorClient& client, const Fid& fid, int flags, const std::optional<Creds>& creds,
                 const CredentialsMsg* user, uint64_t* file) {
  VORN_ASSIGN(const hdfsStreamType type, getFileTypeFromFlags(flags));
  VORN_ASSIGN(InodeRef inode, client.Attached<FileOpener>().Open(fid, /*file_only=*/false));
  const bool unchecked = (flags & O_CREAT) != 0 || (g_isPelk && IsObjectStoreObject(*inode));
  if (!unchecked) VORN_TRY(CheckAccess(client, inode->fid(), flags, user));

  if (inode->attributes().type == FTFilelet) inode->set_directOpen();
  auto opened = std::make_unique<InodePlus>(std::move(inode), type);
  if (user != nullptr) opened->set_gateway_user(Identity::Current());
  *file = (new GatewayFile(std::move(opened), creds))->handle();
  return Status::Ok();
}

}  // namespace

int Open(uint64_t fs, const char* path, int flags, uint16_t mode, uint64_t* file, GatewayDone cb,
         void* arg) {
  return SubmitReported("AsyncOpen", {cb, arg},
                        [=, path = std::string(path != nullptr ? path : "")] {
                          return OpenPath(fs, path, flags, mode, file);
                        });
}

void OpenFid(uint64_t fs, Fid* fid, int flags, uint64_t* file, Creds* creds, GatewayDone cb,
             void* arg) {
  VorClient& client = *GatewayClient(fs);
  std::optional<Creds> kept;
  if (creds != nullptr) kept = *creds;
  const GatewayUser user = GatewayUser::Of(client, creds);
  if (!user.made.ok()) return cb(arg, user.made.code());
  const Fid file_id = *fid;
  StartReported(client, user, "OpenFid", YfsComms::GetYfsCpuQid(file_id), {cb, arg},
                [&client, file_id, flags, file, kept, user]() {
                  return OpenByFid(client, file_id, flags, kept, user.creds(), file);
                });
}

void FidStat(uint64_t handle, Fid* fid, uint64_t* lblocks, uint64_t* nblocks, uint64_t* mtime,
             uint64_t* size, GatewayDone cb, void* arg) {
  VorClient& client = fid != nullptr ? *GatewayClient(handle) : GatewayFile::From(handle)->client();
  const Fid file_id = fid != nullptr ? *fid : GatewayFile::From(handle)->file().fid();
  StartReported(client, GatewayUser::Own(), "FileStat", YfsComms::GetYfsCpuQid(file_id), {cb, arg},
                [=, &client]() -> Status {
                  VorClntFileAttr attr;
                  VORN_TRY(client.Attached<Attributes>().GetAttr(file_id, &attr));
                  *lblocks = attr.lblocks;
                  *nblocks = attr.nblocks;
                  *mtime = attr.mtime;
                  *size = attr.fileSize;
                  return Status::Ok();
                });
}

int Close(uint64_t file, GatewayDone cb, void* arg) {
  return SubmitReported("AsyncClose", {cb, arg}, [file] {
    std::unique_ptr<GatewayFile> closing(GatewayFile::From(file));
    return closing->Close();
  });
}

}  // namespace vorn::fs
