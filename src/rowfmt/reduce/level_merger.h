#pragma once

#include <span>
#include <vector>

#include "base/status.h"
#include "rowfmt/reduce/json_reduce_options.h"

namespace vorn::fs {

// The hook sets of one merge: the reducer's own, then the caller's.
class ReduceHooks {
 public:
  ReduceHooks(const JsonRCRV2Callbacks* own, const JsonRCRV2Callbacks* callers);

  bool AcceptUnchanged() const { return accept_unchanged_; }

  // False if a hook drops the field.
  bool StartNode(const DocKeyValue& field) const;

  template <typename Hook, typename... Arguments>
  void Call(Hook hook, const Arguments&... arguments) const {
    for (const JsonRCRV2Callbacks* set : sets_) {
      if (set->*hook) (set->*hook)(arguments...);
    }
  }

 private:
  std::vector<const JsonRCRV2Callbacks*> sets_;
  bool accept_unchanged_;
};

// The versions of one map or array.
struct LevelInputs {
  std::span<Document* const> documents;  // At least one.
  TimeAndUniq delete_time;               // What was updated before this is gone.
  const FPTreeNodeV2* projection = nullptr;
  int depth = 0;
};

// Merges maps and arrays field by field, recursively, for one call of the document reducer. The
// result shares keys and values with the inputs, which are decoded and sorted on the way.
class LevelMerger {
 public:
  LevelMerger(const JsonReduceOptions& options, const ReduceHooks& hooks, Arena& arena)
      : options_(options), hooks_(hooks), arena_(arena) {}

  // Whether the only input can stand for the result, as far as that is the same for every level.
  bool CanHandBack(const LevelInputs& inputs) const;

  // Fills `merged` and returns it, or null if the level is left out for being empty.
  Result<Document*> ReduceDoc(const LevelInputs& inputs, Document& merged);

  bool selected_by_position() const { return selected_by_position_; }
  bool made_delete_marker() const { return made_delete_marker_; }

 private:
  class Level;

  Status MergeAllFields(Level& level);
  Status MergeNamedFields(Level& level);
  Status MergeElementsByPosition(Level& level);
  void ReportMissingField(const FPTreeNodeV2& node, TimeAndUniq delete_time) const;

  // Adds the merged field, if there is one, to the level. Returns it or null.
  Result<DocKeyValue*> ReduceDocKeyValue(Level& level, const FieldDecision& decision,
                                         const FPTreeNodeV2* node);
  Result<DocKeyValue*> MakeField(const FieldDecision& decision, const FPTreeNodeV2* node,
                                 int depth);
  DocKeyValue* MakeDeleteMarker(const FieldDecision& decision);
  DocKeyValue* NewField(const DocKeyValue& like, DocValue value, const TimeDescriptor& times);
  Result<Document*> MergeNested(const FieldDecision& decision, const FPTreeNodeV2* node, int depth);

  const JsonReduceOptions& options_;
  const ReduceHooks& hooks_;
  Arena& arena_;
  bool selected_by_position_ = false;
  bool made_delete_marker_ = false;
};

}  // namespace vorn::fs
