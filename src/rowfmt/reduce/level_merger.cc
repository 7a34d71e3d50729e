/*
 * Merges one level of a document, a map or an array, and recurses into what is nested in it. Level
 * keeps a cursor into the sorted fields of each input and gathers the versions of one field at a
 * time; DecideField judges them, and ReduceDocKeyValue makes the field between its start and end
 * hooks and appends it. The level is walked in full, by projected names or by projected array
 * positions. Cursors move only forward, so a walk must ask for its fields in key order.
 * MergeNested leads back to ReduceDoc one level deeper.
 */
#include "rowfmt/reduce/level_merger.h"

#include <algorithm>

#include "base/arena.h"
#include "rowfmt/reduce/field_order.h"

namespace vorn::fs {

using ChildIterator = FPTreeNodeV2::ChildIterator;

ReduceHooks::ReduceHooks(const JsonRCRV2Callbacks* own, const JsonRCRV2Callbacks* callers) {
  for (const JsonRCRV2Callbacks* set : {own, callers}) {
    for (; set != nullptr; set = set->next) {
      sets_.push_back(set);
    }
  }
  // Callbacks of the reducer's own rule this out whatever they accept. With no callbacks at all it
  // is true.
  accept_unchanged_ =
      own == nullptr && std::ranges::all_of(sets_, &JsonRCRV2Callbacks::accepts_unchanged);
}

bool ReduceHooks::StartNode(const DocKeyValue& field) const {
  // Stops at the first set that drops the field: later sets do not hear of it, and no set gets an
  // endNode for it.
  return std::ranges::none_of(sets_, [&](const JsonRCRV2Callbacks* set) {
    return set->startNode && set->startNode(field) != 0;
  });
}

// One level while it is merged: what is left of each input, and the document that grows.
class LevelMerger::Level {
 public:
  Level(const LevelInputs& inputs, Document& merged, bool keep_field_order)
      : inputs_(inputs), merged_(merged) {
    // A single input's order can be copied as it is, and array elements have no order index to
    // merge.
    const bool orders = keep_field_order && inputs.documents.size() > 1 && !merged.IsArray();
    for (Document* input : inputs.documents) {
      unread_.push_back(input->fields().slots());
      if (orders) orders_.push_back({.maxNumElems = input->fields().size()});
    }
  }

  const LevelInputs& inputs() const { return inputs_; }

  // The versions of the next field in key order; none at the end. Valid until the next call.
  std::span<const FieldVersion> GatherNext() {
    // The cursors stand at the smallest unread key of their inputs, so the least of these is the
    // next key of the whole level.
    const DocKeyValue* smallest = nullptr;
    for (size_t input = 0; input < unread_.size(); ++input) {
      const DocKeyValue* field = Current(input);
      if (field == nullptr) continue;
      if (smallest == nullptr || field->CompareKey(*smallest) < 0) smallest = field;
    }
    return smallest != nullptr ? Gather(*smallest) : std::span<const FieldVersion>();
  }

  // The versions with the key of `wanted`. Fields with smaller keys are passed for good.
  std::span<const FieldVersion> Gather(const DocKeyValue& wanted) {
    versions_.clear();
    for (size_t input = 0; input < unread_.size(); ++input) {
      // Goes on after a match, so an input that holds the key twice gives two versions. With
      // cursors at a and c and b wanted, a is passed and c stays for a later call.
      for (const DocKeyValue* field; (field = Current(input)) != nullptr;) {
        const int order = field->CompareKey(wanted);
        if (order <= 0) unread_[input] = unread_[input].subspan(1);
        if (order == 0) versions_.push_back({field, input});
        if (order >= 0) break;
      }
    }
    return versions_;
  }

  void Add(DocKeyValue* field, const FieldDecision& decision) {
    // Taken before Append, so it is the field's index in `merged_`, by which
    // UpdateAndMergeOrderOfField finds it again.
    const uint32_t position = merged_.fields().size();
    merged_.fields().Append(field);
    if (field->IsArrayElement()) return;

    if (orders_.empty()) {
      // With several inputs and no merged order, the position serves as order index, which numbers
      // the fields by key.
      const bool only_input = unread_.size() == 1;
      field->order_index = only_input ? decision.versions.front().field->order_index : position;
      return;
    }
    // A delete marker has no creator and is not recorded, so it is numbered after the fields that
    // are.
    field->order_index = kUnassignedOrder;
    if (const FieldVersion* creator = decision.creator) {
      orders_[creator->input].elements.push_back(
          {position, creator->field->order_index, decision.times.create_time});
    }
  }

  void Finish() {
    // No sort is needed, as the walks append in key order. The recorded positions rely on the
    // fields staying where they are.
    merged_.fields().MarkSorted();
    if (!orders_.empty()) UpdateAndMergeOrderOfField(merged_, orders_);
  }

 private:
  const DocKeyValue* Current(size_t input) {
    std::span<DocKeyValue* const>& unread = unread_[input];
    // Empty slots are passed for good, so callers see either a field or the end of the input.
    while (!unread.empty() && unread.front() == nullptr) {
      unread = unread.subspan(1);
    }
    return unread.empty() ? nullptr : unread.front();
  }

  const LevelInputs& inputs_;
  Document& merged_;
  std::vector<std::span<DocKeyValue* const>> unread_;
  std::vector<FieldVersion> versions_;
  std::vector<DocInfo> orders_;  // One per input, or none if the field order is not merged.
};

bool LevelMerger::CanHandBack(const LevelInputs& inputs) const {
  // Says nothing about delete markers inside the document; both callers have to deal with those
  // themselves.
  return inputs.documents.size() == 1 && inputs.projection == nullptr && hooks_.AcceptUnchanged() &&
         inputs.documents.front()->times().create_time.time > options_.purge_time;
}

Result<Document*> LevelMerger::ReduceDoc(const LevelInputs& inputs, Document& merged) {
  if (inputs.depth > kMaxDocumentDepth) return Status(EINVAL);
  for (Document* input : inputs.documents) {
    VORN_TRY(input->EnsureFullyDecoded());
    if (input->IsArray() != merged.IsArray()) return Status(EINVAL);
    // Must be done before Level is built, which takes its spans from the slots and relies on their
    // order.
    input->SortChildren();
  }

  Level level(inputs, merged, options_.keep_field_order);
  if (inputs.projection == nullptr) {
    VORN_TRY(MergeAllFields(level));
  } else {
    VORN_TRY(merged.IsArray() ? MergeElementsByPosition(level) : MergeNamedFields(level));
    const bool keep = options_.keep_empty && (options_.positional_arrays || options_.keep_deletes);
    // Without a projection, an empty map or array is a value and stays. With one, it means that
    // nothing wanted was found, and the caller drops the field or the document.
    if (merged.fields().size() == 0 && !keep) return nullptr;
  }
  level.Finish();
  return &merged;
}

Status LevelMerger::MergeAllFields(Level& level) {
  for (auto versions = level.GatherNext(); !versions.empty(); versions = level.GatherNext()) {
    VORN_TRY(ReduceDocKeyValue(level, DecideField(versions, level.inputs().delete_time), nullptr));
  }
  return Status::Ok();
}

Status LevelMerger::MergeNamedFields(Level& level) {
  const TimeAndUniq delete_time = level.inputs().delete_time;
  // Names come in ascending order, as Gather requires: once d has been asked for, a field b could
  // no longer be found.
  ChildIterator children(level.inputs().projection, ChildIterator::Mode::kNamed);
  while (const FPTreeNodeV2* node = children.Next()) {
    const auto versions = level.Gather({.key = node->name()});
    if (!versions.empty()) {
      VORN_TRY(ReduceDocKeyValue(level, DecideField(versions, delete_time), node));
    } else if (delete_time.IsValid()) {
      ReportMissingField(*node, delete_time);
    }
  }
  return Status::Ok();
}

// Positions are those that a reader of the whole merged array would see: deleted elements have
// none.
Status LevelMerger::MergeElementsByPosition(Level& level) {
  ChildIterator children(level.inputs().projection, ChildIterator::Mode::kArrayPositions);
  for (uint32_t live = 0; children.current() != nullptr;) {
    const auto versions = level.GatherNext();
    // With a wildcard the children never run out, so the end of the elements ends the loop.
    if (versions.empty()) break;
    const FieldDecision decision = DecideField(versions, level.inputs().delete_time);
    // For the elements x, a deleted one and y, a projection of [1] selects y: x has position 0,
    // and the deleted element takes none, even with keep_deletes.
    if (decision.creator == nullptr) continue;
    const uint32_t position = live++;
    if (position != children.position()) continue;

    VORN_ASSIGN(DocKeyValue * element, ReduceDocKeyValue(level, decision, children.Next()));
    if (element == nullptr) continue;
    // Elements before this one may be absent from the result, so its place there no longer tells
    // its position in the array.
    element->array_index =
        arena_.New<ArrayIndexDescriptor>(ArrayIndexDescriptor::Absolute(position));
    selected_by_position_ = true;
  }
  return Status::Ok();
}

// To the hooks, a projected field that is missing from a deleted level looks deleted with it.
void LevelMerger::ReportMissingField(const FPTreeNodeV2& node, TimeAndUniq delete_time) const {
  // Lives only during this call, so a hook must not keep a pointer to it.
  const DocKeyValue marker{.key = node.name(),
                           .value = DocValue::Null(),
                           .times = {.update_time = delete_time, .delete_time = delete_time}};
  if (!hooks_.StartNode(marker)) return;
  hooks_.Call(&JsonRCRV2Callbacks::endNode, nullptr, &node, DecideField({}, delete_time));
}

Result<DocKeyValue*> LevelMerger::ReduceDocKeyValue(Level& level, const FieldDecision& decision,
                                                    const FPTreeNodeV2* node) {
  if (!hooks_.StartNode(*decision.versions.front().field)) return nullptr;
  VORN_ASSIGN(DocKeyValue * field, MakeField(decision, node, level.inputs().depth));
  // If field orders are merged, endNode still sees kUnassignedOrder here, because the numbers come
  // with Finish.
  if (field != nullptr) level.Add(field, decision);
  hooks_.Call(&JsonRCRV2Callbacks::endNode, field, node, decision);
  return field;
}

Result<DocKeyValue*> LevelMerger::MakeField(const FieldDecision& decision, const FPTreeNodeV2* node,
                                            int depth) {
  if (decision.creator == nullptr && !options_.keep_deletes) return nullptr;
  if (decision.collected.empty()) return MakeDeleteMarker(decision);

  const DocKeyValue& first = *decision.collected.front();
  TimeDescriptor times = decision.times;
  // A delete time stays only on a nested document, and only if it differs from the one its parent
  // already carries.
  if (!first.value.IsDocument() || times.delete_time == decision.parent_delete_time) {
    times.delete_time = {};
  }
  if (!first.value.IsDocument()) {
    // A plain value has nothing below it: if a is 7 and just a.b is projected, a is left out.
    return node == nullptr || node->ends_path() ? NewField(first, first.value, times) : nullptr;
  }
  VORN_ASSIGN(Document * nested, MergeNested(decision, node, depth + 1));
  return nested != nullptr ? NewField(first, DocValue::OfDocument(nested), times) : nullptr;
}

DocKeyValue* LevelMerger::MakeDeleteMarker(const FieldDecision& decision) {
  const TimeAndUniq deleted = decision.times.delete_time;
  // A delete that is no newer than the parent's adds nothing to it. With a parent delete at 50, a
  // field deleted at 50 gets no marker, and one deleted at 60 does unless purge_time is above 60.
  if (deleted <= decision.parent_delete_time || deleted.time < options_.purge_time) return nullptr;
  made_delete_marker_ = true;
  return NewField(*decision.versions.front().field, DocValue::Null(),
                  {.update_time = deleted, .delete_time = deleted});
}

DocKeyValue* LevelMerger::NewField(const DocKeyValue& like, DocValue value,
                                   const TimeDescriptor& times) {
  return arena_.New<DocKeyValue>(DocKeyValue{
      .key = like.key, .array_index = like.array_index, .value = value, .times = times});
}

Result<Document*> LevelMerger::MergeNested(const FieldDecision& decision, const FPTreeNodeV2* node,
                                           int depth) {
  std::vector<Document*> documents;
  for (const DocKeyValue* version : decision.collected) {
    documents.push_back(version->value.GetDocument());
  }
  // A path that ends here wants the whole value, even if a longer path goes on below: a together
  // with a.b takes all of a.
  const bool projects = node != nullptr && node->num_children() != 0 && !node->ends_path() &&
                        (options_.positional_arrays || !node->HasArrayChildren());
  // Takes the delete time of the decision, not the copy that MakeField may have cleared, so that a
  // delete of the parent still reaches the fields below.
  const LevelInputs inputs{documents, decision.times.delete_time, projects ? node : nullptr, depth};

  // Without keep_deletes even a single version is rebuilt, since delete markers can be anywhere
  // inside it.
  if (options_.keep_deletes && CanHandBack(inputs)) return documents.front();
  return ReduceDoc(inputs, *Document::NewNested(arena_, decision.type));
}

}  // namespace vorn::fs
