/*
 * Finds the object-store fragments that hold a chunk's purged clusters, from within the client
 * process. IsDirectReadSupported yields the volume id that a DirectLookup carries, and
 * GetVcdLocationsDirect does the lookup itself. There the purged clusters of the scan become a
 * list of entries, one batch read of the VCD map fills in their values, and the cloud library
 * turns each value into fragments for the reply. The list keeps the scan's order throughout, so
 * keys, rows, entries and added locations match by position.
 */
#include "file/tier/gateway/direct_lookup.h"

#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/clock.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "client/client_stats.h"
#include "client/vor_client.h"
#include "dispatch/task_executor.h"
#include "file/tier/gateway/cloud_sdk.h"
#include "file/tier/gateway/direct_read_handles.h"
#include "file/tier/gateway/vol_cache.h"
#include "proto/trelgateway.pb.h"

namespace vorn::fs {
namespace {

using trelgateway::ClVcdMapEntryVal;

// A key of exactly 255 bytes still passes; one of 256 gives no key, which GetObjectLocationInfo
// reports as ENOENT.
constexpr size_t kMaxObjectKeyLength = 255;

// A purged cluster on its way from its VCD's id to its location.
struct VcdMapEntry {
  int position = 0;  // In the scan's reply.
  uint64_t clusterIdx = 0;
  std::string key = {};
  std::optional<ClVcdMapEntryVal> value = {};
};

// The row key is 16 bytes, cycle id first and sequence number second, both big-endian, so that
// byte-wise order equals numeric order. Cycle 1 with sequence 258 gives seven zero bytes and 01,
// then six zero bytes and 01 02. Another byte order would look up different rows.
std::string RowKey(const LocalVcdidMsg& id) {
  std::string key(2 * sizeof(uint64_t), '\0');
  StoreBE<uint64_t>(key.data(), id.cycleid());
  StoreBE<uint64_t>(key.data() + sizeof(uint64_t), id.seqnum());
  return key;
}

std::vector<VcdMapEntry> PurgedClusters(const DirectLookup& lookup,
                                        const ScanFileClustersResponse& scan) {
  std::vector<VcdMapEntry> entries;
  for (int i = 0; i < scan.clusters_size(); ++i) {
    const ScanFileClustersResponse::Cluster& cluster = scan.clusters(i);
    // Stopping here relies on the scan listing clusters by ascending index. With first_cluster 8
    // and num_clusters 4, index 11 is still taken and index 12 ends the loop. There is no lower
    // bound check, so the scan must not start before first_cluster.
    if (cluster.clusteridx() >= lookup.first_cluster + lookup.num_clusters) break;
    if (!cluster.purged()) continue;
    entries.push_back({i, cluster.clusteridx(), RowKey(cluster.lvcdid())});
    VORN_DEBUG(Client, "vornGets populated for cluster %d idx %u purged %d", i,
               cluster.clusteridx(), 1);
  }
  return entries;
}

// A row that is missing or makes no sense leaves the entry without a value.
Status ReadRow(const VcdMapReader::Row& row, VcdMapEntry* entry) {
  // A failed cell read is the one outcome here that returns an error, and it fails the batch. The
  // others return Ok, and an entry left without a value becomes ENOENT later, in AddLocations.
  const int index = entry->position;
  if (!row.answered) {
    VORN_ERROR(Client, "BatchGetForLVcdids: No result for index %d", index);
    return Status::Ok();
  }
  if (!row.first_cell) {
    VORN_ERROR(Client, "BatchGetForLVcdids: No cells for index %d", index);
    return Status::Ok();
  }
  const Result<std::string>& cell = *row.first_cell;
  if (!cell.ok()) {
    VORN_ERROR(Client, "BatchGetForLVcdids: getCellAt failed for index %d err=%d", index,
               cell.code());
    return cell.status();
  }
  // An empty cell counts as a missing VCD. Parsed instead, it could yield a message of default
  // fields, whose object number 0 would be reported as corruption rather than as ENOENT.
  if (cell->empty()) return Status::Ok();

  if (ClVcdMapEntryVal value; value.ParseFromString(*cell)) {
    VORN_DEBUG(Client, "BatchGetForLVcdids: idx=%d objectId=%lu offset=%u len=%u deleted=%d", index,
               value.objectid().objectnum(), value.offset(), value.len(), value.deleted());
    entry->value = std::move(value);
  } else {
    VORN_ERROR(Client, "BatchGetForLVcdids: Failed to parse ClVcdMapEntryVal for index %d", index);
  }
  return Status::Ok();
}

// Keys are collected in entry order and row i is read into entry i, so the reader has to return
// its rows in the order of the keys.
Status BatchGetForLVcdids(VcdMapReader& map, std::vector<VcdMapEntry>& entries) {
  std::vector<std::string> keys;
  for (const VcdMapEntry& entry : entries) keys.push_back(entry.key);
  Result<std::vector<VcdMapReader::Row>> rows = map.GetRows(keys);
  if (!rows.ok()) {
    VORN_ERROR(Client, "BatchGetForLVcdids: apiCommonGet failed err=%d", rows.code());
    return rows.status();
  }
  VORN_DEBUG(Client, "BatchGetForLVcdids: apiCommonGet succeeded for %d offloaded clusters",
             entries.size());

  // Makes the indexing below valid whatever number of rows came back. If 3 rows arrive for 5
  // entries, the last two are default rows with `answered` false, which ReadRow logs and leaves
  // without a value.
  rows->resize(entries.size());
  Status last_failure;
  for (size_t i = 0; i < entries.size(); ++i) {
    // The loop goes on after a failure so that each bad row is logged; the last failure is the one
    // returned.
    if (const Status status = ReadRow((*rows)[i], &entries[i]); !status.ok()) last_failure = status;
  }
  return last_failure;
}

// The key under which the cloud library knows the object, when it is short enough to be one.
std::optional<std::string> ObjectKeyForId(const ClObjectId& id) {
  if (id.objectkey().size() > kMaxObjectKeyLength) return std::nullopt;
  return id.objectkey();
}

Result<VcdLoc> GetObjectLocationInfo(const DirectReadHandles& handles,
                                     const ClVcdMapEntryVal& value) {
  const std::optional<std::string> object_key = ObjectKeyForId(value.objectid());
  if (!object_key) {
    VORN_ERROR(Client, "error converting id to key");
    return Status(ENOENT);
  }
  const std::string& key = *object_key;
  VcdLoc location = {};
  // Object number 0 marks the cluster as corrupt without asking the library. That is a successful
  // result, so the other clusters of the batch still get their locations.
  if (value.objectid().objectnum() == 0) {
    location.isCorrupted = 1;
    return location;
  }

  const int code = handles.sdk.getECObjectLocationInfo(handles.ecClient, key.c_str(),
                                                       value.offset(), value.len(), &location);
  if (code != 0) {
    VORN_ERROR(Client, "GetObjectLocationInfo failed for objectId %s offset %u len %u err %d", key,
               value.offset(), value.len(), code);
  }
  VORN_DEBUG(Client,
             "GetObjectLocationInfo for objectId %s offset %u len %u returned err %d isCorrupted "
             "%d numFrags %d",
             key, value.offset(), value.len(), code, location.isCorrupted, location.numFrags);
  VORN_TRY(Status(code));
  // BuildVcdLocationInfo indexes `frags` up to numFrags, so a count beyond the array must stop
  // here. A corrupt location may pass with any count, because its fragments are not read.
  if (location.isCorrupted == 0 && location.numFrags > VcdLoc::kMaxFrags) return Status(EIO);
  return location;
}

// Fragment 0 goes to firstfrag and a later one to lastfrag. A location with one fragment therefore
// leaves lastfrag unset, one with two sets both, and a corrupt one carries just the flag.
void BuildVcdLocationInfo(const VcdLoc& location, const VcdMapEntry& entry,
                          trelgateway::VcdLocationInfo* info) {
  if (location.isCorrupted != 0) return info->set_corrupt(true);
  for (int k = 0; k < location.numFrags; ++k) {
    const VcdLoc::Frag& frag = location.frags[k];
    const Fid fid = {frag.cid, frag.cinum, frag.uniq};
    auto* const target = k == 0 ? info->mutable_firstfrag() : info->mutable_lastfrag();
    fid.CopyTo(target->mutable_fid());
    target->set_offset(frag.offset);
    target->set_length(frag.length);
    VORN_DEBUG(Client,
               "VCD Fragment %d for cluster %d idx %u purged %d isCorrupted %d fid %llu.%llu.%llu "
               "offset %u len %u",
               k, entry.position, entry.clusterIdx, 1, 0, fid, frag.offset, frag.length);
  }
}

// Stops at the first entry that fails. The reply may by then hold the locations of earlier
// entries, so its contents count only when the status is Ok.
Status AddLocations(const DirectReadHandles& handles, const std::vector<VcdMapEntry>& entries,
                    trelgateway::GetVcdLocationsResponse* reply) {
  for (const VcdMapEntry& entry : entries) {
    if (!entry.value) {
      VORN_ERROR(Client, "VCD does not exist for cluster %d idx %u purged %d err %d",
                 entry.position, entry.clusterIdx, 1, ENOENT);
      return Status(ENOENT);
    }
    const Result<VcdLoc> location = GetObjectLocationInfo(handles, *entry.value);
    if (!location.ok()) {
      VORN_ERROR(Client, "GetObjectLocationInfo failed for vcdid with err %d", location.code());
      return location.status();
    }
    BuildVcdLocationInfo(*location, entry, reply->add_locations());
  }
  return Status::Ok();
}

}  // namespace

std::optional<uint64_t> IsDirectReadSupported(VorClient& client, const Fid& fid) {
  const Result<uint64_t> volume = client.cid_cache().containers().GetVolIdForCid(fid.cid);
  if (!volume.ok()) {
    VORN_ERROR(Client, "Failed to get volId for cid %u, err %d", fid.cid, volume.code());
    return std::nullopt;
  }
  const Result<bool> eligible = client.Attached<VolCache>().GetTierDirectReadEligibility(*volume);
  if (!eligible.ok()) {
    VORN_ERROR(Client, "Failed to get tier direct read eligibility for volId %lu, err %d", *volume,
               eligible.code());
  }
  // A failed eligibility check and a plain no both end as nullopt; the error was logged above.
  return eligible.value_or(false) ? std::optional(*volume) : std::nullopt;
}

Status GetVcdLocationsDirect(VorClient& client, const DirectLookup& lookup,
                             const ScanFileClustersResponse& scan,
                             trelgateway::GetVcdLocationsResponse* reply) {
  // This shared pointer keeps the library client and the map reader alive for the whole call, even
  // if the cache evicts the volume's record meanwhile.
  const auto handles = client.Attached<VolCache>().GetECClientAndVcdMapInode(lookup.volume_id);
  // Null handles mean that the volume is known but may not be read directly. Callers are expected
  // to have checked that, so it is EINVAL here.
  if (!handles.ok() || *handles == nullptr) {
    const Status failure = handles.ok() ? Status(EINVAL) : handles.status();
    VORN_ERROR(Client, "Error in getting VCD map table inode for volume %lu err %d",
               lookup.volume_id, failure.code());
    return failure;
  }

  clientStats.directVcdLookups += scan.clusters_size();
  const MonoTime start = Clock::Now();
  VORN_DEBUG(Client, "Invoking BatchGetForLVcdids for clusterIdx %u numVcd %d",
             lookup.first_cluster, scan.clusters_size());
  std::vector<VcdMapEntry> entries = PurgedClusters(lookup, scan);
  Status status = BatchGetForLVcdids(*(*handles)->vcdMap, entries);
  if (status.ok()) {
    // The cloud library's calls may block, so the whole loop over the entries is handed to
    // RunBlocking. The references captured stay valid because its result is awaited here.
    status = RunBlocking([&] { return AddLocations(**handles, entries, reply); });
  } else {
    VORN_ERROR(Client, "BatchGetForLVcdids failed with err %d", status.code());
  }
  // The elapsed time is printed in units of 100 microseconds: 2.5 ms shows as 25.
  VORN_DEBUG(Client,
             "<Read & parsing from DB took %ld 100us FID %llu.%llu.%llu count %d clusterIdx : %d, "
             "clust_size %d, numOffloaded %d>",
             (Clock::Now() - start) / std::chrono::microseconds(100), lookup.fid,
             lookup.num_clusters, lookup.first_cluster, scan.clusters_size(), entries.size());
  return status;
}

}  // namespace vorn::fs
