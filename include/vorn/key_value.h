#pragma once

// Reading the key-value stores that the file servers keep. These calls block, act as the calling
// thread's user, and return 0 or an error code.

#include "vorn/export.h"
#include "vorn/fid.h"

namespace vorn::fs {

class KvList;
class KvStoreKey;
class KvstoreLookupResponse;
class KvstoreScanResponse;
class VorClient;

VORN_EXPORT int LookupKV(VorClient* client, const Fid& store, const KvStoreKey& key,
                         KvstoreLookupResponse* reply);

// One page from `start` on, with the cookie and the flag by which the caller goes on. `end` may be
// null.
VORN_EXPORT int ScanKVBatch(VorClient* client, const Fid& store, const KvStoreKey& start,
                            const KvStoreKey* end, KvstoreScanResponse* reply);

struct KvScan {
  const char* name = "";  // The store's, for the log.
  const KvStoreKey* start = nullptr;
  const KvStoreKey* end = nullptr;
  int max_entries = 0;  // 0 for all.
  bool flag = false;    // Passed on to the server.
};

// The whole range, from the container's master. After a failure `list` holds the pages before it.
// EIO if the server's pages do not advance.
VORN_EXPORT int ScanKV(VorClient* client, const Fid& store, const KvScan& scan, KvList* list);

}  // namespace vorn::fs
