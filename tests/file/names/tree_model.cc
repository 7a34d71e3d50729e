/*
 * Models a file tree as one sorted map from full path to node, so that whatever lies below a
 * directory is found by comparing paths. Hard links are several paths that share a node. A change
 * that is not allowed returns false and leaves the map as it was. Add() does not check that the
 * parent exists; that is up to the caller.
 */
#include "tree_model.h"

#include <algorithm>
#include <utility>

namespace vorn::test {
namespace {

// Resolve() follows 31 links and gives up at the next, which also ends loops.
constexpr int kMaxLinks = 31;

// The added slash keeps "/ab" from counting as below "/a". A path is not below itself.
bool IsBelow(const std::string& path, const std::string& dir) {
  return path.starts_with(dir + "/");
}

}  // namespace

TreeModel::TreeModel(std::vector<std::string> volumes) : volumes_(std::move(volumes)) {
  Add("", {Kind::kDirectory, 0755});
  for (const std::string& volume : volumes_) Add(volume, {Kind::kDirectory, 0777});
}

TreeModel::Node* TreeModel::Find(const std::string& path) const {
  const auto found = nodes_.find(path);
  return found == nodes_.end() ? nullptr : found->second.get();
}

bool TreeModel::Is(const std::string& path, Kind kind) const {
  return Find(path) != nullptr && Find(path)->kind == kind;
}

TreeModel::Node* TreeModel::Resolve(const std::string& start) const {
  std::string path = start;
  size_t end = 0;
  for (int links = 0; end < path.size();) {
    end = std::min(path.find('/', end + 1), path.size());
    const Node* node = Find(path.substr(0, end));
    if (node == nullptr) return nullptr;
    if (node->kind != Kind::kSymlink) continue;
    if (++links > kMaxLinks) return nullptr;
    // Puts the target in place of the link and starts again from the top. With "/a/link" leading
    // to "/t", "/a/link/x" becomes "/t/x"; exchange() yields the old end, 7, for the rest of the
    // path and resets it to 0.
    path = node->target + path.substr(std::exchange(end, 0));
  }
  return Find(path);
}

std::vector<std::string> TreeModel::List(const std::string& dir) const {
  std::vector<std::string> names;
  for (const std::string& path : Paths()) {
    // The last slash right behind `dir` marks a direct child: in "/a/b" it is at 2, the length of
    // "/a", but in "/a/b/c" at 4.
    if (path.rfind('/') == dir.size() && IsBelow(path, dir)) {
      names.push_back(path.substr(dir.size() + 1));
    }
  }
  return names;
}

std::vector<std::string> TreeModel::Paths() const {
  std::vector<std::string> paths;
  for (const auto& [path, node] : nodes_) paths.push_back(path);
  return paths;
}

bool TreeModel::Add(const std::string& path, Node node) {
  return nodes_.try_emplace(path, std::make_shared<Node>(std::move(node))).second;
}

// `source` must exist, or at() throws.
bool TreeModel::Link(const std::string& source, const std::string& path) {
  return SameVolume(source, path) && nodes_.try_emplace(path, nodes_.at(source)).second;
}

bool TreeModel::Rename(const std::string& from, const std::string& to) {
  if (Find(from) == nullptr || !SameVolume(from, to) || IsBelow(to, from)) return false;
  // Two names of one node both stay, as POSIX asks. This must come before the next line, which
  // would unlink `to`.
  if (Find(from) == Find(to)) return true;
  if (Find(to) != nullptr && !(Is(from, Kind::kDirectory) ? Rmdir(to) : Unlink(to))) return false;
  for (auto& [path, node] : Extract(from)) nodes_[to + path.substr(from.size())] = node;
  return true;
}

bool TreeModel::Unlink(const std::string& path) {
  return !Is(path, Kind::kDirectory) && nodes_.erase(path) == 1;
}

bool TreeModel::Rmdir(const std::string& path) {
  return Is(path, Kind::kDirectory) && List(path).empty() && nodes_.erase(path) == 1;
}

bool TreeModel::RemoveTree(const std::string& path) {
  // A link goes alone, as no path lies below it; a missing path extracts nothing and so gives
  // false.
  return !Is(path, Kind::kFile) && !Extract(path).empty();
}

// A mount point is not below itself, so it counts as part of the volume around it.
bool TreeModel::SameVolume(const std::string& a, const std::string& b) const {
  return std::ranges::all_of(volumes_, [&](const std::string& volume) {
    return IsBelow(a, volume) == IsBelow(b, volume);
  });
}

TreeModel::Nodes TreeModel::Extract(const std::string& top) {
  Nodes taken;
  // Paths() is a copy, so taking nodes out of the map does not disturb the loop.
  for (const std::string& path : Paths()) {
    if (path == top || IsBelow(path, top)) taken.insert(nodes_.extract(path));
  }
  return taken;
}

}  // namespace vorn::test
