// What clients ask about tablets: where a key lies, and a tablet's figures.

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "proto/common.pb.h"
#include "proto/dbserver.pb.h"
#include "standin/table/procedures/procedures.h"

namespace vorn::standin::table {
namespace {

// A snapshot's container names the one it was taken of.
void Describe(const Context& context, const Tablet& tablet, fs::TabletDesc* desc) {
  tablet.fid.CopyTo(desc->mutable_fid());
  desc->set_startkey(tablet.start);
  desc->set_endkey(tablet.end);
  const std::optional<ContainerRecord> container = context.catalog.containers.Find(tablet.fid.cid);
  if (container && container->snapshot_id != 0) desc->set_rwcid(container->read_write_cid);
  if (tablet.times) *desc->mutable_quoreltimerange() = *tablet.times;
}

// The tablet that holds the key first, and as many after it as were asked for.
Status Lookup(Context& context, const fs::TabletLookupRequest& request,
              fs::TabletLookupResponse* reply) {
  return context.WithTable(request.table(), [&](TableRecord& table) {
    auto tablet = table.tablets.upper_bound(request.key());
    if (tablet == table.tablets.begin() || !std::prev(tablet)->second.Holds(request.key())) {
      return Status(ENOENT);  // Between the tablets of a table that is still being crafted.
    }
    const uint32_t wanted = std::max<uint32_t>(request.numtablets(), 1);
    for (--tablet;
         tablet != table.tablets.end() && static_cast<uint32_t>(reply->tablets_size()) < wanted;
         ++tablet) {
      Describe(context, tablet->second, reply->add_tablets());
    }
    reply->set_tabletmapversion(table.tablet_map_version);
    reply->set_totaltablets(table.tablets.size());
    return Status::Ok();
  });
}

// The first eight bytes of a key as a number, shorter keys padded with zeros.
unsigned __int128 KeyNumber(const std::string& key) {
  uint64_t number = 0;
  for (size_t i = 0; i < 8; ++i) {
    number = number << 8 | (i < key.size() ? static_cast<uint8_t>(key[i]) : 0);
  }
  return number;
}

// `count` partitions of even width over the tablet's key range, the last without an end.
std::vector<std::string> EvenPartitions(const Tablet& tablet, uint32_t count) {
  const unsigned __int128 low = KeyNumber(tablet.start);
  const unsigned __int128 high =
      tablet.end.empty() ? static_cast<unsigned __int128>(1) << 64 : KeyNumber(tablet.end);
  std::vector<std::string> ends;
  for (uint32_t j = 1; j < count && low < high; ++j) {
    const auto cut = static_cast<uint64_t>(low + (high - low) * j / count);
    std::string key(8, '\0');
    for (size_t i = 0; i < 8; ++i) key[i] = static_cast<char>(cut >> (56 - 8 * i));
    if (key > tablet.start && (ends.empty() || key > ends.back())) ends.push_back(key);
  }
  ends.emplace_back();
  return ends;
}

Status PartitionSplits(Context& context, const fs::GetPartitionSplitsRequest& request,
                       fs::GetPartitionSplitsResponse* reply) {
  const uint32_t even = context.tables.settings.even_partitions;
  return context.WithTablet(request.tablet(), [&](TableRecord&, Tablet& tablet) {
    const std::vector<std::string> ends =
        tablet.partitions.empty() && even > 0 ? EvenPartitions(tablet, even) : tablet.partitions;
    for (const std::string& key : ends) reply->add_splitkeys(key);
    return Status::Ok();
  });
}

inline constexpr uint64_t kBlockSize = 8192;

Status Statistics(Context& context, const fs::TabletStatRequest& request,
                  fs::TabletStatResponse* reply) {
  return context.WithTablet(request.tablet(), [&](TableRecord&, Tablet& tablet) {
    const RowTotals totals = tablet.rows.Totals();
    fs::SpaceUsage* usage = reply->mutable_usage();
    usage->set_numrows(totals.rows);
    usage->set_numlogicalblocks((totals.bytes + kBlockSize - 1) / kBlockSize);
    if (tablet.times) *usage->mutable_timerange() = *tablet.times;
    return Status::Ok();
  });
}

// ERANGE for a range that does not lie within the tablet; its end, an empty one being the end of
// the table, is not part of it, so a range may end where the tablet ends.
Status ReplicatedTime(Context& context, const fs::TabletBucketReplTimeRequest& request,
                      fs::TabletBucketReplTimeResponse* reply) {
  return context.WithTablet(request.tabletfid(), [&](TableRecord&, Tablet& tablet) {
    if (!tablet.Holds(request.startkey())) return Status(ERANGE);
    if (!request.endkey().empty() && !tablet.end.empty() && request.endkey() > tablet.end) {
      return Status(ERANGE);
    }
    reply->set_repltime(tablet.replicated_time);
    reply->set_insync(tablet.in_sync);
    return Status::Ok();
  });
}

Status LookupGateways(Context& context, const fs::GatewayLookupRequest& request,
                      fs::GatewayLookupResponse* reply) {
  std::lock_guard lock(context.tables.mutex);
  const auto found = context.tables.gateways.find(request.clustername());
  if (found == context.tables.gateways.end()) {
    reply->set_source(fs::GW_SOURCE_NONE);
    return Status::Ok();
  }
  for (const fs::IPPort& gateway : found->second.addresses) *reply->add_ipports() = gateway;
  reply->set_source(static_cast<fs::GatewayLookupSource>(found->second.source));
  return Status::Ok();
}

}  // namespace

void AddLookupProcedures(Procedures& procedures) {
  procedures.Add(fs::TabletLookupProc, Kind::kQuery, Lookup);
  procedures.Add(fs::GetPartitionSplitsProc, Kind::kQuery, PartitionSplits);
  procedures.Add(fs::TabletStatProc, Kind::kQuery, Statistics);
  procedures.Add(fs::TabletBucketReplTimeRequestProc, Kind::kQuery, ReplicatedTime);
  procedures.Add(fs::GatewayLookupProc, Kind::kQuery, LookupGateways);
}

}  // namespace vorn::standin::table
