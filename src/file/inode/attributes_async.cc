#include "client/vor_client.h"
#include "dispatch/global_dispatch.h"
#include "file/inode/async_call.h"
#include "file/inode/attributes.h"
#include "file/inode/inode_tab.h"
#include "proto/fileserver.pb.h"
#include "vorn/async/attributes.h"

namespace vorn::fs {
namespace {

Attributes& AttributesOf(VorClient* client) { return client->Attached<Attributes>(); }

}  // namespace

void async::GetAttr(VorClient* client, const FidMsg* fid, VorClntFileAttr* attr, bool* created,
                    bool bounded, const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  const Fid file = Fid::From(*fid);
  if (AttributesOf(client).AnswerFromCache(file, attr)) return call.Finish(Status::Ok());
  call.Start("GetAttr", file, [=] {
    return AttributesOf(client).GetAttr(
        file, attr, {.soft_retry = bounded, .force_server = true, .created = created});
  });
}

void async::DoGetAttr(VorClient* client, const FidMsg* fid, VorClntFileAttr* attr, bool bounded,
                      const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const Fid file = Fid::From(*fid);
  AsyncCall{client, creds, cb, arg}.Start("DoGetAttr", file, [=] {
    return AttributesOf(client).DoGetAttr(file, attr, {.soft_retry = bounded});
  });
}

void async::SetAttr(VorClient* client, const FidMsg* fid, const VorClntFileAttr* attr,
                    bool check_owner, VorClntFileAttr* out, bool flush, const CredentialsMsg* creds,
                    AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (attr->mask == 0) {
    if (out == nullptr) return call.Finish(Status::Ok());
    return GetAttr(client, fid, out, nullptr, false, creds, cb, arg);
  }

  const Fid file = Fid::From(*fid);
  call.Start("SetAttr", file, [=, change = *attr] {
    return AttributesOf(client).SetAttr(
        file, change, {.check_owner = check_owner, .flush_first = flush, .out = out});
  });
}

void async::DoSetAttr(VorClient* client, const SetattrRequest* request, SetattrResponse* reply,
                      int mask, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, nullptr, cb, arg};
  call.Start("DoSetAttr", Fid::From(request->node()), [=, copy = *request]() mutable {
    return AttributesOf(client).DoSetAttr(copy, reply, static_cast<uint32_t>(mask));
  });
}

void async::FlushBuffers(VorClient* client, const FidMsg* fid, const uint64_t* size, bool* found,
                         const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  const InodePin inode = client->Attached<InodeTab>().Find(Fid::From(*fid));
  if (!inode) return call.Finish(Status::Ok());

  if (found != nullptr) *found = true;
  const std::optional<uint64_t> new_size = size != nullptr ? std::optional(*size) : std::nullopt;
  call.Start("FlushBuffers", inode->fid(), [=] {
    const Status status = inode->FlushBuffers();
    if (new_size) inode->SetTruncatedSize(*new_size);
    return status;
  });
}

void async::SetMtime(Inode* inode, const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  VorClient* const client = &inode->client();
  AsyncCall{client, creds, cb, arg}.Start("SetMtime", inode->fid(), [=, pin = InodePin(*inode)] {
    return AttributesOf(client).SetMtime(*pin);
  });
}

void async::SetAtime(Inode* inode, const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  VorClient* const client = &inode->client();
  AsyncCall{client, creds, cb, arg}.Start(
      "SetAtime", GlobalDispatch::HomeQueue(),
      [=, file = inode->fid()] { return AttributesOf(client).SetAtime(file); });
}

void async::DoUpdateAtime(VorClient* client, const FidMsg* fid, const CredentialsMsg* creds,
                          AsyncCallback cb, void* arg) {
  const Fid file = Fid::From(*fid);
  AsyncCall{client, creds, cb, arg}.Start("DoUpdateAtime", file,
                                          [=] { return AttributesOf(client).DoUpdateAtime(file); });
}

void async::isAtimeUpdateNeeded(Inode* inode, bool* needed, const CredentialsMsg* creds,
                                AsyncCallback cb, void* arg) {
  VorClient* const client = &inode->client();
  const AsyncCall call = {client, creds, cb, arg};
  call.Start("isAtimeUpdateNeeded", GlobalDispatch::HomeQueue(), [=, file = inode->fid()] {
    *needed = AttributesOf(client).isAtimeUpdateNeeded(file);
    return Status::Ok();
  });
}

void async::GetUserPermission(VorClient* client, const FidMsg* fid, int access, int* granted,
                              const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (fid == nullptr) {
    VORN_ERROR(Client, "fid is NULL");
    return call.Finish(Status(EINVAL));
  }

  // The question is about this very user, even where the client may not act for others.
  const std::optional<CredentialsMsg> user =
      creds != nullptr ? std::optional(*creds) : std::nullopt;
  const Fid file = Fid::From(*fid);
  call.Start("GetUserPermission", file, [=]() -> Status {
    VORN_ASSIGN(const uint32_t bits,
                AttributesOf(client).GetUserPermission(file, static_cast<uint32_t>(access),
                                                       user ? &*user : nullptr));
    *granted = static_cast<int>(bits);
    return Status::Ok();
  });
}

void SetSkipOwnerAccessCheck(VorClient* client, bool skip) {
  AttributesOf(client).set_skipOwnerAccessCheck(skip);
}

}  // namespace vorn::fs
