/*
 * Keeps a walk's position as a base, the names walked from it and the names still to go, and moves
 * names between those two lists.
 */
#include "file/names/walk_cursor.h"

#include "proto/fileserver.pb.h"

namespace vorn::fs {

WalkCursor::WalkCursor(const Fid& start, Names names)
    : base_(start), position_(start), rest_(names.begin(), names.end()) {}

std::string WalkCursor::RestAsPath() const {
  std::string path;
  for (const std::string& name : rest_) path.append("/").append(name);
  return path;
}

void WalkCursor::FillRequest(PathWalkPlusRequest* request) const {
  position_.CopyTo(request->mutable_parent());
  request->mutable_components()->Assign(rest_.begin(), rest_.end());
  if (rest_.empty()) request->add_components(".");
}

void WalkCursor::Advance(const Fid& reached) {
  position_ = reached;
  if (rest_.empty()) return;
  // The walked names lead down from the base and cannot express a step up, so the directory
  // reached becomes the new base.
  if (rest_.front() == "..") {
    JumpTo(reached);
  } else if (rest_.front() != ".") {
    walked_.push_back(std::move(rest_.front()));
  }
  rest_.pop_front();
}

void WalkCursor::AdvanceToLastResult(const PathWalkPlusResponse& reply) {
  for (int i = 0; i + 1 < reply.results_size(); ++i) Advance(Fid::From(reply.results(i).node()));
}

void WalkCursor::Skip() {
  if (!rest_.empty()) rest_.pop_front();
}

void WalkCursor::Insert(Names names) { rest_.insert(rest_.begin(), names.begin(), names.end()); }

void WalkCursor::JumpTo(const Fid& directory) {
  base_ = directory;
  position_ = directory;
  walked_.clear();
}

void WalkCursor::Climb(size_t levels) {
  // With a/b/c walked, one level up puts a and b before the rest. This must precede JumpTo, which
  // clears the walked names.
  Insert(Names(walked_).first(walked_.size() - levels));
  JumpTo(base_);
}

}  // namespace vorn::fs
