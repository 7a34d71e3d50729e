/*
 * Keeps one record for each volume: its tiering gateway, its erasure-coding properties and, where
 * allowed, its handles for direct reads. Lookups by volume return a copy of the record or have it
 * fetched from the CLDB through FetchPatiently, which waits out EAGAIN. Reads and transfers share
 * the records but differ in how many tries they get and in what they accept as a gateway.
 * Refreshing replaces the gateway and keeps the handles. The mutex guards the map of records and
 * is not held while fetching or while closing handles. The free functions at the end start from a
 * container id instead.
 */
#include "file/tier/gateway/vol_cache.h"

#include <utility>

#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "cldb/server_bindings.h"
#include "client/vor_client.h"
#include "dispatch/sleep.h"
#include "file/tier/gateway/direct_read_handles.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

// Tries include the first one. With pauses of 10 seconds, reads give up after 4 tries and 30
// seconds of waiting, transfers after 8 tries and 70 seconds.
constexpr int kMaxTries = 4;
constexpr int kMaxTransferTries = 8;
constexpr Seconds kBusyPause(10);

// EAGAIN and ENOENT are answers here, which the CLDB loop must not wait out.
int GiveStatus(const cldb::VolumeTierGatewayResponse& reply) {
  // Zero makes the CLDB loop accept the reply. GetVolTierProp afterwards reads the true status
  // from the reply itself, so these two values are not lost.
  return reply.status() == EAGAIN || reply.status() == ENOENT ? 0 : reply.status();
}

// A record may exist without a gateway, for instance one kept for its erasure-coding properties.
// Reads get ENODEV for it; the transfer methods pass the null binding on to their caller.
Result<RpcBinding*> Usable(RpcBinding* binding) {
  if (binding == nullptr) return Status(ENODEV);
  return binding;
}

Result<uint64_t> VolumeOf(VorClient& client, uint32_t cid) {
  const Result<uint64_t> volume = client.cid_cache().containers().GetVolIdForCid(cid);
  if (!volume.ok()) {
    VORN_ERROR(Cidcache, "Error in getting VolId for cid %uerr %d", cid, volume.code());
  }
  return volume;
}

}  // namespace

Result<RpcBinding*> VolCache::GetVolumeGatewayBinding(uint64_t volume_id) {
  VORN_ASSIGN(const VolCacheEntry entry, GatewayEntry(volume_id, Asker::kReads));
  return Usable(entry.gwBinding);
}

Result<RpcBinding*> VolCache::RefreshVolumeCacheEntry(uint64_t volume_id,
                                                      const RpcBinding* failed) {
  VORN_ASSIGN(const VolCacheEntry entry, RefreshEntry(volume_id, failed, Asker::kReads));
  return Usable(entry.gwBinding);
}

Result<VolCache::TransferGateway> VolCache::GetTransferGateway(uint64_t volume_id) {
  VORN_ASSIGN(const VolCacheEntry entry, GatewayEntry(volume_id, Asker::kTransfer));
  return TransferGateway{.volume = entry.gatewayVolume, .binding = entry.gwBinding};
}

Result<VolCache::TransferGateway> VolCache::RefreshTransferGateway(uint64_t volume_id,
                                                                   const RpcBinding* failed) {
  VORN_ASSIGN(const VolCacheEntry entry, RefreshEntry(volume_id, failed, Asker::kTransfer));
  return TransferGateway{.volume = entry.gatewayVolume, .binding = entry.gwBinding};
}

// The two kinds of nothing differ: nullopt means that the volume has no record, a null pointer
// inside the optional that its record has no gateway.
std::optional<RpcBinding*> VolCache::LookupVolumeGatewayBinding(uint64_t volume_id) {
  const std::optional<VolCacheEntry> entry = Lookup(volume_id);
  return entry ? std::optional(entry->gwBinding) : std::nullopt;
}

// A record without a usable gateway is asked about again; for a transfer, so is one whose reply
// named no gateway of this volume.
Result<VolCache::VolCacheEntry> VolCache::GatewayEntry(uint64_t volume_id, Asker asker) {
  const std::optional<VolCacheEntry> known = Lookup(volume_id);
  if (!known) return Get(volume_id, "trelgateway", asker);
  // The id is narrowed as in the request to the CLDB. An empty gatewayVolume compares unequal, so
  // a reply that named no volume counts as not named.
  const bool named = known->gatewayVolume == static_cast<int32_t>(volume_id);
  if (known->gwBinding == nullptr || (asker == Asker::kTransfer && !named)) {
    // Passing the record's own binding as the failed one makes Refresh see the record as stale;
    // this also works for null, which equals null.
    return RefreshEntry(volume_id, known->gwBinding, asker);
  }
  return *known;
}

Result<VolCache::VolCacheEntry> VolCache::RefreshEntry(uint64_t volume_id, const RpcBinding* failed,
                                                       Asker asker) {
  Result<VolCacheEntry> entry =
      FetchPatiently(volume_id, asker, [&] { return Refresh(volume_id, failed, asker); });
  if (!entry.ok()) {
    VORN_ERROR(Cidcache, "Error %d in getting volid %luto trelgateway mapping", entry.code(),
               volume_id);
  }
  return entry;
}

Result<ECProps> VolCache::GetVolumeECProps(uint64_t volume_id) {
  VORN_ASSIGN(const VolCacheEntry entry, Get(volume_id, "trelgateway"));
  return entry.ec;
}

Result<bool> VolCache::GetTierDirectReadEligibility(uint64_t volume_id) {
  VORN_ASSIGN(const VolCacheEntry entry, Get(volume_id, "isTierDirectReadEligible"));
  // The handles double as the flag: they are null for a volume without erasure coding as well as
  // for one that OpenIfEligible turned down.
  return entry.direct != nullptr;
}

Result<std::shared_ptr<const DirectReadHandles>> VolCache::GetECClientAndVcdMapInode(
    uint64_t volume_id) {
  VORN_ASSIGN(const VolCacheEntry entry, Get(volume_id, "EC Client and vcdMapInode Object"));
  return entry.direct;
}

std::optional<ECProps> VolCache::LookupVolumeECProps(uint64_t volume_id) {
  const std::optional<VolCacheEntry> entry = Lookup(volume_id);
  return entry ? std::optional(entry->ec) : std::nullopt;
}

std::optional<bool> VolCache::LookupTierDirectReadEligibility(uint64_t volume_id) {
  const std::optional<VolCacheEntry> entry = Lookup(volume_id);
  return entry ? std::optional(entry->direct != nullptr) : std::nullopt;
}

// Returns a copy made under the lock. Its shared pointer keeps the direct-read handles open even
// if the record is evicted right after.
std::optional<VolCache::VolCacheEntry> VolCache::Lookup(uint64_t volume_id) {
  const MutexLock lock(mutex_);
  const VolCacheEntry* const entry = entries_.Find(volume_id);
  return entry != nullptr ? std::optional(*entry) : std::nullopt;
}

// Closing the handles of an evicted record may wait, so the record outlives the lock.
void VolCache::Store(uint64_t volume_id, const VolCacheEntry& entry) {
  MutexLock lock(mutex_);
  const auto evicted = entries_.Put(volume_id, entry);
  // The unlock must be explicit. Locals are destroyed in reverse order, so `evicted` would
  // otherwise close its handles before `lock` released the mutex, and other lookups would wait for
  // that.
  lock.unlock();
}

Result<VolCache::VolCacheEntry> VolCache::Get(uint64_t volume_id, const char* mapping,
                                              Asker asker) {
  if (std::optional<VolCacheEntry> known = Lookup(volume_id)) return *std::move(known);

  const Result<VolCacheEntry> entry =
      FetchPatiently(volume_id, asker, [&]() -> Result<VolCacheEntry> {
        // Looks again on each try, because another caller may have stored the record since the
        // check above, for example during a pause of 10 seconds.
        if (std::optional<VolCacheEntry> known = Lookup(volume_id)) return *std::move(known);
        return CreateVolumeCacheEntry(volume_id, asker);
      });
  if (!entry.ok()) {
    VORN_ERROR(Cidcache, "Error %d in getting volid %lu to %s mapping", entry.code(), volume_id,
               mapping);
  }
  return entry;
}

// Stores the record once each step has succeeded. If opening the handles fails, the gateway just
// fetched is dropped too and the error is returned, so no record claims that the volume is
// ineligible by mistake.
Result<VolCache::VolCacheEntry> VolCache::CreateVolumeCacheEntry(uint64_t volume_id, Asker asker) {
  VORN_ASSIGN(VolCacheEntry entry, GetVolTierProp(volume_id, asker));
  if (entry.ec.isEC) {
    VORN_ASSIGN(entry.direct, DirectReadHandles::OpenIfEligible(client_, volume_id));
  }
  Store(volume_id, entry);
  return entry;
}

Result<VolCache::VolCacheEntry> VolCache::Refresh(uint64_t volume_id, const RpcBinding* failed,
                                                  Asker asker) {
  const std::optional<VolCacheEntry> known = Lookup(volume_id);
  if (!known) return CreateVolumeCacheEntry(volume_id, asker);
  // Someone else has already replaced the failed binding. If two requests fail on gateway A and
  // the first stores B, the second finds B here and returns it without asking the CLDB.
  if (known->gwBinding != failed) return *known;

  Result<VolCacheEntry> entry = GetVolTierProp(volume_id, asker);
  if (entry.ok()) {
    // The fresh entry has no handles. Without this line a change of gateway would make the volume
    // look ineligible for direct reads until its record was created anew.
    entry->direct = known->direct;
    Store(volume_id, *entry);
  } else if (entry.status() != EAGAIN) {
    VORN_ERROR(Cidcache, "Error in getting volume tier info for volid %ld  err (%d)", volume_id,
               entry.code());
  }
  return entry;
}

Result<VolCache::VolCacheEntry> VolCache::GetVolTierProp(uint64_t volume_id, Asker asker) {
  CidCache& cache = client_.cid_cache();
  cldb::VolumeTierGatewayRequest request;
  request.set_volumeid(static_cast<int32_t>(volume_id));
  request.set_flagtwo(true);
  request.set_iptype(cache.context().getIPType());
  if (asker == Asker::kTransfer) {
    VORN_DEBUG(Client, "TFT:Sending req for gateway, ipType: %u \n", request.iptype());
  }

  cldb::VolumeTierGatewayResponse reply;
  Status status = cache.cldb().SendReqToCLDBWithErrorHandling(
      kCldbProgram, cldb::VolumeTierGatewayProc, request, &reply, CldbTarget::kCurrent,
      [&] { return GiveStatus(reply); });
  // A successful call may still carry EAGAIN or ENOENT, which GiveStatus hid from the loop. They
  // come to light here, and EAGAIN then drives FetchPatiently.
  if (status.ok()) status = Status(reply.status());
  if (!status.ok()) {
    if (asker == Asker::kTransfer && status != EAGAIN) {
      VORN_DEBUG(Client, "TFT:Got status from CLDB for gateway req: %d", status.code());
    }
    return status;
  }
  const bool named = reply.has_gatewayinfo() && reply.has_volumeid();
  return VolCacheEntry{
      .gwBinding = GetNewTrelGatewayBinding(cache.context(), reply.gatewayinfo()),
      .gatewayVolume = named ? std::optional(reply.volumeid()) : std::nullopt,
      .ec = {reply.erasurecoded(), reply.erasurecoded() ? reply.ecsizemb() << 20 : 0}};
}

// Repeats `fetch` for as long as the answer is EAGAIN and tries remain. The last try returns its
// EAGAIN at once, without a pause; any other result, good or bad, ends the loop the first time it
// appears.
Result<VolCache::VolCacheEntry> VolCache::FetchPatiently(
    uint64_t volume_id, Asker asker, const std::function<Result<VolCacheEntry>()>& fetch) {
  const int most = asker == Asker::kTransfer ? kMaxTransferTries : kMaxTries;
  for (int tries = 1;; ++tries) {
    // Fetches go through `fetches_` under the volume id, for first lookups and refreshes alike, so
    // `fetch` has to check the cache itself before it asks the CLDB.
    Result<VolCacheEntry> entry = fetches_.Do(volume_id, fetch);
    if (entry.status() != EAGAIN || tries == most) return entry;
    if (asker == Asker::kTransfer) {
      VORN_DEBUG(Client,
                 "TFT:Got EAGAIN 2, waiting for gateway info.. will retry in 10 seconds.\n");
    } else {
      VORN_ERROR(Cidcache, "Got Eagain from cldb for vol %lu ", volume_id);
    }
    if (!Sleep(kBusyPause, &client_.stop_flag())) return Status(ECANCELED);
  }
}

// The handles go while the client that they were made for is still whole.
void VolCache::Shutdown() {
  // Declared before the lock so that it is destroyed after it: the records are moved out under the
  // mutex, and their handles close once it is released.
  std::vector<VolCacheEntry> dropped;
  const MutexLock lock(mutex_);
  entries_.EraseFrom(uint64_t{0}, [&](uint64_t, VolCacheEntry& entry) {
    dropped.push_back(std::move(entry));
    return true;
  });
}

Result<RpcBinding*> GetTrelGWBinding(VorClient& client, uint32_t cid) {
  // Unlike VolumeOf, this logs nothing when the container lookup fails; SendReqToTRELGw logs the
  // status that it gets back.
  VORN_ASSIGN(const uint64_t volume, client.cid_cache().containers().GetVolIdForCid(cid));
  const Result<RpcBinding*> binding = client.Attached<VolCache>().GetVolumeGatewayBinding(volume);
  if (!binding.ok()) {
    VORN_ERROR(Cidcache, "Getting binding for volid %u err %d", volume, binding.code());
  }
  return binding;
}

// `failed` must be the binding that the request was sent to. With any other, Refresh would take
// the record for a newer one and return it unchanged.
Result<RpcBinding*> RefreshTrelGWBinding(VorClient& client, uint32_t cid,
                                         const RpcBinding* failed) {
  VORN_ASSIGN(const uint64_t volume, VolumeOf(client, cid));
  return client.Attached<VolCache>().RefreshVolumeCacheEntry(volume, failed);
}

Result<ECProps> GetECProps(VorClient& client, uint32_t cid) {
  VORN_ASSIGN(const uint64_t volume, VolumeOf(client, cid));
  const Result<ECProps> props = client.Attached<VolCache>().GetVolumeECProps(volume);
  if (!props.ok()) {
    VORN_ERROR(Cidcache, "Getting EC Props for volid %u err %d", volume, props.code());
  }
  return props;
}

}  // namespace vorn::fs
