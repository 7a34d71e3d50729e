/*
 * Ranks servers and mirrors by path distance from the client and rebuilds the lists of a lookup
 * reply in that order. Distances are computed first, NearestFirst then sorts a list of indices
 * along with them, and AppendInOrder copies the entries by index. Only the group at the smallest
 * distance is shuffled.
 */
#include "base/topology.h"

#include <algorithm>
#include <numeric>

#include "base/random.h"
#include "proto/cldb.pb.h"
#include "proto/common.pb.h"

namespace vorn::fs {
namespace {

using google::protobuf::RepeatedPtrField;

// The distance of a mirror that is left out; it sorts behind all others.
constexpr int kLagging = Topology::kNotComparable + 1;

bool EndsComponent(std::string_view path, size_t position) {
  return position == path.size() || path[position] == '/';
}

// Takes the distances by value because the sort rearranges them; the caller's stay in their
// original positions.
std::vector<int> NearestFirst(std::vector<int> distances) {
  std::vector<int> order(distances.size());
  std::iota(order.begin(), order.end(), 0);
  Topology::SortAndShuffle(distances, order);
  return order;
}

template <typename Message>
void AppendInOrder(const RepeatedPtrField<Message>& from, const std::vector<int>& order,
                   RepeatedPtrField<Message>* to) {
  for (const int index : order) *to->Add() = from[index];
}

template <typename Message>
void Reorder(RepeatedPtrField<Message>* list, const std::vector<int>& order) {
  RepeatedPtrField<Message> reordered;
  AppendInOrder(*list, order, &reordered);
  list->Swap(&reordered);
}

int64_t MirrorTimeMs(const cldb::VolumeProperties& volume) {
  return volume.mirrorinfo().mirrordatatime();
}

}  // namespace

int Topology::GetDistance(std::string_view a, std::string_view b) {
  if (!a.starts_with('/') || !b.starts_with('/')) return kNotComparable;

  size_t shared = std::ranges::mismatch(a, b).in1 - a.begin();
  // Backs up to the last slash if the match ends inside a component. /data/r1 and /data/r10 match
  // for 8 characters, but share only /data, so the distance is 1 + 1 = 2. Both paths begin with a
  // slash, so `shared` is at least 1 and the subtraction cannot wrap.
  if (!EndsComponent(a, shared) || !EndsComponent(b, shared)) shared = a.rfind('/', shared - 1);
  return static_cast<int>(std::ranges::count(a.substr(shared), '/') +
                          std::ranges::count(b.substr(shared), '/'));
}

void Topology::SortAndShuffle(std::span<int> distances, std::span<int> order) {
  // An exchange sort, which decides the order in which equally distant servers are tried.
  for (size_t i = 0; i < distances.size(); ++i) {
    for (size_t k = i + 1; k < distances.size(); ++k) {
      // Equal distances are not exchanged, yet the sort is not stable: distances 2, 2, 1 for A, B,
      // C end as C, B, A.
      if (distances[k] >= distances[i]) continue;
      std::swap(distances[i], distances[k]);
      std::swap(order[i], order[k]);
    }
  }
  // The smallest distance is now first; if even that is not comparable, there is no nearest group
  // to shuffle.
  if (distances.empty() || distances[0] >= kNotComparable) return;
  std::ranges::shuffle(order.first(std::ranges::count(distances, distances[0])), RandomBits());
}

std::vector<int> Topology::SortAndShuffleServers(std::span<const Server* const> servers,
                                                 std::string_view myPath) {
  std::vector<int> distances;
  for (const Server* server : servers) {
    distances.push_back(GetDistance(myPath, server->topology()));
  }
  return NearestFirst(std::move(distances));
}

void Topology::SortActiveServers(cldb::ContainerInfo* info, std::string_view myPath) {
  RepeatedPtrField<Server> sorted;
  const auto appendSorted = [&](const RepeatedPtrField<Server>& servers, size_t count) {
    AppendInOrder(servers, SortAndShuffleServers({servers.data(), count}, myPath), &sorted);
  };

  const int unreachable = info->unreachableservers_size();
  // The two groups are ranked apart, so a near but unreachable server still comes after every
  // reachable one. With 5 active and 2 unreachable servers, the first 3 are ranked here and the 2
  // come from their own list. The max keeps a negative difference from becoming a huge count.
  appendSorted(info->aservers(), std::max(0, info->aservers_size() - unreachable));
  appendSorted(info->unreachableservers(), unreachable);
  info->mutable_aservers()->Swap(&sorted);
}

void Topology::SortMirrorContainers(cldb::ContainerRootLookupResponse* reply,
                                    std::string_view myPath) {
  const auto& volumes = reply->mirrorvolumeproperties();
  // The two lists are matched by index, so lists of different lengths are left as they are.
  if (volumes.size() < 2 || volumes.size() != reply->mirrorcontainers_size()) return;

  int64_t newest = 0;
  for (const auto& volume : volumes) newest = std::max(newest, MirrorTimeMs(volume));
  // Mirror times are in milliseconds and the allowed lag in seconds. With a lag of 10 and a newest
  // time of 50000, a mirror at 40000 stays and one at 39999 is dropped.
  const int64_t oldestKept = newest - 1000 * VornClusterDefaults().maxmirrorlagsecs();

  std::vector<int> distances;
  for (const auto& volume : volumes) {
    const int distance = GetDistance(myPath, volume.topology().rackpath());
    // The cap keeps a very long distance from reaching kLagging, which would drop a mirror that is
    // up to date.
    distances.push_back(MirrorTimeMs(volume) < oldestKept ? kLagging
                                                          : std::min(distance, kNotComparable));
  }

  std::vector<int> order = NearestFirst(distances);
  std::erase_if(order, [&](int index) { return distances[index] == kLagging; });
  // Both lists take the same order, which keeps each container beside its volume.
  Reorder(reply->mutable_mirrorcontainers(), order);
  Reorder(reply->mutable_mirrorvolumeproperties(), order);
}

}  // namespace vorn::fs
