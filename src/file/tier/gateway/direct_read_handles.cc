/*
 * Decides whether this process may read a volume's tiered data directly and, if so, opens what
 * that takes. OpenIfEligible runs the steps in order: eligibility, the volume's erasure-coding
 * settings from the CLDB, a library client made with them, and the VCD map found through the tier
 * id that came with the settings. The resulting object owns both the library client and the map
 * reader, and its destructor gives the client back. The map opener is a process-wide hook that
 * must be installed before a volume can be eligible.
 */
#include "file/tier/gateway/direct_read_handles.h"

#include <atomic>

#include "base/format.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "cldb/tier_gateways.h"
#include "cldb/volume_queries.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "dispatch/task_executor.h"
#include "file/tier/gateway/cloud_sdk.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

// Constant initialisation matters: the pointer is null before any static initialiser runs, so an
// opener installed by one in another source file is not overwritten afterwards.
constinit std::atomic<VcdMapOpener> vcd_map_opener = nullptr;

// The two arguments of createECClient to which this client gives no meaning.
constexpr int kUnspecified = 127;

// The initial values stand where the CLDB's reply lacks the field. ecStripeDepth is in bytes, so
// its default of 4 << 20 is 4194304.
struct TieringInfo {
  uint64_t tierId = 0;
  uint32_t numDataColumns = 4;
  uint32_t numParityColumns = 2;
  uint32_t numLocalParityColumns = 0;
  uint32_t ecStripeDepth = 4 << 20;
  bool wireSecurity = true;
};

// The process-wide conditions come first, as they need no call to the CLDB. A failed volume lookup
// is returned as an error, not as false, so that VolCache does not record the volume as
// ineligible.
Result<bool> IsEligibleForTierDirectRead(VorClient& client, uint64_t volume_id) {
  const bool g_pelkConfTierDirectRead = Settings().params.pelkDirectTieredDataRead;
  // Testing the opener here is what lets GetVcdMapInode call it without a null check.
  if (!g_isPelk || !g_pelkConfTierDirectRead || !g_isCloudSdkLoaded || vcd_map_opener == nullptr) {
    VORN_DEBUG(Cidcache,
               "Direct tiered read not possible for volId %lu, g_isPelk: %d, "
               "g_pelkConfTierDirectRead: %d, g_isCloudSdkLoaded: %d, isECtier: %d",
               volume_id, g_isPelk.load(), g_pelkConfTierDirectRead, g_isCloudSdkLoaded.load(), 1);
    return false;
  }

  cldb::VolumePropertiesLookupResponse reply;
  const Status status =
      GetVolumeProperties(client.cid_cache().cldb(), static_cast<uint32_t>(volume_id), &reply);
  if (!status.ok()) {
    VORN_ERROR(Cidcache, "Failed to get volume properties for volId: %lu, err: %d", volume_id,
               status.code());
    return status;
  }
  if (!reply.volproperties().ismirror()) return true;
  VORN_DEBUG(Cidcache, "Volume with id %lu is a mirror, direct tiered read not possible",
             volume_id);
  return false;
}

Result<TieringInfo> GetVolTieringInfo(VorClient& client, uint64_t volume_id) {
  cldb::VolumePropertiesLookupRequest request;
  request.set_volumeid(static_cast<int32_t>(volume_id));
  VORN_TRY(client.credentials().AddCredentials(request.mutable_creds()));
  cldb::VolumePropertiesLookupResponse reply;
  VORN_TRY(TRELGwSendReqToCLDB(client.cid_cache().cldb(), cldb::VolumePropertiesLookupProc, request,
                               &reply, /*use_master=*/true));

  const cldb::VolumeProperties& volume = reply.volproperties();
  TieringInfo info;
  info.tierId = volume.tierprops().tierid();
  if (volume.has_numecdatacolumns()) info.numDataColumns = volume.numecdatacolumns();
  if (volume.has_numecparitycolumns()) info.numParityColumns = volume.numecparitycolumns();
  info.numLocalParityColumns = volume.numeclocalparitycolumns();
  if (volume.has_wiresecurityenabled()) info.wireSecurity = volume.wiresecurityenabled();
  if (volume.has_ecstripedepthmb()) {
    // Converts megabytes to bytes: 8 becomes 8388608. The cast comes first so that the shift is
    // done on an unsigned value; the result fits 32 bits for fewer than 4096 MB.
    info.ecStripeDepth = static_cast<uint32_t>(volume.ecstripedepthmb()) << 20;
  }
  VORN_DEBUG(Cidcache,
             "Got tierId %lu, numDataColumns %u, numParityColumns %u, numLocalParityColumns %u, "
             "wiresecurity %d, ecStripeDepth %u for volId %lu ",
             info.tierId, info.numDataColumns, info.numParityColumns, info.numLocalParityColumns,
             info.wireSecurity, info.ecStripeDepth, volume_id);
  return info;
}

// Besides the client it hands out the tier id, which GetVcdMapInode needs next. The id is set
// before the client is created.
Result<void*> GetECClient(VorClient& client, const CloudSdk& sdk, uint64_t volume_id,
                          uint64_t* tier_id) {
  VORN_ASSIGN(const TieringInfo info, GetVolTieringInfo(client, volume_id));
  *tier_id = info.tierId;
  // Creating a client may block, so it runs under RunBlocking. The library signals failure by a
  // null pointer, which becomes EIO below.
  void* const ec_client = RunBlocking([&] {
    return sdk.createECClient(volume_id, info.wireSecurity, info.numDataColumns,
                              info.numParityColumns, info.numLocalParityColumns, info.ecStripeDepth,
                              kUnspecified, kUnspecified, &client);
  });
  if (ec_client != nullptr) return ec_client;
  VORN_ERROR(Cidcache, "createECClient failed for volume %lu", volume_id);
  return Status(EIO);
}

Result<std::unique_ptr<VcdMapReader>> GetVcdMapInode(VorClient& client, uint64_t volume_id,
                                                     uint64_t tier_id) {
  cldb::TierLookupResponse reply;
  VORN_TRY(GetECVolTierProps(client.cid_cache().cldb(), tier_id, &reply));
  // The lookup can succeed as a call and still carry a failure in the reply, so both are checked
  // before the tier's properties are used.
  VORN_TRY(Status(reply.status()));
  // With a metavolume path of /meta and volume 7, the table is /meta/7/vmap.db.
  const std::string path =
      StrFormat("%s/%llu/%s", reply.tierproperties().metavolumepath(), volume_id, "vmap.db");
  VORN_DEBUG(Cidcache, "GetVcdMapInode: tablePath %s", path);
  return vcd_map_opener.load()(client, path);
}

}  // namespace

void InstallVcdMapOpener(VcdMapOpener opener) { vcd_map_opener = opener; }

// Has three outcomes: handles, a null pointer for a volume that may not be read directly, and an
// error. VolCache stores the first two with the volume's record; after an error it stores nothing,
// so a later request tries again.
Result<std::shared_ptr<const DirectReadHandles>> DirectReadHandles::OpenIfEligible(
    VorClient& client, uint64_t volume_id) {
  VORN_ASSIGN(const bool eligible, IsEligibleForTierDirectRead(client, volume_id));
  if (!eligible) return std::shared_ptr<const DirectReadHandles>();

  const CloudSdk* const sdk = LoadedCloudSdk();
  if (sdk == nullptr) {
    VORN_ERROR(Cidcache, "EC client functions not initialized");
    return Status(EINVAL);
  }

  uint64_t tier_id = 0;
  const Result<void*> ec_client = GetECClient(client, *sdk, volume_id, &tier_id);
  if (!ec_client.ok()) {
    VORN_ERROR(Cidcache, "Error in getting ECClient for volId %lu err (%d)", volume_id,
               ec_client.code());
    return ec_client.status();
  }
  // The handles take over the library client before the map is opened. If opening the map fails,
  // the early return destroys them, and the destructor deletes the client.
  auto handles = std::make_shared<DirectReadHandles>(*sdk, *ec_client);

  Result<std::unique_ptr<VcdMapReader>> map = GetVcdMapInode(client, volume_id, tier_id);
  if (!map.ok()) {
    VORN_ERROR(Cidcache, "Error in getting VcdMapInode for volId %lu err (%d)", volume_id,
               map.code());
    return map.status();
  }
  handles->vcdMap = std::move(*map);
  return std::shared_ptr<const DirectReadHandles>(std::move(handles));
}

// The body runs before the members are destroyed, so the library client goes first and the map
// reader after it. RunBlocking must finish before returning, since the lambda uses `this`.
DirectReadHandles::~DirectReadHandles() {
  RunBlocking([this] { sdk.deleteECClient(ecClient); });
}

}  // namespace vorn::fs
