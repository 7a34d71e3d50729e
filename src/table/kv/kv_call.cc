/*
 * Builds the key, mutation and lookup messages of key-value store operations and sends them as
 * events on an asynchronous RPC queue. A key is encoded first, then copied into a request, whose
 * address goes into the event. The builders clear the request before filling it, so one message
 * can be used again.
 */
#include "table/kv/kv_call.h"

#include <utility>

#include "proto/common.pb.h"

namespace vorn::fs {

// For UintKey the upper half is dropped: 0x100000005 is encoded as 5.
KvStoreKey EncodeKvKey(int key_type, uint64_t key) {
  KvStoreKey encoded;
  if (key_type == UintKey) {
    encoded.set_type(UintKey);
    encoded.set_uintkey(static_cast<uint32_t>(key));
  } else {
    encoded.set_type(LongKey);
    encoded.set_longkey(key);
  }
  return encoded;
}

void BuildKvMutation(const Fid& store, const CredentialsMsg* creds, const KvStoreKey& key,
                     std::optional<std::string_view> value, KvStoreMultiopRequest* request) {
  request->Clear();
  if (creds != nullptr) *request->mutable_creds() = *creds;
  KvMutationMsg* mutation = request->add_kvmutations();
  // Presence decides, not size: an empty value is still a set.
  mutation->set_is_set(value.has_value());
  if (value.has_value()) {
    KvSetMsg* set = mutation->mutable_kvsetmsg();
    store.CopyTo(set->mutable_fid());
    *set->mutable_key() = key;
    set->set_value(value->data(), value->size());
  } else {
    KvDeleteMsg* erase = mutation->mutable_kvdeletemsg();
    store.CopyTo(erase->mutable_fid());
    *erase->mutable_key() = key;
  }
}

void BuildKvLookup(const Fid& store, const CredentialsMsg* creds, const KvStoreKey& key,
                   KvstoreLookupRequest* request) {
  request->Clear();
  store.CopyTo(request->mutable_fid());
  *request->mutable_key() = key;
  if (creds != nullptr) *request->mutable_creds() = *creds;
}

void SendKvEvent(RpcEventQueue& queue, RpcEvent& event, const Fid& store, uint16_t procedure,
                 const RpcMessage& request, RpcMessage* reply, bool is_update,
                 std::function<void(Status)> done) {
  // The assignment resets what an earlier use left in the event. It stores the addresses of
  // request and reply, so both must live until the callback has run.
  event = RpcEvent{.fid = store,
                   .program = kFileServerProgram,
                   .procedure = procedure,
                   .request = &request,
                   .response = reply,
                   .isUpdate = is_update,
                   // Fails fast: a few tries, also under hard mount.
                   .noHardMount = true,
                   .callback = std::move(done)};
  queue.SendAsyncRpcRequest(&event);
}

}  // namespace vorn::fs
