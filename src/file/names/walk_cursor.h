#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "base/fid.h"

namespace vorn::fs {

class PathWalkPlusRequest;
class PathWalkPlusResponse;

// Where a walk stands, how it got there and what it has left. No I/O.
//
// The way back is kept as names below a base, which is where the walk began or last jumped to. It
// holds no symbolic link, so a target's ".." can be taken off it without asking a server.
class WalkCursor {
 public:
  using Names = std::span<const std::string>;

  WalkCursor(const Fid& start, Names names);

  const Fid& position() const { return position_; }
  const Fid& base() const { return base_; }
  size_t depth() const { return walked_.size(); }
  const std::deque<std::string>& rest() const { return rest_; }

  // The names left, each after a slash.
  std::string RestAsPath() const;

  // Sets the parent and the components, which are "." when no name is left.
  void FillRequest(PathWalkPlusRequest* request) const;

  // Takes the next name, if one is left, as leading to `reached`.
  void Advance(const Fid& reached);

  // Takes the names of all the reply's results but the last, at which the server stopped.
  void AdvanceToLastResult(const PathWalkPlusResponse& reply);

  // Drops the next name and stays.
  void Skip();

  // Puts `names` before the rest.
  void Insert(Names names);

  // Goes on from `directory`, which becomes the base.
  void JumpTo(const Fid& directory);

  // Goes up by at most depth() levels, by returning to the base with the way down still to go.
  void Climb(size_t levels);

 private:
  Fid base_;
  std::vector<std::string> walked_;
  Fid position_;
  std::deque<std::string> rest_;
};

}  // namespace vorn::fs
