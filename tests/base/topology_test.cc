/*
 * Checks how servers and mirrors are ordered by their distance from a client in a tree of
 * slash-separated paths. Distances are tested directly, and the orderings through protobuf
 * messages that are built, sorted in place and read back.
 */
#include "base/topology.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "base/strings.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;

// The active servers' paths after sorting for a client at /a/b.
std::string Sorted(std::string_view active, std::string_view unreachable = "") {
  cldb::ContainerInfo info;
  for (const auto path : Tokenize(active)) info.add_aservers()->set_topology(std::string(path));
  for (const auto path : Tokenize(unreachable)) {
    info.add_unreachableservers()->set_topology(std::string(path));
  }
  Topology::SortActiveServers(&info, "/a/b");

  std::vector<std::string> paths;
  for (const Server& server : info.aservers()) paths.push_back(server.topology());
  return Join(paths, " ");
}

// The distance adds up the components of both paths below their last common one: /a/b and /a/c
// differ in one each, so 2. Whole components are compared, so /r10 is not below /r1. A trailing
// slash counts as an empty component, and a path without a leading slash is at 1000 from the
// others.
TEST(TopologyTest, CountsTheComponentsBelowTheCommonOne) {
  const std::tuple<const char*, const char*, int> cases[] = {
      {"/a/b", "/a/b", 0}, {"/a/b", "/a", 1}, {"/a/b", "/a/c", 2},  {"/a/b", "/c/d", 4},
      {"/r10", "/r1", 2},  {"/", "/a", 2},    {"/a/", "/a/b", 2},   {"/a/b", "/ab/b", 4},
      {"/", "/", 0},       {"/a", "", 1000},  {"/a/b", "a/b", 1000}};
  for (const auto& [a, b, distance] : cases) {
    EXPECT_EQ(Topology::GetDistance(a, b), distance) << a << " " << b;
    EXPECT_EQ(Topology::GetDistance(b, a), distance) << b << " " << a;
  }
}

TEST(TopologyTest, ShufflesOnlyTheNearestAndNotWithTheHostsGenerator) {
  srand48(7);
  // The sort must not draw from lrand48, whose sequence belongs to the host program, so the next
  // number has to be the same at the end.
  const long hostsNext = lrand48();
  srand48(7);

  std::set<std::string> orders;
  for (int round = 0; round < 100; ++round) {
    orders.insert(Sorted("/c/d /a/c /a/d x"));
    // Paths without a place in the tree are all equally far, and keep their order.
    ASSERT_EQ(Sorted("x y z"), "x y z");
  }
  EXPECT_THAT(orders, ElementsAre("/a/c /a/d /c/d x", "/a/d /a/c /c/d x"));
  EXPECT_EQ(lrand48(), hostsNext);
}

TEST(TopologyTest, UnreachableServersStayBehind) {
  // Though at distance 0, the unreachable /a/b comes last. It takes the place of the last active
  // entry, so the list stays at three.
  EXPECT_EQ(Sorted("/c/d /a/c /replaced", "/a/b"), "/a/c /c/d /a/b");
  EXPECT_EQ(Sorted("/a/b", "/c/d /a/c"), "/a/c /c/d");
  EXPECT_EQ(Sorted(""), "");
}

TEST(TopologyTest, DropsMirrorsThatLag) {
  constexpr int64_t kNewest = 10'000'000;
  const std::pair<const char*, int64_t> mirrors[] = {
      {"", kNewest}, {"/a/b", kNewest - 3'600'001}, {"/a/c", kNewest - 3'600'000}, {"/a/b", 0}};
  cldb::ContainerRootLookupResponse reply;
  for (const auto& [path, time] : mirrors) {
    reply.add_mirrorcontainers()->set_cid(reply.mirrorvolumeproperties_size());
    cldb::VolumeProperties* volume = reply.add_mirrorvolumeproperties();
    volume->mutable_topology()->set_rackpath(path);
    if (time != 0) volume->mutable_mirrorinfo()->set_mirrordatatime(time);
  }

  cldb::ContainerRootLookupResponse uneven = reply;
  uneven.add_mirrorcontainers();
  Topology::SortMirrorContainers(&uneven, "/a/b");
  // With 5 containers and 4 properties the two lists cannot be paired, so nothing is dropped.
  EXPECT_EQ(uneven.mirrorcontainers_size(), 5);

  Topology::SortMirrorContainers(&reply, "/a/b");
  ASSERT_EQ(reply.mirrorcontainers_size(), 2);
  ASSERT_EQ(reply.mirrorvolumeproperties_size(), 2);
  // /a/c is at distance 2 and the empty path at 1000; both lists are reordered alike.
  EXPECT_EQ(reply.mirrorcontainers(0).cid(), 2);
  EXPECT_EQ(reply.mirrorcontainers(1).cid(), 0);
  EXPECT_EQ(reply.mirrorvolumeproperties(0).topology().rackpath(), "/a/c");
}

}  // namespace
}  // namespace vorn::fs
