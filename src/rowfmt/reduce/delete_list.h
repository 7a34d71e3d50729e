#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "rowfmt/cell/rowcol_time.h"

namespace vorn::fs {

// The deletes that a merge has met, of one row or of one column, newest first.
class RowColDeleteList {
 public:
  enum DeleteType {
    DeleteTypeAll = 0,    // Every version at or before the delete's cell time.
    DeleteTypeExact = 1,  // The version with exactly that cell time.
  };

  // Which deletes a Fold lets go.
  struct FoldLimits {
    int64_t min_cell_time = 0;   // Those at or below this cell time.
    int64_t min_entry_time = 0;  // Unless 0: those not known to have been written after this.
    bool keep_all = false;       // Unless set: every DeleteTypeAll after the first that is kept.
  };

  // Inserts in order, unless the same version is there.
  void Add(const RowColTime& time, DeleteType type);

  // Puts `time` last, whatever the order.
  void Append(const RowColTime& time, DeleteType type) { entries_[type].push_back(time); }

  std::span<const RowColTime> entries(DeleteType type) const { return entries_[type]; }

  // Whether the version with this time is deleted.
  bool Matches(const RowColTime& version) const;

  // Whether such a delete would remove nothing that the list does not.
  bool SubsumesDelete(const RowColTime& time, DeleteType type) const;

  // The deletes within `limits` that neither each other nor `other` (may be null) subsume.
  RowColDeleteList Fold(const RowColDeleteList* other, const FoldLimits& limits) const;

  // Disregards input ranks.
  bool Equals(const RowColDeleteList& other) const;

  // Consistency checks. They return the condition that does not hold, or an empty text.
  std::string_view ValidateList() const;
  std::string_view ValidateFoldedList() const;

 private:
  using Relation = bool (*)(const RowColTime& entry, const RowColTime& time);

  // Whether an entry of `type` reaches the cell time of `time` and stands in `relation` to it.
  bool Covers(DeleteType type, const RowColTime& time, Relation relation) const;

  std::array<std::vector<RowColTime>, 2> entries_;
};

}  // namespace vorn::fs
