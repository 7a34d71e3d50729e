/*
 * Splits, merges and moves tablets by editing a table's map of tablets in place. Each change that
 * succeeds raises `tablet_map_version`, from which the store knows to index the tablets again,
 * while a call that returns EINVAL has changed nothing.
 */
#include "standin/table/tablet_changes.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vorn::standin::table {
namespace {

uint32_t VolumeOf(Shared& shared, const Fid& fid) {
  const fileserver::FilePtr file = shared.files.store.Get(fid);
  return file != nullptr ? file->volume_id : 0;
}

}  // namespace

fs::Status SplitTablet(Shared& shared, TableRecord& table, Tablet& tablet,
                       const std::optional<std::string>& at) {
  if (at.has_value() && (*at <= tablet.start || !tablet.Holds(*at))) return fs::Status(EINVAL);
  const std::optional<std::string> start = at.has_value() ? at : tablet.rows.MiddleKey();
  if (!start.has_value()) return fs::Status(EINVAL);
  Tablet upper{.fid = NewTabletFid(shared, table.fid, tablet.fid.cid, VolumeOf(shared, table.fid)),
               .start = *start,
               .end = tablet.end,
               .times = tablet.times,
               .rows = tablet.rows.SplitOff(*start)};
  // A partition that ends exactly at the cut stays below: with ends "d", "h" and "m" and a cut at
  // "h", the lower tablet keeps "d" and "h" and the upper one takes "m".
  const auto cut = std::ranges::upper_bound(tablet.partitions, upper.start);
  upper.partitions.assign(cut, tablet.partitions.end());
  tablet.partitions.erase(cut, tablet.partitions.end());
  // Must come before the next line, which moves `upper` away.
  tablet.end = upper.start;
  table.tablets.emplace(upper.start, std::move(upper));
  ++table.tablet_map_version;
  return fs::Status::Ok();
}

fs::Status MergeTablet(TableRecord& table, Tablet& tablet) {
  if (table.tablets.size() < 2) return fs::Status(EINVAL);
  auto lower = table.tablets.find(tablet.start);
  // Of tablets "a", "b" and "c", merging "a" joins it with "b", and merging "c" joins it to "b".
  // In the latter case `tablet` itself is erased below, so the caller must not use it afterwards.
  if (std::next(lower) == table.tablets.end()) --lower;
  const auto upper = std::next(lower);
  Tablet& kept = lower->second;
  kept.rows.Absorb(std::move(upper->second.rows));
  kept.partitions.insert(kept.partitions.end(), upper->second.partitions.begin(),
                         upper->second.partitions.end());
  kept.end = upper->second.end;
  table.tablets.erase(upper);
  ++table.tablet_map_version;
  return fs::Status::Ok();
}

Fid MoveTablet(Shared& shared, TableRecord& table, Tablet& tablet, uint32_t cid) {
  const std::optional<ContainerRecord> container = shared.catalog.containers.Find(cid);
  tablet.fid = NewTabletFid(shared, table.fid, cid, container ? container->volume_id : 0);
  ++table.tablet_map_version;
  return tablet.fid;
}

}  // namespace vorn::standin::table
