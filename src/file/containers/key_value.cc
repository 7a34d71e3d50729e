/*
 * Reads a key-value store that is addressed by a Fid: one key, one page of a range, or a whole
 * range. A lookup and a single page are one call each through VorClient, and the resulting Status
 * becomes the returned code. A whole scan builds a RangeScan for the length of one call. It keeps
 * one request, fetches a page, moves the entries into the caller's list and puts the page's cookie
 * in as the next start key.
 */
#include "vorn/key_value.h"

#include "base/clock.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "file/containers/paging.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

// A null bound leaves its field unset, which the server can tell from a key that is present but
// empty. The keys are copied, so the pointers are not needed afterwards.
KvstoreScanRequest ScanRequest(const Fid& store, const KvStoreKey* start, const KvStoreKey* end) {
  KvstoreScanRequest request;
  store.CopyTo(request.mutable_fid());
  if (start != nullptr) *request.mutable_startkey() = *start;
  if (end != nullptr) *request.mutable_endkey() = *end;
  return request;
}

// A whole scan. It asks the master, as an update would, but a failure counts as a query's, and the
// tries are counted over all its pages.
class RangeScan {
 public:
  RangeScan(VorClient& client, const Fid& store, const KvScan& scan)
      : client_(client),
        store_(store),
        scan_(scan),
        request_(ScanRequest(store, scan.start, scan.end)) {
    request_.set_firstflag(false);
    request_.set_thirdflag(scan.flag);
    request_.set_fifthflag(true);
  }

  Status Run(KvList* list) {
    // The step runs only once the cookie has passed the check at the end of the body. If the first
    // page returns cookie m, the second request starts at m, with the end key and the flags
    // unchanged.
    for (KvstoreScanResponse page;; *request_.mutable_startkey() = page.cookie()) {
      VORN_TRY(FetchPage(&page));
      for (KvMsg& entry : *page.mutable_kvmsg()) {
        *list->add_kvmsg() = std::move(entry);
        // The limit is tested after each entry is added. With a limit of 3 and a page of 5, the
        // scan ends after the third and drops the other two. A limit of 0 is never met, since the
        // size is at least 1 here, so the scan then runs to the end of the range.
        if (list->kvmsg_size() == scan_.max_entries) return Status::Ok();
      }
      if (!page.hasmore()) return Status::Ok();
      // For the first page the comparison is with the caller's start key, or with an empty key if
      // there was none.
      if (!CookieAdvances(page.has_cookie(), page.cookie(), request_.startkey()))
        return Status(EIO);
    }
  }

 private:
  Status FetchPage(KvstoreScanResponse* page) {
    // Shared by the two hooks: the first sets it, and the second reads it to log the elapsed
    // milliseconds.
    MonoTime sent;
    const auto start_clock = [&](Attempt&) {
      sent = Clock::Now();
      return Status::Ok();
    };
    const auto examine = [&](const Attempt& attempt, Outcome& outcome) {
      VORN_DEBUG(ProfileRpc,
                 "Profile: KvstoreScanProc to server %s, name %s fid %llu.%llu.%llu took %ld msec "
                 "err %d",
                 PeerName{attempt.binding}, scan_.name, store_, (Clock::Now() - sent) / Millis(1),
                 outcome.transport.code());
      // This may rewrite the outcome, so it comes before the decision is left to the policy, which
      // would otherwise see a full page as ENOSPC.
      Examine(outcome);
      return Interception::kAskPolicy;
    };
    return client_.Call(KvstoreScanProc, store_, request_, page,
                        {.label = "KvstoreScanProc",
                         .prepare = start_clock,
                         .intercept = examine,
                         .locate = [this] { return FindMaster(); },
                         .tries = &tries_});
  }

  Result<ServerBinding> FindMaster() {
    Result<ServerBinding> master = client_.cid_cache().GetBinding(store_.cid, {.is_update = true});
    if (!master.ok()) {
      VORN_ERROR(Client, "Scan failed on kvstore %s, no server found for cid %llu", scan_.name,
                 store_.cid);
    }
    return master;
  }

  static void Examine(Outcome& outcome) {
    // This is how a server says that the page is full.
    if (outcome.reply == ENOSPC) outcome.reply = Status::Ok();

    // The reply's status is looked at only if the transport succeeded, so one outcome logs at most
    // one error.
    if (!outcome.transport.ok()) {
      VORN_ERROR(Client, "KvstoreScan RPC failed with an error %lld", outcome.transport.code());
    } else if (!outcome.reply.ok()) {
      VORN_ERROR(Client, "Kvstore rpc status is non zero %lld", outcome.reply.code());
    }
  }

  VorClient& client_;
  const Fid store_;
  // Held by reference: the caller's KvScan must outlive this object.
  const KvScan& scan_;
  KvstoreScanRequest request_;
  int tries_ = 0;
};

}  // namespace

int LookupKV(VorClient* client, const Fid& store, const KvStoreKey& key,
             KvstoreLookupResponse* reply) {
  VORN_DEBUG(Client, "-- Enter LookupKV for fid %llu.%llu.%llu", store);
  KvstoreLookupRequest request;
  store.CopyTo(request.mutable_fid());
  *request.mutable_key() = key;

  const Status status =
      client->Call(KvstoreLookupProc, store, request, reply,
                   {.label = "KvstoreLookupProc",
                    .line = VORN_REQUEST_LINE("KvstoreLookupProc fid %llu.%llu.%llu", store)});
  if (status.ok()) {
    VORN_DEBUG(Client, "LookupKV: success");
  } else {
    VORN_ERROR(Client, "LookupKV failed with error %s(%lld) for fid %llu.%llu.%llu", status, store);
  }
  return status.code();
}

// Fetches one page and leaves the paging to the caller, who finds the cookie and the sign that
// more follows in `reply`. Unlike RangeScan it sets none of the three flags. The start key is
// required, while `end` may be null.
int ScanKVBatch(VorClient* client, const Fid& store, const KvStoreKey& start, const KvStoreKey* end,
                KvstoreScanResponse* reply) {
  VORN_DEBUG(Client, "-- Enter ScanKVBatch for fid %llu.%llu.%llu", store);
  KvstoreScanRequest request = ScanRequest(store, &start, end);

  const Status status =
      client->Call(KvstoreScanProc, store, request, reply,
                   {.label = "KvstoreScanProc",
                    .line = VORN_REQUEST_LINE("KvstoreScanProc fid %llu.%llu.%llu", store)});
  if (status.ok()) {
    VORN_DEBUG(Client, "ScanKVBatch: success");
  } else {
    VORN_ERROR(Client, "ScanKVBatch failed with error %s(%lld) for fid %llu.%llu.%llu", status,
               store);
  }
  return status.code();
}

int ScanKV(VorClient* client, const Fid& store, const KvScan& scan, KvList* list) {
  // Old contents go even if the scan then fails. After a failure the list holds the entries of the
  // pages that came before it.
  list->Clear();
  return RangeScan(*client, store, scan).Run(list).code();
}

}  // namespace vorn::fs
