/*
 * Builds the tree of projected paths and looks nodes up in it. Insert carries a set of nodes from
 * component to component, because a path goes on both below a wildcard and without it: a[].b
 * reaches a[] and a, then ends at a[].b and a.b. After a path with an index,
 * checkAndDuplicateSubTrees merges the subtrees of wildcards into the index children beside them.
 * Get follows a single node per component, and ChildIterator walks the children of one node.
 * Lookups by array position stamp that position on the node they return, so they change the tree.
 */
#include "rowfmt/reduce/field_path_tree.h"

#include <algorithm>

#include "rowfmt/doc/document.h"

namespace vorn::fs {
namespace {

using NodeSet = std::vector<FPTreeNodeV2*>;

void AddOnce(NodeSet& nodes, FPTreeNodeV2* node) {
  if (std::ranges::find(nodes, node) == nodes.end()) nodes.push_back(node);
}

NodeSet AddLevel(const NodeSet& nodes, const PathComponent& component,
                 const FPTreeV2::Visitor& visit) {
  NodeSet reached;
  for (FPTreeNodeV2* node : nodes) {
    FPTreeNodeV2& child = node->addChild(component);
    if (visit) visit(child);
    if (!component.IsEmptyIndex()) {
      // Distinct parents have distinct children, so this branch needs no check for duplicates.
      reached.push_back(&child);
      continue;
    }
    // Two nodes can lead to the same one here. For a[][], the second [] meets both a[] and a; a[]
    // stays in the set by itself and is also the wildcard child of a.
    AddOnce(reached, &child);
    AddOnce(reached, node);
  }
  return reached;
}

}  // namespace

FPTreeNodeV2& FPTreeNodeV2::ChildIn(std::unique_ptr<FPTreeNodeV2>& slot, std::string_view name,
                                    int32_t index, bool ends_path) {
  if (slot == nullptr) {
    slot = std::make_unique<FPTreeNodeV2>(this, name, index);
    slot->ends_path_ = ends_path;
  }
  return *slot;
}

FPTreeNodeV2& FPTreeNodeV2::addChild(const PathComponent& component) {
  if (!component.is_index) return ChildIn(named_[component.text], component.text, 0);
  if (component.IsEmptyIndex()) return ChildIn(wildcard_, {}, 0);
  const auto index = static_cast<int32_t>(StringToNum(component.text));
  return ChildIn(indexed_[index], {}, index);
}

FPTreeNodeV2* FPTreeNodeV2::ChildAt(int32_t position) const {
  const auto found = indexed_.find(position);
  return (found != indexed_.end() ? found->second : wildcard_).get();
}

FPTreeNodeV2* FPTreeNodeV2::findChild(const PathComponent& component) {
  if (!component.is_index) {
    const auto found = named_.find(component.text);
    return found != named_.end() ? found->second.get() : nullptr;
  }
  FPTreeNodeV2* child = ChildAt(walk_position_);
  // The count lives in this node and carries over from one Get to the next. A miss leaves it where
  // it is.
  if (child != nullptr) child->index_ = walk_position_++;
  return child;
}

void FPTreeNodeV2::checkAndDuplicateSubTrees() {
  // With a[].b and a[2].c, the node a[2] gains a child b beside its c. The descent stops at a node
  // that has both kinds of child.
  if (wildcard_ != nullptr && !indexed_.empty()) return SpreadToIndexChildren(*wildcard_);
  for (ChildIterator children(this, ChildIterator::Mode::kAll); children.current() != nullptr;) {
    children.Next()->checkAndDuplicateSubTrees();
  }
}

void FPTreeNodeV2::SpreadToIndexChildren(const FPTreeNodeV2& wildcard) {
  for (const auto& [index, child] : indexed_) {
    if (!wildcard.indexed_.contains(index)) child->duplicateSubTreeFrom(wildcard);
  }
}

void FPTreeNodeV2::duplicateSubTreeFrom(const FPTreeNodeV2& source) {
  const auto merge = [this](std::unique_ptr<FPTreeNodeV2>& slot, const FPTreeNodeV2& from) {
    ChildIn(slot, from.name_, from.index_, from.ends_path_).duplicateSubTreeFrom(from);
  };
  // Comes before the index children of `source` are merged, so the wildcard's subtree spreads only
  // to index children that this node already had.
  if (source.wildcard_ != nullptr) {
    merge(wildcard_, *source.wildcard_);
    SpreadToIndexChildren(*source.wildcard_);
  }
  for (const auto& [index, child] : source.indexed_) {
    merge(indexed_[index], *child);
  }
  for (const auto& [name, child] : source.named_) {
    merge(named_[name], *child);
  }
}

FPTreeNodeV2::ChildIterator::ChildIterator(const FPTreeNodeV2* node, Mode mode)
    : node_(node), mode_(mode) {
  if (node == nullptr) return;
  if (mode == Mode::kArrayPositions) {
    moveArrayIterator();
    return;
  }
  // Starting at the end in kNamed mode makes MoveListIterator go straight to the named children.
  next_indexed_ = mode == Mode::kAll ? node->indexed_.begin() : node->indexed_.end();
  next_named_ = node->named_.begin();
  if (mode == Mode::kAll) current_ = node->wildcard_.get();
  if (current_ == nullptr) MoveListIterator();
}

FPTreeNodeV2* FPTreeNodeV2::ChildIterator::Next() {
  FPTreeNodeV2* child = current_;
  if (child == nullptr) return nullptr;
  if (mode_ == Mode::kArrayPositions) {
    // One wildcard node serves many positions, so its index holds only until it is handed out
    // again.
    child->index_ = static_cast<int32_t>(position_++);
    moveArrayIterator();
  } else {
    MoveListIterator();
  }
  return child;
}

void FPTreeNodeV2::ChildIterator::moveArrayIterator() {
  current_ = nullptr;
  if (position_ > INT32_MAX) return;
  if (node_->wildcard_ == nullptr) {
    // Without a wildcard the gaps are skipped: index children 2 and 5 give the positions 2 and 5,
    // then the end.
    const auto next = node_->indexed_.lower_bound(position_);
    if (next != node_->indexed_.end()) position_ = next->first;
  }
  current_ = node_->ChildAt(position_);
}

void FPTreeNodeV2::ChildIterator::MoveListIterator() {
  if (next_indexed_ != node_->indexed_.end()) {
    current_ = (next_indexed_++)->second.get();
  } else {
    current_ = next_named_ != node_->named_.end() ? (next_named_++)->second.get() : nullptr;
  }
}

Result<std::vector<FPTreeNodeV2*>> FPTreeV2::Insert(const ProjectedPath& path,
                                                    const Visitor& visit) {
  if (visit) visit(root_);
  JsonFieldNameParser parser(path.path);
  NodeSet nodes = {&root_};
  bool has_index = false;
  int depth = 0;
  do {
    VORN_ASSIGN(const PathComponent component, parser.GetNextField());
    // The count is compared before it grows, so kMaxDocumentDepth + 1 components pass and the next
    // one fails.
    if (depth++ > kMaxDocumentDepth) return Status(EINVAL);
    has_index |= component.is_index;
    nodes = AddLevel(nodes, component, visit);
  } while (parser.HasMoreFields());

  for (FPTreeNodeV2* node : nodes) {
    node->ends_path_ = true;
    node->path_flag_ = path.flag;
  }
  // Must follow the loop above, since copies take ends_path_ from their source. A path without an
  // index adds nothing below a wildcard, so it needs no new spreading. Nodes made here are neither
  // visited nor returned.
  if (has_index) root_.checkAndDuplicateSubTrees();
  return nodes;
}

FPTreeNodeV2* FPTreeV2::Get(std::string_view path, const Visitor& visit) {
  JsonFieldNameParser parser(path);
  FPTreeNodeV2* node = &root_;
  if (visit) visit(root_);
  do {
    const Result<PathComponent> component = parser.GetNextField();
    // A malformed component ends the walk just like a missing child, with null.
    node = component.ok() ? node->findChild(*component) : nullptr;
    if (node != nullptr && visit) visit(*node);
  } while (node != nullptr && parser.HasMoreFields());
  return node;
}

}  // namespace vorn::fs
