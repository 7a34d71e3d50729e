/*
 * Keeps deletes newest first and tells whether a version or another delete falls under one of
 * them. Add maintains the order that lets Covers stop early, while Append relies on its caller, as
 * Fold does by walking lists that are already ordered. Matches and SubsumesDelete share that
 * search but differ in the relation: a version is hidden only by a later write, whereas a delete
 * is also redundant beside an equal one.
 */
#include "rowfmt/reduce/delete_list.h"

#include <algorithm>

namespace vorn::fs {
namespace {

bool WrittenAfter(const RowColTime& entry, const RowColTime& time) {
  return CompareWrites(entry, time) > 0;
}

bool NotWrittenBefore(const RowColTime& entry, const RowColTime& time) {
  // Without known entry times there is no write order to go by, so the cell times that Covers has
  // compared decide alone.
  return !EntryTimesKnown(entry, time) || entry.WriteOrder() >= time.WriteOrder();
}

bool WithinLimits(const RowColTime& entry, const RowColDeleteList::FoldLimits& limits) {
  // The limit itself is excluded: with 100, a delete at 100 goes and one at 101 stays.
  if (entry.cell_time <= limits.min_cell_time) return false;
  if (limits.min_entry_time == 0) return true;
  return entry.entry_time != 0 && entry.entry_time > limits.min_entry_time;
}

bool SameTimes(const RowColTime& a, const RowColTime& b) {
  return a.cell_time == b.cell_time && a.WriteOrder() == b.WriteOrder();
}

}  // namespace

void RowColDeleteList::Add(const RowColTime& time, DeleteType type) {
  std::vector<RowColTime>& list = entries_[type];
  const auto place = std::ranges::find_if(
      list, [&](const RowColTime& entry) { return CompareVersions(time, entry) >= 0; });
  // Short of the end, `place` holds an older version or this same one, so inserting there keeps
  // the order.
  if (place == list.end() || CompareVersions(time, *place) != 0) list.insert(place, time);
}

bool RowColDeleteList::Covers(DeleteType type, const RowColTime& time, Relation relation) const {
  for (const RowColTime& entry : entries_[type]) {
    // Cell times fall along the list, so nothing further on can reach `time`. With entries at 9, 6
    // and 3 and a time of 5, the search ends at 3.
    if (entry.cell_time < time.cell_time) break;
    const bool reaches = type == DeleteTypeAll || entry.cell_time == time.cell_time;
    if (reaches && relation(entry, time)) return true;
  }
  return false;
}

bool RowColDeleteList::Matches(const RowColTime& version) const {
  return Covers(DeleteTypeAll, version, WrittenAfter) ||
         Covers(DeleteTypeExact, version, WrittenAfter);
}

bool RowColDeleteList::SubsumesDelete(const RowColTime& time, DeleteType type) const {
  // An exact delete removes one cell time only, so it can never stand in for a covering one.
  return Covers(DeleteTypeAll, time, NotWrittenBefore) ||
         (type == DeleteTypeExact && Covers(DeleteTypeExact, time, NotWrittenBefore));
}

RowColDeleteList RowColDeleteList::Fold(const RowColDeleteList* other,
                                        const FoldLimits& limits) const {
  RowColDeleteList kept;
  // Covering deletes go first, so that exact ones are tested against those already kept.
  for (const DeleteType type : {DeleteTypeAll, DeleteTypeExact}) {
    for (const RowColTime& entry : entries_[type]) {
      if (!WithinLimits(entry, limits) || kept.SubsumesDelete(entry, type)) continue;
      if (other != nullptr && other->SubsumesDelete(entry, type)) continue;
      kept.Append(entry, type);
      // The first one kept has the highest cell time. Older ones are dropped here even if they
      // were written later.
      if (type == DeleteTypeAll && !limits.keep_all) break;
    }
  }
  return kept;
}

bool RowColDeleteList::Equals(const RowColDeleteList& other) const {
  return std::ranges::equal(entries(DeleteTypeAll), other.entries(DeleteTypeAll), SameTimes) &&
         std::ranges::equal(entries(DeleteTypeExact), other.entries(DeleteTypeExact), SameTimes);
}

std::string_view RowColDeleteList::ValidateList() const {
  for (const std::vector<RowColTime>& list : entries_) {
    for (size_t i = 1; i < list.size(); ++i) {
      if (list[i].cell_time > list[i - 1].cell_time) return "cmp <= 0";
      if (CompareVersions(list[i], list[i - 1]) >= 0) return "cmp < 0";
    }
  }
  return {};
}

std::string_view RowColDeleteList::ValidateFoldedList() const {
  // The order is checked first, because Covers depends on it.
  if (const std::string_view failure = ValidateList(); !failure.empty()) return failure;
  for (const RowColTime& exact : entries_[DeleteTypeExact]) {
    if (Covers(DeleteTypeAll, exact, NotWrittenBefore)) {
      return "!tmpList.SubsumesDelete(ts, DeleteTypeExact)";
    }
  }
  return {};
}

}  // namespace vorn::fs
