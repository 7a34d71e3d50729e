#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "rowfmt/doc/time_descriptor.h"
#include "rowfmt/reduce/reducer.h"

namespace vorn::fs {

// One version, as a merge offers it to its filter.
struct CellVersionView {
  std::string_view qualifier;
  std::string_view value;
  int64_t cell_time;
  int32_t filter_value;
};

struct BinaryReduceOptions {
  // Older versions expire once a column has `min_versions`; deletes up to here are not kept.
  int64_t oldest_kept_time = 0;
  int64_t min_cell_time = 0;          // Versions below count toward the limits but are not written.
  int64_t max_cell_time = INT64_MAX;  // Versions from here up are neither counted nor written.
  int32_t min_versions = 0;
  int32_t max_versions = INT32_MAX;

  std::vector<std::string_view> columns;  // Ascending; none means all.

  bool keep_deletes = false;
  int64_t delete_purge_time = 0;  // Unless 0: only deletes written after this are kept.
  bool time_mode = false;         // Write a version base and compact times.

  std::function<bool(const CellVersionView&)> filter;  // True drops the version.
  int32_t filter_value = 0;

  CellTimeRange* time_range = nullptr;    // Widened by every cell time written.
  TimeAndUniq* max_entry_time = nullptr;  // Raised to the latest write among the cells looked at.
};

// Merges the cell streams of one row: applies the deletes and keeps, of each column, the newest
// versions within the limits. The output is empty when nothing is left.
class BinaryRowColReducerV2 final : public RowColReducerV2 {
 public:
  explicit BinaryRowColReducerV2(BinaryReduceOptions options) : options_(std::move(options)) {}

  using RowColReducerV2::Reduce;
  [[nodiscard]] int Reduce(std::span<const ReducerInput> inputs, RowMeta* meta,
                           const ByteSink& sink) override;

 private:
  BinaryReduceOptions options_;
};

}  // namespace vorn::fs
