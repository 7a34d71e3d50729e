// Filling a window's access record from the file server and the tiering gateway.

#include "base/status_codes.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "dispatch/sleep.h"
#include "file/tier/cluster_scan.h"
#include "file/tier/gateway/direct_lookup.h"
#include "file/tier/gateway/gateway_request.h"
#include "file/tier/token_cache.h"
#include "proto/trelgateway.pb.h"

namespace vorn::fs {
namespace {

using trelgateway::GetVcdLocationsRequest;
using trelgateway::GetVcdLocationsResponse;
using trelgateway::VcdLocationFragment;
using trelgateway::VcdLocationInfo;

// The pause after send n lasts 300 * n ms, so five busy answers cost 300 + 600 + 900 + 1200 + 1500
// = 4500 ms of waiting in either form. The call-back form's sixth send has no pause after it,
// since send > kBusyPauses ends the loop.
constexpr int64_t kBusyStepMs = 300;
constexpr int kBusyPauses = 5;

// The call-back form makes one more send than the blocking form, as it makes one more fetch.
int MaxGatewaySends() { return InCallbackForm() ? 6 : 5; }

// The call-back form asks the file server for field 10 as well.
Status ScanClusters(VorClient& client, const Fid& fid, uint32_t base, uint32_t count,
                    ScanFileClustersResponse* reply) {
  const Status status = GetClusterDesc(client, fid, base, count, reply, /*first_switch=*/true,
                                       /*second_switch=*/InCallbackForm());
  if (!status.ok())
    VORN_ERROR(Client, "GetAccessToken: GetClusterDesc failed with err %d", status.code());
  return status;
}

// Five sends at most, with growing pauses after each busy answer.
Status LocateVcds(VorClient& client, const Fid& fid, const ScanFileClustersResponse& scan,
                  GetVcdLocationsResponse* reply) {
  GetVcdLocationsRequest request;
  request.set_tokenexpirytime(scan.tokenexpirytime());
  request.set_token(scan.token());
  if (Status added = client.credentials().AddCredentials(request.mutable_creds()); !added.ok()) {
    return added;
  }
  Status status;
  for (int send = 1; send <= MaxGatewaySends(); ++send) {
    status = SendReqToTRELGw(client, fid, trelgateway::GetVcdLocationsProc, request, reply);
    // EAGAIN is the busy answer and the one status that is sent again; success and other errors
    // leave the loop at once. When the sends run out, the last EAGAIN is logged and returned.
    if (status != EAGAIN || send > kBusyPauses) break;
    Sleep(Millis(kBusyStepMs * send), &client.stop_flag());
  }
  if (!status.ok())
    VORN_ERROR(Client, "GetAccessToken: SendReqToTRELGw failed with err %d", status.code());
  return status;
}

// Located directly, fragments need no token.
bool FragmentOk(const VcdLocationFragment& fragment, int num_tokens, bool direct) {
  // The bound is exclusive: with 3 tokens index 2 passes and 3 fails, and with no tokens even
  // index 0 fails.
  return fragment.has_fid() && (direct || fragment.tokenidx() < static_cast<uint32_t>(num_tokens));
}

// The reply is used as indexes: it must hold what the scan asks of it.
Status CheckLocations(const GetVcdLocationsResponse& reply, int purged, bool direct) {
  // More locations than purged clusters are accepted, since FillClusters takes the first `purged`
  // of them; fewer would make it index past the end. Corrupt entries are not checked further,
  // because AddLocation does not copy their fragments.
  if (reply.locations_size() < purged) return Status(EIO);
  const int tokens = reply.fragtokens_size();
  for (const VcdLocationInfo& location : reply.locations()) {
    if (location.corrupt()) continue;
    if (!location.has_firstfrag() || !FragmentOk(location.firstfrag(), tokens, direct)) {
      return Status(EIO);
    }
    if (location.has_lastfrag() && !FragmentOk(location.lastfrag(), tokens, direct)) {
      return Status(EIO);
    }
  }
  return Status::Ok();
}

// Where the object-store gateway's process may, the volume's map and the cloud library locate the
// clusters without asking the tiering gateway. A failure falls back to the gateway.
bool LocateDirectly(VorClient& client, const Fid& fid, uint32_t base, uint32_t count,
                    const ScanFileClustersResponse& scan, GetVcdLocationsResponse* reply) {
  const std::optional<uint64_t> volume = IsDirectReadSupported(client, fid);
  if (!volume) return false;
  const DirectLookup lookup = {
      .fid = fid, .volume_id = *volume, .first_cluster = base, .num_clusters = count};
  if (GetVcdLocationsDirect(client, lookup, scan, reply).ok()) return true;
  // A failed direct lookup may have filled part of the reply, so it is emptied before LocateVcds
  // uses the same message.
  reply->Clear();
  return false;
}

// The descriptor and the location are added as a pair, because BuildStripeletToken uses one index
// for both lists. A descriptor without block entries reads as a hole there.
void AddEmptyCluster(trelgateway::ClusterAccessInfo* info, uint32_t index) {
  info->add_clusters()->set_clusteridx(index);
  info->add_locations();
}

// A window of which the file server reports nothing is all holes.
void FillEmptyWindow(const ScanFileClustersResponse& scan, trelgateway::ClusterAccessInfo* info) {
  // No cluster entries are added, so BuildStripeletToken finds each index beyond clusters_size and
  // makes it a hole. The scan's expiry serves for both times, as there is no gateway reply to take
  // the second from.
  info->set_tokenexpirytime(scan.tokenexpirytime());
  info->set_fragtokenexpirytime(scan.tokenexpirytime());
  info->set_wiresecurityenabled(false);
}

// The purged clusters of the window. The descriptors are used as indexes: they must come in order.
Result<int> CountPurged(const ScanFileClustersResponse& scan, uint32_t base, uint64_t last) {
  // For base 100 and last 109, the indexes 100, 103, 112 pass, and 112 is not counted even if
  // purged; 100, 103, 103 or a first index of 99 gives EIO. The i > 0 test is needed because
  // previous starts at 0, which would otherwise refuse cluster 0 as the first of a window at base
  // 0.
  int purged = 0;
  uint64_t previous = 0;
  for (int i = 0; i < scan.clusters_size(); ++i) {
    const auto& cluster = scan.clusters(i);
    if (cluster.clusteridx() < base || (i > 0 && cluster.clusteridx() <= previous)) {
      VORN_ERROR(Client, "GetAccessToken: cluster %d idx %llu out of order", i,
                 cluster.clusteridx());
      return Status(EIO);
    }
    previous = cluster.clusteridx();
    if (cluster.clusteridx() <= last && cluster.purged()) ++purged;
    VORN_DEBUG(TTokenCache, "cluster %d idx %u purged %d numOffloaded %d", i, cluster.clusteridx(),
               cluster.purged(), purged);
  }
  return purged;
}

// Where the purged clusters' data lies, directly or from the gateway; whether it was found
// directly.
Result<bool> LocatePurged(VorClient& client, const Fid& fid, uint32_t base, uint32_t count,
                          const ScanFileClustersResponse& scan, int purged,
                          GetVcdLocationsResponse* gateway) {
  const bool direct = LocateDirectly(client, fid, base, count, scan, gateway);
  if (!direct) VORN_TRY(LocateVcds(client, fid, scan, gateway));
  VORN_DEBUG(TTokenCache,
             InCallbackForm()
                 ? "GetVcdLocProc %llu.%llu.%llu nc %d nLoc %d numTokens %d cOff %u count %u"
                 : "GetVcdLoc*Proc %llu.%llu.%llu nc %d nLoc %d numTokens %d cOff %u count %u",
             fid, scan.clusters_size(), gateway->locations_size(), gateway->fragtokens_size(), base,
             purged);
  if (Status checked = CheckLocations(*gateway, purged, direct); !checked.ok()) {
    VORN_ERROR(
        Client,
        "GetAccessToken: %d locations and %d tokens for %d purged clusters of %llu.%llu.%llu",
        gateway->locations_size(), gateway->fragtokens_size(), purged, fid);
    return checked;
  }
  return direct;
}

// A purged cluster's location, its fragments naming tokens after those the record already holds;
// a corrupt VCD leaves the cluster empty.
void AddLocation(const VcdLocationInfo& found, int v, int first_token, uint32_t index,
                 trelgateway::ClusterAccessInfo* info) {
  // FillClusters has already appended the descriptor and an empty location for this index. For a
  // corrupt VCD the descriptor is swapped for one with the index alone and the empty location
  // stays, so the two lists keep the same length.
  if (found.corrupt()) {
    info->mutable_clusters()->RemoveLast();
    info->add_clusters()->set_clusteridx(index);
    VORN_DEBUG(TTokenCache, "Added empty cluster idx %u for corrupt vcd", index);
    return;
  }
  VcdLocationInfo* location = info->mutable_locations(info->locations_size() - 1);
  *location = found;
  const auto& first = location->firstfrag();
  VORN_DEBUG(TTokenCache, "vcd %d firstFrag fid %llu.%llu.%llu offset %lu length %u tokenIdx %u", v,
             Fid::From(first.fid()), first.offset(), first.length(), first.tokenidx());
  // Token indexes in the reply count from its own first token, while FillTokens appends those
  // tokens after the ones in info. With 4 tokens already there, index 1 becomes 5. FillTokens must
  // therefore run after FillClusters, which takes the old count.
  location->mutable_firstfrag()->set_tokenidx(first.tokenidx() + first_token);
  if (!location->has_lastfrag()) return;
  const auto& second = location->lastfrag();
  VORN_DEBUG(TTokenCache, "vcd %d lastFrag fid %llu.%llu.%llu offset %lu length %u tokenIdx %u", v,
             Fid::From(second.fid()), second.offset(), second.length(), second.tokenidx());
  location->mutable_lastfrag()->set_tokenidx(second.tokenidx() + first_token);
}

// One descriptor and one location per cluster index of the window, up to the last one reported.
void FillClusters(const ScanFileClustersResponse& scan, const GetVcdLocationsResponse& gateway,
                  uint32_t base, uint64_t last, trelgateway::ClusterAccessInfo* info) {
  const int first_token = info->fragtokens_size();
  int next_cluster = 0;
  int next_location = 0;
  // For base 256 with descriptors 257 (purged) and 259 (not purged), the entries are 256 empty,
  // 257 with locations(0), 258 empty and 259 with an empty location. The walk then stops, and
  // BuildStripeletToken treats later indexes as holes. Entry k thus stands for base + k, provided
  // info held no clusters before.
  for (uint64_t index = base; index <= last && next_cluster < scan.clusters_size(); ++index) {
    const auto& cluster = scan.clusters(next_cluster);
    if (cluster.clusteridx() > index) {
      AddEmptyCluster(info, static_cast<uint32_t>(index));
      VORN_DEBUG(TTokenCache, "Added empty cluster idx %u", index);
      continue;
    }
    ++next_cluster;
    *info->add_clusters() = cluster;
    info->add_locations();
    if (!cluster.purged()) continue;
    // Locations are matched to purged clusters by order alone, and v stays below the count that
    // CheckLocations compared with the reply.
    const int v = next_location++;
    AddLocation(gateway.locations(v), v, first_token, static_cast<uint32_t>(index), info);
  }
}

void FillTokens(const ScanFileClustersResponse& scan, const GetVcdLocationsResponse& gateway,
                int purged, bool direct, trelgateway::ClusterAccessInfo* info) {
  // The reply's order must be kept, as the shifted indexes point into it. With nothing purged the
  // gateway reply is still empty, so no tokens are added and the fragment expiry is stored as 0.
  for (const std::string& token : gateway.fragtokens()) info->add_fragtokens(token);
  info->set_token(scan.token());
  info->set_tokenexpirytime(scan.tokenexpirytime());
  info->set_fragtokenexpirytime(purged > 0 ? gateway.fragtokenexpirytime() : 0);
  info->set_wiresecurityenabled(gateway.wiresecurityenabled());
  if (direct) info->set_directread(true);
}

}  // namespace

int MaxEstaleCalls() { return InCallbackForm() ? 4 : 3; }

// Nothing is written to info until the scan and the locations have passed their checks, so on an
// error it is as the caller gave it.
Status getAccessToken(VorClient& client, const Fid& fid, uint32_t base, uint32_t count,
                      trelgateway::ClusterAccessInfo* info) {
  ScanFileClustersResponse scan;
  VORN_TRY(ScanClusters(client, fid, base, count, &scan));
  VORN_DEBUG(TTokenCache,
             "FileClusterScanProc Fid %llu.%llu.%llu, count %d, hasMore %d hasToken %d", fid,
             scan.clusters_size(), scan.hasmore(), scan.has_token());
  if (scan.clusters_size() == 0) {
    FillEmptyWindow(scan, info);
    return Status::Ok();
  }
  // Computed in 64 bits so that a window at the top of the 32-bit index range does not wrap: base
  // 4294967295 with count 2 gives 4294967296. count must be at least 1.
  const uint64_t last = uint64_t{base} + count - 1;
  VORN_ASSIGN(const int purged, CountPurged(scan, base, last));
  GetVcdLocationsResponse gateway;
  bool direct = false;
  if (purged > 0) {
    VORN_ASSIGN(direct, LocatePurged(client, fid, base, count, scan, purged, &gateway));
  }
  FillClusters(scan, gateway, base, last, info);
  FillTokens(scan, gateway, purged, direct, info);
  return Status::Ok();
}

namespace {

void FillFrag(const trelgateway::ClusterAccessInfo& info, const VcdLocationFragment& from,
              StripeletTokenParam::Frag* frag) {
  frag->fid = Fid::From(from.fid());
  frag->offset = from.offset();
  frag->length = from.length();
  frag->tokenIdx = from.tokenidx();
  // A fragment that was located directly, or whose index has no token, keeps an unset token and is
  // not treated as an error.
  if (!info.directread() && from.tokenidx() < static_cast<uint32_t>(info.fragtokens_size())) {
    frag->token = info.fragtokens(static_cast<int>(from.tokenidx()));
  }
  frag->tokenExpiryTime = info.fragtokenexpirytime();
}

}  // namespace

ClusterDesc DescribeCluster(const ScanFileClustersResponse::Cluster& cluster) {
  ClusterDesc desc = {
      .clusterIdx = cluster.clusteridx(),
      .lvcdid = {cluster.lvcdid().cycleid(), cluster.lvcdid().seqnum(), cluster.lvcdid().value3()},
      .purged = cluster.purged()};
  // ctype stays empty when the server names none, and TieredChunkRead::Expand then takes LZF. The
  // order of the block entries matters, as the reader finds a block by its position in the
  // cluster.
  if (cluster.has_ctype()) desc.ctype = static_cast<uint32_t>(cluster.ctype());
  for (const auto& rep : cluster.blockreps()) {
    desc.blocks.push_back({.crc = rep.crc(), .compressed = rep.compressed(), .clen = rep.clen()});
  }
  return desc;
}

StripeletTokenParam BuildStripeletToken(uint32_t cluster_idx,
                                        const trelgateway::ClusterAccessInfo& info) {
  // The position in the window matches the entry that FillClusters wrote if the window began at a
  // multiple of kClustersPerWindow.
  const int k = static_cast<int>(cluster_idx % StripeletTokenCache::kClustersPerWindow);
  StripeletTokenParam token;
  token.wireSecurityEnabled = info.wiresecurityenabled();
  token.perVcdToken = info.directread();
  if (k < info.clusters_size()) {
    token.cluster = DescribeCluster(info.clusters(k));
  } else {
    VORN_DEBUG(TTokenCache, "Accessing Cluster %u beyond clusters_size %d treated as hole",
               cluster_idx, info.clusters_size());
    token.cluster.clusterIdx = cluster_idx;
  }
  // A cluster without blocks (a hole, or one whose VCD was corrupt), one that is not purged and
  // one without a location entry leave here with no token or fragments set. For the rest,
  // CheckLocations has made sure of a first fragment.
  if (token.cluster.blocks.empty() || !token.cluster.purged || k >= info.locations_size()) {
    return token;
  }
  token.accessToken = info.token();
  token.tokenExpiryTime = info.tokenexpirytime();
  const VcdLocationInfo& location = info.locations(k);
  FillFrag(info, location.firstfrag(), &token.frags[0]);
  token.numFrags = 1;
  if (location.has_lastfrag()) {
    FillFrag(info, location.lastfrag(), &token.frags[1]);
    token.numFrags = 2;
  }
  return token;
}

}  // namespace vorn::fs
