/*
 * Starts the extended-attribute operations for callers that want the result through a callback
 * instead of waiting. An entry copies the file id, name and value out of the caller's memory,
 * answers EINVAL through the callback if a needed one is missing, and otherwise queues a closure
 * that runs the blocking XAttrs method. The caller's id, name and value may therefore go away once
 * the entry returns, but the client and any reply object are held as plain pointers and must last
 * until the operation has ended.
 */
#include <optional>
#include <string>

#include "base/trace.h"
#include "file/inode/async_call.h"
#include "file/names/xattrs.h"
#include "vorn/async/xattrs.h"

namespace vorn::fs {

void async::SetXAttr(VorClient* client, const FidMsg* fid, const char* name, int name_len,
                     const unsigned char* value, int value_len, const FidMsg* hint_ace,
                     const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  const std::optional<std::string> key = CopyOfBytes(name, name_len);
  // Not const, unlike `key`, so that the value can be moved into the closure below instead of
  // being copied a second time.
  std::optional<std::string> bytes = CopyOfBytes(value, value_len);
  if (fid == nullptr || !key || !bytes) return call.Finish(Status(EINVAL));
  const Fid file = Fid::From(*fid);
  // The hint is optional: a null pointer leaves it empty, and SetXAttr then adds no hint to the
  // request.
  std::optional<Fid> hint;
  if (hint_ace != nullptr) hint = Fid::From(*hint_ace);
  VORN_DEBUG(Client, "SetXAttrAsync: enter fid %llu.%llu.%llu", file);
  call.Start("setxattrll", file, [=, bytes = *std::move(bytes)] {
    return XAttrs(*client).SetXAttr(file, *key, bytes, hint);
  });
}

void async::GetXAttr(VorClient* client, const FidMsg* fid, const char* name, int name_len,
                     GetXAttrResponse* reply, const CredentialsMsg* creds, AsyncCallback cb,
                     void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  const std::optional<std::string> key = CopyOfBytes(name, name_len);
  if (fid == nullptr || !key) return call.Finish(Status(EINVAL));
  const Fid file = Fid::From(*fid);
  VORN_DEBUG(Client, "GetXAttrAsync: enter fid %llu.%llu.%llu", file);
  // `reply` is captured as a pointer and filled by the closure, so the caller must not read or
  // free it before the callback. Null is allowed, since XAttrs::GetXAttr puts a local reply in its
  // place.
  call.Start("getxattrll", file, [=] { return XAttrs(*client).GetXAttr(file, *key, reply); });
}

void async::ListXAttr(VorClient* client, const FidMsg* fid, ListXAttrResponse* reply,
                      const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (fid == nullptr) return call.Finish(Status(EINVAL));
  const Fid file = Fid::From(*fid);
  VORN_DEBUG(Client, "ListXAttrAsync: enter fid %llu.%llu.%llu", file);
  call.Start("ListXAttr", file, [=] { return XAttrs(*client).ListXAttr(file, reply); });
}

void async::RemoveXAttr(VorClient* client, const FidMsg* fid, const char* name, int name_len,
                        const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  const std::optional<std::string> key = CopyOfBytes(name, name_len);
  if (fid == nullptr || !key) return call.Finish(Status(EINVAL));
  const Fid file = Fid::From(*fid);
  // No enter line is logged here, because XAttrs::RemoveXAttr logs its own in both forms.
  call.Start("RemoveXAttrLL", file, [=] { return XAttrs(*client).RemoveXAttr(file, *key); });
}

}  // namespace vorn::fs
