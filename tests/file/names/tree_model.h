#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

// What a file system should hold, by path. "" is the top. Each change says whether it can be made.
class TreeModel {
 public:
  enum class Kind { kFile, kDirectory, kSymlink };

  struct Node {
    Kind kind = Kind::kFile;
    uint32_t mode = 0;
    uint64_t size = 0;
    std::string target = {};  // Of a link: a path from the top.
  };

  // `volumes` are the paths of the mount points, outermost first.
  explicit TreeModel(std::vector<std::string> volumes);

  // Follows no link; null if there is no such entry.
  Node* Find(const std::string& path) const;
  bool Is(const std::string& path, Kind kind) const;

  // Follows every link.
  Node* Resolve(const std::string& path) const;

  std::vector<std::string> List(const std::string& dir) const;
  std::vector<std::string> Paths() const;

  bool Add(const std::string& path, Node node);
  bool Link(const std::string& source, const std::string& path);
  bool Rename(const std::string& from, const std::string& to);
  bool Unlink(const std::string& path);
  bool Rmdir(const std::string& path);
  bool RemoveTree(const std::string& path);

 private:
  using Nodes = std::map<std::string, std::shared_ptr<Node>>;

  bool SameVolume(const std::string& a, const std::string& b) const;
  Nodes Extract(const std::string& path);

  const std::vector<std::string> volumes_;
  Nodes nodes_;
};

}  // namespace vorn::test
