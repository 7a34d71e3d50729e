#include "file/names/file_creator.h"

#include "base/time_of_day.h"
#include "file/names/cached_paths.h"
#include "file/names/new_entry.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

using Path = std::optional<std::string_view>;

std::string_view Shown(Path path) { return path.value_or("(nil)"); }

void SetToNow(FileTimeMsg* time) {
  uint32_t seconds = 0;
  uint32_t units = 0;
  GetTime(&seconds, &units);
  time->set_sec(seconds);
  time->set_husec(units);
}

void Stamp(SetattrMsg* sattr) {
  SetToNow(sattr->mutable_mtime());
  *sattr->mutable_atime() = sattr->mtime();
}

// Makes success of an EEXIST about the entry that an earlier try of this request has made.
Status AcceptOwnEntry(Status status, const SetattrMsg& sent, const AttrMsg& entry) {
  const auto is_stamp = [&stamp = sent.mtime()](const FileTimeMsg& time) {
    return time.sec() == stamp.sec() && time.husec() == stamp.husec();
  };
  const bool own = entry.size() == 0 && is_stamp(entry.mtime()) && is_stamp(entry.atime());
  return status == EEXIST && own ? Status::Ok() : status;
}

// No server gives out a number that is negative when read as signed.
bool IsInvalid(const Fid& fid) { return (fid.cid | fid.cinum | fid.uniq) > INT32_MAX; }

bool IsDeviceSubtype(FileSubType subtype) { return subtype >= FSTDevPipe && subtype <= FSTDevChar; }

Status CreateFailed(Status status, const Fid& parent, std::string_view name) {
  VORN_ERROR(Client, "Create failed for file %s, error %s(%lld) fid %llu.%llu.%llu", name, status,
             parent);
  return status;
}

void CacheChildInfo(VorClient& client, const CreateRequest& request, const Fid& child,
                    FileType type, Path path) {
  CachedPaths& cache = client.Attached<CachedPaths>();
  const uint32_t uid = request.creds().uid();
  if (IsInvalid(child)) {
    VORN_ERROR(Client, "INVALID_FID: fid %llu.%llu.%llu for the file %s, ppath %s is invalid",
               child, request.name(), Shown(path));
  } else {
    cache.InsertDirent(Fid::From(request.parent()), request.name(), child, type, uid);
  }
  if (path && LinkTypeOf(type) == LinkType::kOrdinary) cache.CreateFidCacheEntry(*path, child, uid);
}

// For a reply that says success or EEXIST.
CreateResult OpenEntry(VorClient& client, const CreateRequest& request, const CreateResponse& reply,
                       Status status, const CreateOptions& options) {
  const Fid parent = Fid::From(request.parent());
  const Fid child = Fid::From(reply.child());
  const std::string& name = request.name();
  if (!reply.has_postchildattr() || !reply.has_child()) {
    VORN_ERROR(Client,
               "Create failed for file %s, No attributes returned in response. fid %llu.%llu.%llu",
               name, parent);
    // What had the name before might be a link.
    if (status.ok() && reply.has_child()) {
      CacheChildInfo(client, request, child, FTRegular, options.path);
    }
    return {.status = Status(EINVAL)};
  }

  const AttrMsg& entry = reply.postchildattr();
  if (entry.type() == FTDirectory) return {.status = CreateFailed(Status(EISDIR), parent, name)};
  Result<InodeRef> inode = client.Attached<InodeTab>().CreateOrUpdate(child, entry);
  if (!inode.ok()) return {.status = CreateFailed(inode.status(), parent, name)};

  CreateResult result = {AcceptOwnEntry(status, request.sattr(), entry), *std::move(inode)};
  result.inode->set_name(name);
  result.attr = result.inode->attributes();
  VORN_DEBUG(Client, "Create: File %s using chunkSize %llu", name, result.attr.chunkSize);
  if (result.attr.chunkSize == 0) {
    VORN_DEBUG(Client, "Create: File %s, No fidmap for the file", name);
  }

  if (result.status.ok()) RefreshParent(client, parent, reply);
  CacheChildInfo(client, request, child, entry.type(), options.path);
  return result;
}

Status SendCreateDevice(VorClient& client, CreateDevRequest& request, CreateDevResponse* reply) {
  const Fid parent = Fid::From(request.parent());
  const Status status = client.Call(
      CreateDevProc, parent, request, reply,
      {.label = "CreateDevProc",
       .line = VORN_REQUEST_LINE("CreateDevProc major %u, minor %u pfid %llu.%llu.%llu file %s",
                                 request.major_(), request.minor_(), parent, request.name()),
       .is_update = true});
  VORN_TRY(AcceptOwnEntry(status, request.sattr(), reply->postchildattr()));
  return Status(reply->has_child() && reply->has_postchildattr() ? 0 : EINVAL);
}

VorClntFileAttr RecordDevice(VorClient& client, const CreateDevRequest& request,
                             const CreateDevResponse& reply, Path path) {
  VorClntFileAttr attr = {.fid = Fid::From(reply.child())};
  GetAttrFromMsg(reply.postchildattr(), &attr);
  if (IsInvalid(attr.fid)) {
    VORN_ERROR(Client,
               "CreateDevice INVALID_FID: fid %llu.%llu.%llu for the file %s, ppath %s is invalid",
               attr.fid, request.name(), Shown(path));
  }

  RefreshParent(client, Fid::From(request.parent()), reply);
  client.Attached<InodeTab>().Update(attr.fid, reply.postchildattr());
  if (path) {
    client.Attached<CachedPaths>().CreateFidCacheEntry(*path, attr.fid, request.creds().uid());
  }
  return attr;
}

}  // namespace

CreateResult FileCreator::Create(const Fid& parent, std::string_view name,
                                 const VorClntFileAttr& attrs, const CreateOptions& options) {
  VORN_DEBUG(Client, ">Create: File %s, ppath %s, pfid %llu.%llu.%llu", name, Shown(options.path),
             parent);
  if (attrs.keytype != 0) return {.status = Status(EINVAL)};

  CreateRequest request;
  Status status = DescribeNewEntry(client_, "Create", parent, name, attrs.mode, &request);
  if (!status.ok()) return {.status = status};
  request.set_needattrs(true);
  Stamp(request.mutable_sattr());
  if (attrs.mask & kSetChunkSize) request.mutable_sattr()->set_chunksize(attrs.chunkSize);
  if (options.size != nullptr) request.set_wantpagecount(true);

  CreateResponse reply;
  status = client_.Call(
      CreateProc, parent, request, &reply,
      {.label = "CreateProc",
       .line = VORN_REQUEST_LINE("CreateProc pfid: %llu.%llu.%llu File %s", parent, name),
       .is_update = true});
  if (!status.ok() && status != EEXIST) return {.status = CreateFailed(status, parent, name)};

  CreateResult result = OpenEntry(client_, request, reply, status, options);
  ReportPageCount(reply, options.size);
  VORN_DEBUG(Client, "<Create: File %s, ppath %s, pfid %llu.%llu.%llu", name, Shown(options.path),
             parent);
  return result;
}

Result<VorClntFileAttr> FileCreator::CreateDevice(const Fid& parent, std::string_view name,
                                                  const VorClntFileAttr& attrs, Path path) {
  VORN_DEBUG(Client, ">%s: File %s, ppath %s, pfid %llu.%llu.%llu",
             InCallbackForm() ? "CreateDevice" : "Create", name, Shown(path), parent);
  if (attrs.keytype != 0 || !IsDeviceSubtype(attrs.subtype)) return Status(EINVAL);

  CreateDevRequest request;
  VORN_TRY(DescribeNewEntry(client_, "CreateDevice", parent, name, attrs.mode, &request));
  request.set_subtype(attrs.subtype);
  request.set_major_(static_cast<int32_t>(attrs.major));
  request.set_minor_(static_cast<int32_t>(attrs.minor));
  request.set_needattrs(true);
  Stamp(request.mutable_sattr());

  CreateDevResponse reply;
  if (const Status status = SendCreateDevice(client_, request, &reply); !status.ok()) {
    VORN_ERROR(Client, "CreateDevice failed for file %s, error %s(%lld) fid %llu.%llu.%llu", name,
               status, parent);
    return status;
  }

  VorClntFileAttr attr = RecordDevice(client_, request, reply, path);
  VORN_DEBUG(Client, "<CreateDevice: File %s, ppath %s, pfid %llu.%llu.%llu", name, Shown(path),
             parent);
  return attr;
}

Status FileCreator::CreateKvStore(const Fid& parent, std::string_view name,
                                  const VorClntFileAttr& attrs, Fid* fid) {
  if (attrs.keytype > FSKeyType_MAX) return Status(EINVAL);

  CreateKvstoreRequest request;
  VORN_TRY(DescribeNewEntry(client_, "CreateKvStore", parent, name, attrs.mode, &request));
  SetattrMsg* sattr = request.mutable_sattr();
  if (attrs.keytype != InvalidKey) sattr->set_keytype(static_cast<FSKeyType>(attrs.keytype));
  SetToNow(sattr->mutable_mtime());
  VORN_DEBUG(Client, "sec = %llu husec = %llu", sattr->mtime().sec(), sattr->mtime().husec());

  CreateKvstoreResponse reply;
  const Status status = client_.Call(
      CreateKvstoreProc, parent, request, &reply,
      {.label = "CreateKvstoreProc",
       .line = VORN_REQUEST_LINE("CreateKvstoreProc pfid %llu.%llu.%llu file %s", parent, name),
       .is_update = true});
  VORN_DEBUG(Client, "CreateKvstore: File %s, resp status %lld", name, status);
  if (!reply.has_child()) return status.ok() ? Status(EINVAL) : status;

  *fid = Fid::From(reply.child());
  client_.Attached<CachedPaths>().UpdateDirentCache(parent, name, *fid, LinkType::kOrdinary,
                                                    request.creds().uid());
  VORN_DEBUG(Client, "CreateKvstore: File %s, resp fid %llu.%llu.%llu", name, *fid);
  return status;
}

Status FileCreator::SendKVStoreMultiOpRequest(const Fid& store, KvStoreMultiopRequest& request,
                                              KvStoreMultiopResponse* reply) {
  return client_.Call(KvMultiopProc, store, request, reply,
                      {.label = "KvMultiopProc",
                       .line = VORN_REQUEST_LINE("KvMultiopProc for FID :%llu.%llu.%llu", store),
                       .is_update = true,
                       .add_credentials = false});
}

}  // namespace vorn::fs
