/*
 * Scans a key-value store in batches, each one asynchronous RPC from the current start key to the
 * end key. The two Inits set up two styles: Next uses the caller's work area and reports to a
 * completion function, while DoScan allocates an area per batch and reports to a callback object.
 * Both lead to ScanDone, which moves the entries into the caller's list and advances the start key
 * to the reply's cookie, or marks the scan complete without one. A one-flag slot admits one batch
 * at a time.
 */
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/trace.h"
#include "proto/common.pb.h"
#include "table/kv/kv_call.h"
#include "vorn/kv_table.h"

namespace vorn::fs {

KVScannerWA<unsigned int>::KVScannerWA() : call_(std::make_unique<KvScanCall>()) {}
KVScannerWA<unsigned int>::~KVScannerWA() = default;

void KVScannerWA<unsigned int>::Init(KvCompletion done, KvList* list,
                                     KVScanner<unsigned int>* scanner) {
  MarkInUse(header, __FILE__, __LINE__);
  done_ = done;
  list_ = list;
  scanner_ = scanner;
  call_->request.Clear();
  call_->reply.Clear();
  // Null makes ScanDone report through done_. DoScan sets its callback after this call, which
  // would wipe it.
  callback_ = nullptr;
}

KVScanner<unsigned int>::KVScanner() = default;
KVScanner<unsigned int>::~KVScanner() = default;

int KVScanner<unsigned int>::Init(KVTable<unsigned int>* table, CredentialsMsg* creds,
                                  VorClient* client, RpcEventQueue* queue, KvList* list,
                                  KVScannerWA<unsigned int>* area, KvCompletion done, void* arg) {
  if (initialised_) return 0;
  if (table == nullptr || creds == nullptr || client == nullptr || queue == nullptr ||
      list == nullptr || area == nullptr || done == nullptr || !table->Exist()) {
    return EINVAL;
  }
  FidMsg fid;
  char* path = nullptr;
  if (table->GetKVFid(&fid) != 0 || table->GetKvPath(&path) != 0) return EINVAL;
  store_fid_ = Fid::From(fid);
  path_ = path;
  free(path);

  Begin(table, creds, client, queue);
  list_ = list;
  area_ = area;
  done_ = done;
  arg_ = arg;
  callback_ = nullptr;
  return 0;
}

int KVScanner<unsigned int>::Init(KVTable<unsigned int>* table, CredentialsMsg* creds,
                                  VorClient* client, RpcEventQueue* queue,
                                  KvScannerCallback* callback, KvList* list) {
  if (initialised_) return 0;
  if (table == nullptr || creds == nullptr || client == nullptr || queue == nullptr) return EINVAL;
  if (!table->Exist()) return EPERM;
  if (callback == nullptr || list == nullptr) return EINVAL;

  Begin(table, creds, client, queue);
  callback_ = callback;
  list_ = list;
  area_ = nullptr;
  // A failure here does not fail Init: DoScan asks the table for the fid again and returns the
  // error then.
  if (FidMsg fid; table->GetKVFid(&fid) == 0) store_fid_ = Fid::From(fid);
  return 0;
}

// Both Inits call this only after checking their arguments, since it sets initialised_, which
// turns later Inits into no-ops. The key builders return objects made with new, and the resets
// take them over. The credentials are copied; table, client and queue stay borrowed.
void KVScanner<unsigned int>::Begin(KVTable<unsigned int>* table, CredentialsMsg* creds,
                                    VorClient* client, RpcEventQueue* queue) {
  table_ = table;
  client_ = client;
  queue_ = queue;
  complete_ = false;
  start_key_.reset(table->BuildMinKVKey());
  end_key_.reset(table->BuildMaxKVKey());
  creds_ = std::make_unique<CredentialsMsg>(*creds);
  slot_.clear();
  initialised_ = true;
}

int KVScanner<unsigned int>::CheckAndGrantSlot() {
  // A clear flag is taken and gives 0; a set one stays with its holder and gives EBUSY. Acquire
  // pairs with the release in releaseSlot, so the new holder sees the start key the last batch
  // left.
  return slot_.test_and_set(std::memory_order_acquire) ? EBUSY : 0;
}

void KVScanner<unsigned int>::releaseSlot() { slot_.clear(std::memory_order_release); }

// Needs the Init that takes a work area. Every outcome arrives through done_, and a scan already
// complete reports 0 with an empty list.
void KVScanner<unsigned int>::Next() {
  if (complete_) {
    VORN_DEBUG(KVTable, "KvTable:%s, KvFid:%llu.%llu.%llu, DoScan Next, scan already complete",
               path_.c_str(), store_fid_);
    list_->Clear();
    return done_(arg_, 0);
  }
  FidMsg fid;
  if (const int error = table_->GetKVFid(&fid); error != 0) {
    VORN_ERROR(KVTable,
               "KvTable:%s, KvFid:%llu.%llu.%llu, DoScan Next, unable to get fid for kvstore",
               path_.c_str(), store_fid_);
    list_->Clear();
    return done_(arg_, error);
  }
  if (const int busy = CheckAndGrantSlot(); busy != 0) {
    VORN_ERROR(KVTable,
               "KvTable:%s, KvFid:%llu.%llu.%llu, DoScan Next, scanner busy, err:%d, try after "
               "some time",
               path_.c_str(), store_fid_, busy);
    // The list is not cleared here, because the batch that holds the slot fills it.
    return done_(arg_, ENODEV);
  }
  area_->Init(done_, list_, this);
  area_->arg_ = arg_;
  list_->Clear();
  Send(area_, Fid::From(fid));
}

// Needs the Init that takes a callback. A nonzero return means that no batch was started and the
// callback is not called.
int KVScanner<unsigned int>::DoScan() {
  if (const int busy = CheckAndGrantSlot(); busy != 0) {
    VORN_ERROR(KVTable,
               "KvTable:%s, KvFid:%llu.%llu.%llu, DoScan, scanner busy, err:%d, try after some "
               "time",
               path_.c_str(), store_fid_, busy);
    return busy;
  }
  FidMsg fid;
  if (const int error = table_->GetKVFid(&fid); error != 0) {
    // ScanDone will not run for this batch, so the slot is given back here; otherwise each later
    // scan would find it busy.
    releaseSlot();
    return error;
  }
  list_->Clear();
  auto* area = new KVScannerWA<unsigned int>();
  area->Init(nullptr, list_, this);
  area->callback_ = callback_;
  if (complete_) {
    // Nothing is sent: ScanDone is run directly to free area and slot, and the callback gets
    // status 0 with an empty list, then ENOENT.
    area->call_->reply.set_status(0);
    ScanDone(area, ENOENT);
    return 0;
  }
  Send(area, Fid::From(fid));
  return 0;
}

void KVScanner<unsigned int>::Send(KVScannerWA<unsigned int>* area, const Fid& store) {
  KvstoreScanRequest& request = area->call_->request;
  store.CopyTo(request.mutable_fid());
  *request.mutable_startkey() = *start_key_;
  *request.mutable_endkey() = *end_key_;
  request.set_firstflag(false);
  *request.mutable_creds() = *creds_;
  request.set_thirdflag(false);
  request.set_fifthflag(true);
  // Event, request and reply live in the area, and the lambda holds it as a bare pointer, so it
  // must last until ScanDone.
  SendKvEvent(*queue_, area->call_->event, store, KvstoreScanProc, request, &area->call_->reply,
              /*is_update=*/false, [area](Status status) { ScanDone(area, status.code()); });
}

void KVScanner<unsigned int>::ScanDone(void* work_area, int error) {
  auto* area = static_cast<KVScannerWA<unsigned int>*>(work_area);
  KVScanner<unsigned int>& scanner = *area->scanner_;
  KvstoreScanResponse& reply = area->call_->reply;
  const int result = error;
  // The caller owns scanner.area_; a different area was made by DoScan and is deleted here.
  const bool owned = area != scanner.area_;

  // ENOSPC is handled like success, entries and cookie included, but the caller still receives the
  // code.
  if (result == 0 || result == ENOSPC) {
    VORN_DEBUG(KVTable, "ScanDone, kvFid:%llu.%llu.%llu, err:%d, total entries in response : %d",
               scanner.store_fid_, result, reply.kvmsg_size());
    // The entries move: the reply is not read for them again, and their values are not copied.
    for (KvMsg& entry : *reply.mutable_kvmsg()) *area->list_->add_kvmsg() = std::move(entry);
    if (reply.has_cookie()) {
      // A cookie for key 500 turns a range of 0 to 4294967295 into 500 to 4294967295 for the next
      // batch.
      scanner.setCookie(reply.cookie());
    } else {
      VORN_DEBUG(KVTable, "ScanDone, kvFid:%llu.%llu.%llu, marking scan as completed",
                 scanner.store_fid_);
      scanner.complete_ = true;
    }
  } else {
    // Start key and complete_ stay as they were, so the next batch asks for the same range again.
    VORN_ERROR(KVTable, "ScanDone, kvFid:%llu.%llu.%llu, err: %d", scanner.store_fid_, result);
  }

  // Free before the caller hears, so that it may ask for the next batch from its completion. The
  // next batch may then reuse the work area at once.
  KvScannerCallback* const callback = area->callback_;
  KvList* const list = area->list_;
  const int status = reply.status();
  const KvCompletion done = area->done_;
  void* const arg = area->arg_;
  if (owned) delete area;
  scanner.releaseSlot();
  if (callback != nullptr) {
    callback->ProcessScanResults(list, status);
    callback->ScanFinished(result);
  } else {
    done(arg, result);
  }
}

void KVScanner<unsigned int>::setCookie(const KvStoreKey& cookie) {
  if (cookie.has_uintkey()) {
    VORN_ERROR(KVTable, "KvTable:%s, KvFid:%llu.%llu.%llu, Setting cookies for kvScan, key : %d",
               path_.c_str(), store_fid_, static_cast<int>(cookie.uintkey()));
  } else if (!cookie.has_longkey()) {
    return;
  }
  // Whole, so that a key past 32 bits goes on from where it was.
  *start_key_ = cookie;
}

}  // namespace vorn::fs
