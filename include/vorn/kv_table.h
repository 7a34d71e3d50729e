#pragma once

// A small table of unsigned 32-bit keys and byte-string values, kept in one key-value store file,
// and a scanner that reads it in key order. Every call returns 0 or an error code; the
// asynchronous ones give theirs to their completion instead.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "vorn/export.h"
#include "vorn/fid.h"

namespace vorn::fs {

class CredentialsMsg;
class KvList;
class KvStoreKey;
class RpcEventQueue;
class VorClient;
enum FSKeyType : int;

struct KvCall;
struct KvScanCall;

// Gets the caller's argument and the result.
using KvCompletion = void (*)(void* arg, int status);

// The state bits of a work area, and the place in the code that last prepared it.
struct KvWorkAreaHeader {
  uint32_t state = 0;
  int line = 0;
  const char* file = nullptr;
};

// The work area of one asynchronous operation. The caller keeps it alive, and leaves it alone,
// until the completion has run.
class VORN_EXPORT KvWorkArea {
 public:
  KvWorkArea();
  ~KvWorkArea();
  KvWorkArea(const KvWorkArea&) = delete;
  KvWorkArea& operator=(const KvWorkArea&) = delete;

  KvWorkAreaHeader header;

 private:
  template <typename Key>
  friend class KVTable;
  std::unique_ptr<KvCall> call_;
};

// For an insert or a delete.
class KVStoreMultiopWA : public KvWorkArea {};

// For a lookup.
class KVStoreLookupWA : public KvWorkArea {};

template <typename Key>
class KVTable;

// Not thread-safe while it is set up or removed; the key operations may run in parallel, each
// asynchronous one with its own work area. Its completions run on the sender's dispatch queue, or
// on a work queue when the sender is on none; the waiting forms are therefore for other threads.
template <>
class VORN_EXPORT KVTable<unsigned int> {
 public:
  KVTable();
  ~KVTable();
  KVTable(const KVTable&) = delete;
  KVTable& operator=(const KVTable&) = delete;

  // Finds the store `name` in the directory `dir`, or makes it with mode 0660 and `keyType`
  // (UintKey or LongKey). The table is usable only when it was given a queue. EEXIST when it
  // was set up already.
  int Init(VorClient* client, char* dir, char* name, FSKeyType keyType, CredentialsMsg* creds,
           RpcEventQueue* queue);
  bool Exist() const { return initialised_; }

  // Whether the store `name` in `dir` holds nothing; the table itself plays no part.
  int IsEmpty(VorClient* client, const char* dir, const char* name, bool* empty);

  // Removes the store.
  int DeleteKv();
  int GetKVFid(FidMsg* fid);
  int GetKvPath(char** path);  // A copy that the caller frees.

  // The one-argument forms return a new key, which the caller deletes.
  void BuildKVKey(unsigned int key, KvStoreKey* out);
  KvStoreKey* BuildKVKey(unsigned int key);
  KvStoreKey* BuildMinKVKey();
  KvStoreKey* BuildMaxKVKey();

  // Through the table's queue, with the table's credentials; a server that is down fails them
  // after three tries. A lookup is given the buffer's size in `*length` and sets it to the value's
  // size; ERANGE when the buffer is too small.
  void InsertAsync(unsigned int key, unsigned char* value, unsigned long length, KvCompletion done,
                   void* arg, KVStoreMultiopWA* area);
  void LookupAsync(unsigned int key, unsigned char* value, unsigned long* length, KvCompletion done,
                   void* arg, KVStoreLookupWA* area);
  void DeleteAsync(unsigned int key, KvCompletion done, void* arg, KVStoreMultiopWA* area);

  // The same, waiting for the completion.
  int SyncInsert(unsigned int key, unsigned char* value, unsigned long length);
  int SyncLookup(unsigned int key, unsigned char* value, unsigned long* length);
  int SyncDelete(unsigned int key);

  // Straight from the calling thread, without the queue. A lookup acts as the calling thread's
  // user.
  int Insert(unsigned int key, unsigned char* value, unsigned long length);
  int Lookup(unsigned int key, unsigned char* value, unsigned long* length);
  int Delete(unsigned int key);

 private:
  std::string dir_;
  std::string name_;
  std::string path_;
  int key_type_ = 0;
  VorClient* client_ = nullptr;
  bool initialised_ = false;
  Fid dir_fid_;
  Fid store_fid_;
  std::unique_ptr<CredentialsMsg> creds_;
  RpcEventQueue* queue_ = nullptr;
};

template <typename Key>
class KVScanner;

// The receiver of a scanner's batches.
class KvScannerCallback {
 public:
  // The batch's entries, and the status that the server gave.
  virtual void ProcessScanResults(KvList* list, int status) = 0;
  // The batch's result.
  virtual void ScanFinished(int status) = 0;

 protected:
  ~KvScannerCallback() = default;
};

// The work area of one batch.
template <typename Key>
class KVScannerWA;

template <>
class VORN_EXPORT KVScannerWA<unsigned int> {
 public:
  KVScannerWA();
  ~KVScannerWA();
  KVScannerWA(const KVScannerWA&) = delete;
  KVScannerWA& operator=(const KVScannerWA&) = delete;

  void Init(KvCompletion done, KvList* list, KVScanner<unsigned int>* scanner);
  void DeInit() {}

  KvWorkAreaHeader header;

 private:
  friend class KVScanner<unsigned int>;
  std::unique_ptr<KvScanCall> call_;
  KvCompletion done_ = nullptr;
  void* arg_ = nullptr;
  KvList* list_ = nullptr;
  KVScanner<unsigned int>* scanner_ = nullptr;
  KvScannerCallback* callback_ = nullptr;
};

// Reads a table in key order, a batch at a time, with at most one batch in flight. The scan ends
// at the first batch that leaves nothing to go on from; later batches are empty.
template <>
class VORN_EXPORT KVScanner<unsigned int> {
 public:
  KVScanner();
  ~KVScanner();
  KVScanner(const KVScanner&) = delete;
  KVScanner& operator=(const KVScanner&) = delete;

  // The caller drives it with Next, and each batch ends in `done` with `arg`, in `area`.
  int Init(KVTable<unsigned int>* table, CredentialsMsg* creds, VorClient* client,
           RpcEventQueue* queue, KvList* list, KVScannerWA<unsigned int>* area, KvCompletion done,
           void* arg);
  // The caller drives it with DoScan, and each batch ends in `callback`.
  int Init(KVTable<unsigned int>* table, CredentialsMsg* creds, VorClient* client,
           RpcEventQueue* queue, KvScannerCallback* callback, KvList* list);

  // Each batch replaces what `list` held. A batch ended with ENOSPC has its entries, and more
  // follow.
  void Next();
  int DoScan();  // EBUSY while a batch is in flight.

  // The end of every batch: the work area and the transport's result.
  static void ScanDone(void* area, int error);
  void setCookie(const KvStoreKey& cookie);

  bool ScanComplete() const { return complete_; }
  void EndScan() { complete_ = true; }

  int CheckAndGrantSlot();  // 0, or EBUSY when a batch holds the slot.
  void releaseSlot();

 private:
  void Begin(KVTable<unsigned int>* table, CredentialsMsg* creds, VorClient* client,
             RpcEventQueue* queue);
  void Send(KVScannerWA<unsigned int>* area, const Fid& store);

  VorClient* client_ = nullptr;
  std::unique_ptr<CredentialsMsg> creds_;
  bool complete_ = false;
  KVTable<unsigned int>* table_ = nullptr;
  std::string path_;
  Fid store_fid_;
  std::unique_ptr<KvStoreKey> start_key_;
  std::unique_ptr<KvStoreKey> end_key_;
  RpcEventQueue* queue_ = nullptr;
  KvScannerCallback* callback_ = nullptr;
  KvList* list_ = nullptr;
  KVScannerWA<unsigned int>* area_ = nullptr;
  KvCompletion done_ = nullptr;
  void* arg_ = nullptr;
  std::atomic_flag slot_;
  bool initialised_ = false;
};

}  // namespace vorn::fs
