/*
 * Opens or creates a key-value store in a directory and inserts, looks up and deletes its values
 * by RPC. The operations work only after Init has succeeded with a queue, and until DeleteKv
 * removes the store. They come in three forms: the Async ones send through the queue from the
 * caller's work area and report to a completion, the Sync ones start an Async one and wait for it,
 * and the plain ones go through the client directly. Each form encodes the key by the key type
 * given to Init.
 */
#include "vorn/kv_table.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/trace.h"
#include "client/vor_client.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "file/inode/attributes.h"
#include "file/inode/inode.h"
#include "file/inode/inode_tab.h"
#include "file/names/close.h"
#include "file/names/file_creator.h"
#include "file/names/file_opener.h"
#include "file/names/removal.h"
#include "proto/common.pb.h"
#include "table/kv/kv_call.h"
#include "vorn/key_value.h"

namespace vorn::fs {
namespace {

constexpr uint32_t kStoreMode = 0660;
constexpr size_t kMaxStorePath = 4096;  // With its terminating zero.

// The file id of what `path` names.
Result<Fid> OpenForFid(VorClient& client, std::string_view path) {
  VORN_ASSIGN(InodeRef inode, client.Attached<FileOpener>().Open(path));
  // Read before Close, because the inode reference is moved into that call.
  const Fid fid = inode->fid();
  Close(std::move(inode), /*flush=*/false).IgnoreError();
  return fid;
}

std::string_view Bytes(const unsigned char* value, unsigned long length) {
  return {reinterpret_cast<const char*>(value), length};
}

// Waits for a completion of the call-back forms.
struct SyncWait {
  Mutex mutex;
  Condition done;
  bool finished = false;  // Guarded by mutex.
  int result = 0;

  // Has the form of a KvCompletion, with the SyncWait as arg. The notification goes out under the
  // lock: the waiter keeps this object on its stack and could otherwise see finished, return and
  // destroy it while NotifyAll still uses it.
  static void SyncCBDone(void* arg, int status) {
    auto* wait = static_cast<SyncWait*>(arg);
    const MutexLock lock(wait->mutex);
    wait->result = status;
    wait->finished = true;
    wait->done.NotifyAll();
  }

  int Wait() {
    MutexLock lock(mutex);
    // The predicate also covers a completion that came before the wait: a refused operation calls
    // it from inside the Async call, on this same thread.
    done.Wait(lock, [this] { return finished; });
    return result;
  }
};

// The direct form of an insert, or without a value a delete.
Status SendMutation(VorClient& client, const Fid& store, const CredentialsMsg* creds,
                    const KvStoreKey& key, std::optional<std::string_view> value) {
  KvStoreMultiopRequest request;
  BuildKvMutation(store, creds, key, value, &request);
  KvStoreMultiopResponse reply;
  return client.Attached<FileCreator>().SendKVStoreMultiOpRequest(store, request, &reply);
}

// A table that is not set up refuses everything, and sends nothing.
void Refuse(const std::string& path, const Fid& store) {
  VORN_ERROR(KVTable,
             "KvTable:%s, KvFid:%llu.%llu.%llu, kv table not initialized, operation not allowed "
             "without initization",
             path.c_str(), store);
}

void RefuseDirect(const std::string& path, const Fid& store) {
  VORN_ERROR(KVTable,
             "KvTable:%s, KvFid:%llu.%llu.%llu, kv table not initialized, operation not permitted",
             path.c_str(), store);
}

}  // namespace

KvWorkArea::KvWorkArea() : call_(std::make_unique<KvCall>()) {}
KvWorkArea::~KvWorkArea() = default;

KVTable<unsigned int>::KVTable() : creds_(std::make_unique<CredentialsMsg>()) {}
KVTable<unsigned int>::~KVTable() = default;

// Finds the store or creates it, checking client, directory, name and key type in turn and
// returning at the first failure. initialised_ is set last, so Init can be called again after a
// failure. Without a queue it still finds or creates the store and returns 0, but the table stays
// uninitialised and its operations refuse.
int KVTable<unsigned int>::Init(VorClient* client, char* dir, char* name, FSKeyType keyType,
                                CredentialsMsg* creds, RpcEventQueue* queue) {
  if (initialised_) {
    VORN_ERROR(KVTable, "KvTable:%s, KvFid:%llu.%llu.%llu, Kv store already initialized",
               path_.c_str(), store_fid_);
    return EEXIST;
  }
  client_ = client;
  if (creds != nullptr) {
    *creds_ = *creds;
  } else {
    creds_->Clear();
  }
  if (client == nullptr) return EINVAL;

  if (dir == nullptr || *dir == '\0') {
    VORN_ERROR(KVTable, "Kv store directory name cannot be empty");
    return EINVAL;
  }
  dir_ = dir;
  const Result<Fid> directory = OpenForFid(*client, dir_);
  if (directory.status() == ENOENT) {
    VORN_ERROR(KVTable, "Kv store parent directory does not exists, directory:%s", dir);
    return ENOENT;
  }
  if (!directory.ok()) {
    VORN_ERROR(KVTable, "Could not figure out kv store directory presence, directory:%s, err:%d",
               dir, directory.code());
    return directory.code();
  }
  dir_fid_ = *directory;

  if (name == nullptr || *name == '\0') {
    VORN_ERROR(KVTable, "Kv store name cannot be empty");
    return EINVAL;
  }
  name_ = name;
  // Directory /t and name kv give /t/kv. A slash at the end of the directory is kept, so /t/ gives
  // /t//kv.
  path_ = dir_ + '/' + name_;

  if (keyType != UintKey && keyType != LongKey) {
    VORN_ERROR(KVTable,
               "KvTable:%s, KvFid:%llu.%llu.%llu, Only key type UintKey and UintKey is supported",
               path_.c_str(), store_fid_);
    return EINVAL;
  }
  key_type_ = keyType;

  // An existing store is used as it is; its own key type is not read, so keyType alone decides how
  // keys are encoded. Any failure to open, not just ENOENT, goes on to the creation below, whose
  // error is then the one returned.
  if (const Result<Fid> store = OpenForFid(*client, path_); store.ok()) {
    store_fid_ = *store;
    queue_ = queue;
    initialised_ = queue != nullptr;
    return 0;
  }

  VORN_INFO(KVTable, "Kv store does not exists, will create one under directory:%s with name:%s",
            dir, name);
  Fid made;
  Status status = client->Attached<FileCreator>().CreateKvStore(
      dir_fid_, name_, {.mode = kStoreMode, .keytype = static_cast<uint32_t>(keyType)}, &made);
  if (status == EEXIST) {
    // Another creator was first; its store is the one to use.
    const Result<Fid> store = OpenForFid(*client, path_);
    // The second open's status replaces EEXIST. If the store has been removed again in between,
    // Init returns that open's error.
    status = store.status();
    if (store.ok()) {
      made = *store;
      VORN_INFO(KVTable, "KvTable:%s, KvFid:%llu.%llu.%llu, kvstore already exists", path_.c_str(),
                made);
    }
  }
  if (!status.ok()) {
    VORN_ERROR(KVTable, "KvTable:%s, KvFid:%llu.%llu.%llu, create kvstore failed, err:%d",
               path_.c_str(), made, status.code());
    return status.code();
  }
  store_fid_ = made;
  queue_ = queue;
  if (queue != nullptr) {
    VORN_ERROR(KVTable, "KvTable:%s, KvFid:%llu.%llu.%llu, kvstore successfully initialized",
               path_.c_str(), store_fid_);
    initialised_ = true;
  }
  return 0;
}

// Judges by the store's file size, where 0 means empty. It uses no table state, so it needs no
// Init. A store that cannot be opened gives the error of the open, and *empty is written only when
// 0 is returned.
int KVTable<unsigned int>::IsEmpty(VorClient* client, const char* dir, const char* name,
                                   bool* empty) {
  if (client == nullptr || dir == nullptr || name == nullptr || empty == nullptr) return EINVAL;
  std::string path = std::string(dir) + '/' + name;
  // The limit counts the terminating zero, so a path of 4095 characters passes and one of 4096 is
  // refused.
  if (path.size() >= kMaxStorePath) return ENAMETOOLONG;

  const Result<Fid> store = OpenForFid(*client, path);
  if (!store.ok()) {
    VORN_INFO(KVTable, "Kv store:%s at path: %s does not exist, err: %d", name, dir, store.code());
    return store.code();
  }
  VorClntFileAttr attr;
  if (const Status status = client->Attached<Attributes>().GetAttr(*store, &attr); !status.ok()) {
    VORN_ERROR(KVTable, "filesize: %d, store: %s at %s", status.code(), name, dir);
    return status.code();
  }
  *empty = attr.fileSize == 0;
  return 0;
}

int KVTable<unsigned int>::DeleteKv() {
  if (!initialised_) {
    Refuse(path_, store_fid_);
    return EINVAL;
  }
  const Status status = Removal(*client_).Unlink(dir_fid_, name_);
  // After a failed unlink the store may still be there, so the table stays usable.
  if (status.ok()) initialised_ = false;
  // Done after a failure too, since an error does not prove that the directory is unchanged.
  client_->Attached<InodeTab>().Invalidate(dir_fid_, /*force=*/false);
  return status.code();
}

int KVTable<unsigned int>::GetKVFid(FidMsg* fid) {
  if (!initialised_) {
    Refuse(path_, store_fid_);
    return EINVAL;
  }
  store_fid_.CopyTo(fid);
  return 0;
}

// The caller owns the copy and must release it with free, not delete.
int KVTable<unsigned int>::GetKvPath(char** path) {
  if (!initialised_) {
    Refuse(path_, store_fid_);
    return EINVAL;
  }
  *path = strdup(path_.c_str());
  return *path == nullptr ? ENOMEM : 0;
}

void KVTable<unsigned int>::BuildKVKey(unsigned int key, KvStoreKey* out) {
  *out = EncodeKvKey(key_type_, key);
}

// The caller owns the new key, as with the two builders below. The form above fills a key the
// caller already has.
KvStoreKey* KVTable<unsigned int>::BuildKVKey(unsigned int key) {
  return new KvStoreKey(EncodeKvKey(key_type_, key));
}

KvStoreKey* KVTable<unsigned int>::BuildMinKVKey() {
  return new KvStoreKey(EncodeKvKey(key_type_, 0));
}

KvStoreKey* KVTable<unsigned int>::BuildMaxKVKey() {
  // The bound follows the key type: 4294967295 for UintKey, otherwise 18446744073709551615. With
  // key 0 from BuildMinKVKey it spans a whole scan.
  return new KvStoreKey(EncodeKvKey(key_type_, key_type_ == UintKey ? UINT32_MAX : UINT64_MAX));
}

namespace {

// Copies a found value into the caller's buffer: ERANGE, with the size wanted, if it does not fit.
int TakeValue(const std::string& found, unsigned char* value, unsigned long* length) {
  // Going in, *length is the size of the buffer; coming out, that of the value. For a value of 10
  // bytes, a length of 4 becomes 10 and nothing is copied, so the caller can try again with 10
  // bytes. A length of 16 also becomes 10, with the bytes copied.
  if (*length < found.size()) {
    *length = found.size();
    return ERANGE;
  }
  // memcpy needs valid pointers even for 0 bytes, and for an empty value the caller's buffer may
  // be null.
  if (!found.empty()) std::memcpy(value, found.data(), found.size());
  *length = found.size();
  return 0;
}

// The messages are cleared rather than made anew (the requests by their builders), so that a work
// area used again allocates nothing for them.
KvCall& Prepare(KvWorkAreaHeader& header, std::unique_ptr<KvCall>& call, KvCompletion done,
                void* arg, const char* file, int line) {
  // Everything from the last use is reset, so the area must have no operation in flight: its reply
  // would be cleared and its completion replaced.
  MarkInUse(header, file, line);
  call->multiop_reply.Clear();
  call->lookup_reply.Clear();
  call->done = done;
  call->arg = arg;
  call->value = nullptr;
  call->length = nullptr;
  return *call;
}

}  // namespace

// A table that is not set up completes at once with EINVAL, on the calling thread and before this
// returns. Otherwise done gets the status of the RPC. The value is copied into the request, so its
// buffer is needed only until the return, but the area must last until done runs.
void KVTable<unsigned int>::InsertAsync(unsigned int key, unsigned char* value,
                                        unsigned long length, KvCompletion done, void* arg,
                                        KVStoreMultiopWA* area) {
  KvCall& call = Prepare(area->header, area->call_, done, arg, __FILE__, __LINE__);
  if (!initialised_) {
    Refuse(path_, store_fid_);
    return done(arg, EINVAL);
  }
  BuildKvMutation(store_fid_, creds_.get(), EncodeKvKey(key_type_, key), Bytes(value, length),
                  &call.multiop);
  // The lambda takes the fid by value and reaches the rest through the area's call, so it does not
  // read the table, which may have changed by then.
  SendKvEvent(*queue_, call.event, store_fid_, KvMultiopProc, call.multiop, &call.multiop_reply,
              /*is_update=*/true, [&call, fid = store_fid_](Status status) {
                VORN_DEBUG(KVTable, "InsertDone, err: %d, kvFid:%llu.%llu.%llu", status.code(),
                           fid);
                call.done(call.arg, status.code());
              });
}

void KVTable<unsigned int>::DeleteAsync(unsigned int key, KvCompletion done, void* arg,
                                        KVStoreMultiopWA* area) {
  KvCall& call = Prepare(area->header, area->call_, done, arg, __FILE__, __LINE__);
  VORN_DEBUG(KVTable, "KvTable:%s, KvFid:%llu.%llu.%llu, DeleteAsync key:%u", path_.c_str(),
             store_fid_, key);
  if (!initialised_) {
    Refuse(path_, store_fid_);
    return done(arg, EINVAL);
  }
  // Without a value the mutation becomes a delete. The same procedure carries sets and deletes,
  // hence the shared type of work area.
  BuildKvMutation(store_fid_, creds_.get(), EncodeKvKey(key_type_, key), std::nullopt,
                  &call.multiop);
  SendKvEvent(*queue_, call.event, store_fid_, KvMultiopProc, call.multiop, &call.multiop_reply,
              /*is_update=*/true, [&call, fid = store_fid_](Status status) {
                VORN_DEBUG(KVTable, "DeleteDone, err: %d, kvFid:%llu.%llu.%llu", status.code(),
                           fid);
                call.done(call.arg, status.code());
              });
}

// Unlike an insert, this keeps the pointers value and length and writes through them from the
// completion, so both must stay valid until done runs. If the RPC fails, neither is written; on
// ERANGE only *length is, with the size needed.
void KVTable<unsigned int>::LookupAsync(unsigned int key, unsigned char* value,
                                        unsigned long* length, KvCompletion done, void* arg,
                                        KVStoreLookupWA* area) {
  KvCall& call = Prepare(area->header, area->call_, done, arg, __FILE__, __LINE__);
  call.value = value;
  call.length = length;
  VORN_DEBUG(KVTable, "KvTable:%s, KvFid:%llu.%llu.%llu, LookupAsync key:%u, buffer size:%lu",
             path_.c_str(), store_fid_, key, *length);
  if (!initialised_) {
    Refuse(path_, store_fid_);
    return done(arg, EINVAL);
  }
  BuildKvLookup(store_fid_, creds_.get(), EncodeKvKey(key_type_, key), &call.lookup);
  SendKvEvent(*queue_, call.event, store_fid_, KvstoreLookupProc, call.lookup, &call.lookup_reply,
              /*is_update=*/false, [&call, fid = store_fid_](Status status) {
                int result = status.code();
                VORN_ERROR(KVTable, "LookupDone, err:%d, KvFid: %llu.%llu.%llu", result, fid);
                if (result == 0) {
                  // TakeValue overwrites *length, so the size offered is saved for the trace.
                  const unsigned long provided = *call.length;
                  result = TakeValue(call.lookup_reply.value(), call.value, call.length);
                  if (result == ERANGE) {
                    VORN_ERROR(
                        KVTable,
                        "KV Lookup, buffer size provided not enough to hold value,  provided "
                        "buffer size : %d, actual buffer size: %d, KvFid:%llu.%llu.%llu",
                        static_cast<int>(provided), static_cast<int>(*call.length), fid);
                  }
                }
                call.done(call.arg, result);
              });
}

// Area and wait live on this stack, so the function must not return before the completion has run.
// Called from a completion, it could block the very queue that has to run this one's.
int KVTable<unsigned int>::SyncInsert(unsigned int key, unsigned char* value,
                                      unsigned long length) {
  KVStoreMultiopWA area;
  SyncWait wait;
  InsertAsync(key, value, length, &SyncWait::SyncCBDone, &wait, &area);
  return wait.Wait();
}

int KVTable<unsigned int>::SyncLookup(unsigned int key, unsigned char* value,
                                      unsigned long* length) {
  KVStoreLookupWA area;
  SyncWait wait;
  LookupAsync(key, value, length, &SyncWait::SyncCBDone, &wait, &area);
  return wait.Wait();
}

int KVTable<unsigned int>::SyncDelete(unsigned int key) {
  KVStoreMultiopWA area;
  SyncWait wait;
  DeleteAsync(key, &SyncWait::SyncCBDone, &wait, &area);
  return wait.Wait();
}

// Needs no queue, work area or completion. A table that is not set up gives EPERM here, where the
// Async and Sync forms give EINVAL.
int KVTable<unsigned int>::Insert(unsigned int key, unsigned char* value, unsigned long length) {
  if (!initialised_) {
    RefuseDirect(path_, store_fid_);
    return EPERM;
  }
  VORN_DEBUG(KVTable, "KvTable:%s, KvFid:%llu.%llu.%llu, Insert key:%u, value size:%lu",
             path_.c_str(), store_fid_, key, length);
  const Status status = SendMutation(*client_, store_fid_, creds_.get(),
                                     EncodeKvKey(key_type_, key), Bytes(value, length));
  if (!status.ok()) {
    VORN_ERROR(KVTable, "KvTable:%s, KvFid:%llu.%llu.%llu, KV Insert failed, err : %d\n",
               path_.c_str(), store_fid_, status.code());
  }
  return status.code();
}

int KVTable<unsigned int>::Delete(unsigned int key) {
  if (!initialised_) {
    RefuseDirect(path_, store_fid_);
    return EPERM;
  }
  const Status status =
      SendMutation(*client_, store_fid_, creds_.get(), EncodeKvKey(key_type_, key), std::nullopt);
  if (!status.ok()) {
    VORN_ERROR(KVTable, "KvTable:%s, KvFid:%llu.%llu.%llu, KV Delete failed : status %d\n",
               path_.c_str(), store_fid_, status.code());
  }
  return status.code();
}

// The reply is local, and TakeValue applies the same buffer rules as in LookupAsync: ERANGE leaves
// the size needed in *length, while an error from LookupKV leaves value and length untouched.
int KVTable<unsigned int>::Lookup(unsigned int key, unsigned char* value, unsigned long* length) {
  if (!initialised_) {
    RefuseDirect(path_, store_fid_);
    return EPERM;
  }
  VORN_DEBUG(KVTable, "KvTable:%s, KvFid:%llu.%llu.%llu, Lookup key:%u, buffer size:%lu",
             path_.c_str(), store_fid_, key, *length);
  KvstoreLookupResponse reply;
  const int error = LookupKV(client_, store_fid_, EncodeKvKey(key_type_, key), &reply);
  if (error != 0) {
    VORN_ERROR(KVTable, "KvTable:%s, KvFid:%llu.%llu.%llu, KV Lookup failed, err : %d\n",
               path_.c_str(), store_fid_, error);
    return error;
  }
  const unsigned long provided = *length;
  const int result = TakeValue(reply.value(), value, length);
  if (result == ERANGE) {
    VORN_ERROR(KVTable,
               "KvTable:%s, KvFid:%llu.%llu.%llu, KV Lookup, buffer size provided not enough to "
               "hold value,  provided buffer size : %d, actual buffer size: %d",
               path_.c_str(), store_fid_, static_cast<int>(provided), static_cast<int>(*length));
  }
  return result;
}

}  // namespace vorn::fs
