#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/fid.h"
#include "client/rpc_event_queue.h"
#include "proto/fileserver.pb.h"
#include "vorn/kv_table.h"

namespace vorn::fs {

// What one asynchronous key operation keeps until its completion has run.
struct KvCall {
  RpcEvent event;
  KvStoreMultiopRequest multiop;
  KvStoreMultiopResponse multiop_reply;
  KvstoreLookupRequest lookup;
  KvstoreLookupResponse lookup_reply;
  KvCompletion done = nullptr;
  void* arg = nullptr;
  unsigned char* value = nullptr;
  unsigned long* length = nullptr;
};

// What one scan batch keeps.
struct KvScanCall {
  RpcEvent event;
  KvstoreScanRequest request;
  KvstoreScanResponse reply;
  KvStoreKey spare;
};

// A key of a store of `key_type`: a UintKey store takes 32 bits, any other 64.
KvStoreKey EncodeKvKey(int key_type, uint64_t key);

// The requests of the three forms of the table's operations. A set without `value` is a delete.
void BuildKvMutation(const Fid& store, const CredentialsMsg* creds, const KvStoreKey& key,
                     std::optional<std::string_view> value, KvStoreMultiopRequest* request);
void BuildKvLookup(const Fid& store, const CredentialsMsg* creds, const KvStoreKey& key,
                   KvstoreLookupRequest* request);

// Sends `event` through `queue` with the few tries of a call that fails fast; `done` gets the
// result, on the sender's queue.
void SendKvEvent(RpcEventQueue& queue, RpcEvent& event, const Fid& store, uint16_t procedure,
                 const RpcMessage& request, RpcMessage* reply, bool is_update,
                 std::function<void(Status)> done);

// The work-area header's in-use bit.
inline constexpr uint32_t kKvAreaInUse = 1;
inline void MarkInUse(KvWorkAreaHeader& header, const char* file, int line) {
  header.state |= kKvAreaInUse;
  header.file = file;
  header.line = line;
}

}  // namespace vorn::fs
