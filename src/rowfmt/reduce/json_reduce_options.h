#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "rowfmt/doc/document.h"
#include "rowfmt/reduce/field_decision.h"
#include "rowfmt/reduce/field_path_tree.h"
#include "rowfmt/reduce/reducer.h"

namespace vorn::fs {

// Hooks that watch a document merge. Any may be empty.
struct JsonRCRV2Callbacks {
  std::function<void(const TimeDescriptor& root_times)> startDoc;
  // Gets the field's first version. A result other than 0 drops the field.
  std::function<int(const DocKeyValue&)> startNode;
  // Gets the merged field and its projection node, either of which may be null.
  std::function<void(const DocKeyValue*, const FPTreeNodeV2*, const FieldDecision&)> endNode;
  // Gets the result: null if nothing is left. Not called if the merge fails.
  std::function<void(Document*)> endDoc;

  // An input that needs no merging may be the result, without node hooks for its fields.
  bool accepts_unchanged = false;
  const JsonRCRV2Callbacks* next = nullptr;
};

struct JsonReduceOptions {
  // Versions updated before the later of these two expire, unless both are below 1. A live version
  // keeps alive whatever was updated up to `ttl` before its creation.
  int64_t ttl_floor = 0;
  int64_t min_time = INT64_MIN;
  int32_t ttl = 0;

  bool keep_deletes = false;  // Leave delete markers in the result,
  int64_t purge_time = 0;     // unless they are older than this.
  bool mark_deletes = false;  // Set the result's `inputs_had_deletes`.

  std::vector<ProjectedPath> projection;  // None means everything.
  bool positional_arrays = false;         // Else a projection with an index takes the whole array.
  // Keep a map or array that the projection leaves empty. Needs positional_arrays or keep_deletes.
  bool keep_empty = false;

  bool keep_field_order = false;  // Else fields merged from several inputs are numbered by key.

  CellTimeRange* time_range = nullptr;            // Widened by the root's update and create times.
  const JsonRCRV2Callbacks* callbacks = nullptr;  // The reducer's own, called before the caller's.
};

}  // namespace vorn::fs
