#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace vorn::fs {

class Server;

namespace cldb {
class ContainerInfo;
class ContainerRootLookupResponse;
}  // namespace cldb

// Orders copies of data by how near they are to the client. A place is a path such as /data/r1/h2.
// The nearest ones come in random order, so that clients spread their load over them.
class Topology {
 public:
  // The distance to or from a path that is empty or does not begin with a slash.
  static constexpr int kNotComparable = 1000;

  // How many components the two paths have below the deepest one that they share.
  static int GetDistance(std::string_view a, std::string_view b);

  // Sorts the distances, moving the entries of `order` with them, then shuffles the nearest.
  static void SortAndShuffle(std::span<int> distances, std::span<int> order);

  // The servers' indices, nearest first.
  static std::vector<int> SortAndShuffleServers(std::span<const Server* const> servers,
                                                std::string_view myPath);

  // Reorders the active servers. The unreachable ones, which that list ends with, stay behind.
  static void SortActiveServers(cldb::ContainerInfo* info, std::string_view myPath);

  // Reorders the mirrors with their volumes, and drops those that lag too far behind the newest.
  static void SortMirrorContainers(cldb::ContainerRootLookupResponse* reply,
                                   std::string_view myPath);
};

}  // namespace vorn::fs
