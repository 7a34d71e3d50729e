#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "rowfmt/doc/field_path.h"

namespace vorn::fs {

// A field path that a reader wants. The flag is the caller's own, and shows in the path's nodes.
struct ProjectedPath {
  std::string_view path;
  bool flag = false;
};

// One component of the projected paths: a name, an array position, or the wildcard position.
class FPTreeNodeV2 {
 public:
  class ChildIterator;

  FPTreeNodeV2() = default;
  FPTreeNodeV2(const FPTreeNodeV2* parent, std::string_view name, int32_t index)
      : parent_(parent), name_(name), index_(index) {}

  const FPTreeNodeV2* parent() const { return parent_; }
  std::string_view name() const { return name_; }

  // For a wildcard: the position that it was last handed out for.
  int32_t index() const { return index_; }

  bool ends_path() const { return ends_path_; }
  bool path_flag() const { return path_flag_; }

  size_t num_children() const { return (wildcard_ != nullptr) + indexed_.size() + named_.size(); }
  bool HasArrayChildren() const { return wildcard_ != nullptr || !indexed_.empty(); }

  // The child for `component`, which is made if it is missing.
  FPTreeNodeV2& addChild(const PathComponent& component);

  // The child for `component`, or null. The text of an index is ignored: successive hits stand for
  // the positions 0, 1, 2 and so on.
  FPTreeNodeV2* findChild(const PathComponent& component);

 private:
  friend class FPTreeV2;

  // The child in `slot`. One that is made here takes `ends_path`.
  FPTreeNodeV2& ChildIn(std::unique_ptr<FPTreeNodeV2>& slot, std::string_view name, int32_t index,
                        bool ends_path = false);

  // The index child for `position`, else the wildcard, else null.
  FPTreeNodeV2* ChildAt(int32_t position) const;

  // What is projected of every element is also projected of an element that is named by position.
  void checkAndDuplicateSubTrees();
  void SpreadToIndexChildren(const FPTreeNodeV2& wildcard);
  void duplicateSubTreeFrom(const FPTreeNodeV2& source);

  const FPTreeNodeV2* parent_ = nullptr;
  std::string_view name_;
  int32_t index_ = 0;
  int32_t walk_position_ = 0;
  bool ends_path_ = false;
  bool path_flag_ = false;

  std::unique_ptr<FPTreeNodeV2> wildcard_;
  std::map<int32_t, std::unique_ptr<FPTreeNodeV2>> indexed_;
  std::map<std::string_view, std::unique_ptr<FPTreeNodeV2>> named_;
};

class FPTreeNodeV2::ChildIterator {
 public:
  enum class Mode {
    kAll,             // The wildcard, the index children, the named children.
    kArrayPositions,  // A child for each projected position; with a wildcard, without end.
    kNamed,
  };

  // A null node has no children.
  ChildIterator(const FPTreeNodeV2* node, Mode mode);

  // Null at the end.
  FPTreeNodeV2* current() const { return current_; }

  // In kArrayPositions mode: the position that the current child stands for.
  int64_t position() const { return position_; }

  // Returns the current child, and moves on.
  FPTreeNodeV2* Next();

 private:
  void moveArrayIterator();
  void MoveListIterator();

  const FPTreeNodeV2* node_;
  Mode mode_;
  FPTreeNodeV2* current_ = nullptr;
  int64_t position_ = 0;
  decltype(indexed_)::const_iterator next_indexed_;
  decltype(named_)::const_iterator next_named_;
};

// The projected paths of a document merge. Names point into the paths, which must outlive it.
class FPTreeV2 {
 public:
  using Visitor = std::function<void(FPTreeNodeV2&)>;

  FPTreeNodeV2& root() { return root_; }

  // Returns the nodes at which the path ends. There can be several: what follows a wildcard is also
  // added without it, so that a[].b applies to a map at a too. `visit` sees the root and every node
  // reached. EINVAL for a malformed path, whose sound beginning stays in the tree.
  Result<std::vector<FPTreeNodeV2*>> Insert(const ProjectedPath& path, const Visitor& visit = {});

  // The node at the end of `path` by findChild, or null. `visit` sees every node on the way.
  FPTreeNodeV2* Get(std::string_view path, const Visitor& visit = {});

 private:
  FPTreeNodeV2 root_;
};

}  // namespace vorn::fs
