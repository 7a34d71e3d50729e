/*
 * Tests how the root container of a volume is found by name, how long the answer is kept and what
 * withdraws it. Most tests go through Asks, which looks up volume "v" and tells from the request
 * log whether the CLDB was needed. Scripted faults, catalog changes and the advancing test clock
 * then decide whether the next lookup may use the cache.
 */
#include <thread>

#include "cache_fixture.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using test::StatusIs;
using testing::ElementsAre;
using namespace std::chrono_literals;

constexpr uint16_t kRootLookup = cldb::ContainerRootLookupProc;

class VolumeRootsTest : public CacheFixture {
 protected:
  VolumeRootsTest() { Connect(); }

  standin::VolumeRecord Create(standin::VolumeRecord volume) {
    return *cluster_.catalog().CreateVolume(std::move(volume));
  }

  // Whether finding the root of "v" took a request.
  bool Asks(const VolumeLookupOptions& options = {}) {
    const size_t before = Sent(kRootLookup);
    // A failed lookup becomes an empty root, which the comparison with root_cid_ then reports.
    const VolumeRoot root = cache_->GetCidForVolume("v", options).value_or({});
    EXPECT_EQ(root.cid, root_cid_);
    // The cache's own claim is checked against the log, so the returned value can be relied on.
    EXPECT_EQ(root.from_cache, Sent(kRootLookup) == before);
    return !root.from_cache;
  }

  cldb::ContainerRootLookupRequest LastRequest() {
    return LastSent<cldb::ContainerRootLookupRequest>(kRootLookup);
  }

  // Created during member initialisation, hence before the constructor body connects.
  const uint32_t root_cid_ = Create({.name = "v"}).root_cid;
};

TEST_F(VolumeRootsTest, ManyCallersCauseOneLookup) {
  const auto held = cluster_.faults().Hold(standin::CldbCall(kRootLookup));
  std::vector<std::jthread> callers;
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back(
        [&] { EXPECT_EQ(cache_->GetCidForVolume("v").value_or({}).cid, root_cid_); });
  }
  // The request is now at the CLDB and unanswered, so callers that arrive meanwhile have to share
  // it.
  EXPECT_TRUE(held->Await());
  held->Release();
  // Destroying the jthreads joins them, so every caller has its answer before the log is read.
  callers.clear();
  // Adds no request to the log: the root lookup has already supplied the container's servers.
  Bind(root_cid_);
  EXPECT_THAT(cluster_.log().Procedures(), ElementsAre(kRootLookup));
}

TEST_F(VolumeRootsTest, AnAnswerHoldsUntilItExpiresOrIsWithdrawn) {
  EXPECT_TRUE(Asks());
  EXPECT_FALSE(LastRequest().needtopology());
  // An answer is good for 12 hours, 43200 s inclusive; one second more and it is asked for again.
  // Marking the volume stale with a different container id changes nothing.
  clock_.Advance(43200s);
  cache_->volumes().MarkVolumeStale("v", root_cid_ + 1);
  EXPECT_FALSE(Asks());
  clock_.Advance(1s);
  EXPECT_TRUE(Asks());
  // Unlike the first request, the one made after expiry also asks for the topology.
  EXPECT_TRUE(LastRequest().needtopology());

  cache_->volumes().MarkVolumeStale("v", root_cid_);
  EXPECT_TRUE(Asks());
  cache_->volumes().RemoveVolume("v");
  EXPECT_TRUE(Asks());
  cache_->RemoveEntryForCid(root_cid_);
  EXPECT_TRUE(Asks());

  Connect({.disable_name_cache = true});
  EXPECT_TRUE(Asks());
  EXPECT_TRUE(Asks());
}

TEST_F(VolumeRootsTest, TheAnswerForALinkHoldsUntilTheLinkChanges) {
  AttrMsg link;
  link.mutable_mtime()->set_sec(1000);
  EXPECT_TRUE(Asks({.link_attr = &link}));
  // Far beyond the 12 hours that an answer lasts without a link. Here the link's modification time
  // decides, and a change in its fraction of a second is enough.
  clock_.Advance(1000h);
  EXPECT_FALSE(Asks({.link_attr = &link}));
  link.mutable_mtime()->set_husec(10);
  EXPECT_TRUE(Asks({.link_attr = &link}));
}

TEST_F(VolumeRootsTest, FailuresLeaveNothingBehind) {
  EXPECT_THAT(cache_->GetCidForVolume("v", {.link_type = 3}), StatusIs(ENOENT));
  // The unknown link type is turned down before any request is made.
  EXPECT_EQ(Sent(kRootLookup), 0);
  EXPECT_THAT(cache_->GetCidForVolume("nothing"), StatusIs(ENOENT));
  Script(kRootLookup, Fault().Answer(0));
  EXPECT_THAT(cache_->GetCidForVolume("v"), StatusIs(ENODEV));
  // None of the failures was cached, so this lookup has to ask, and it succeeds.
  EXPECT_TRUE(Asks());
}

TEST_F(VolumeRootsTest, LinksLeadToTheNearestMirrorAndOnToMirrors) {
  Create({.name = "far", .topology = "/other/rack/host", .mirror_of = "v"});
  const uint32_t near =
      Create({.name = "near", .topology = "/data/clients", .mirror_of = "v"}).root_cid;
  Script(kRootLookup, Fault().Edit<cldb::ContainerRootLookupResponse>(
                          [](auto& reply) { reply.set_srccluster("origin"); }));
  ASSERT_OK_AND_ASSIGN(const VolumeRoot root,
                       cache_->GetCidForVolume("v", {.link_type = VolLinkAttrTypeMirror}));
  EXPECT_EQ(root.cid, near);
  // The container cache also learns that this container belongs to a mirror, which the lookup from
  // inside it relies on.
  EXPECT_TRUE(cache_->containers().IsSnapOrMirror(near));

  Create({.name = "inner"});
  // Only the request matters here, so the result is dropped. Starting from a container in the
  // mirror, the lookup asks for a mirror again and passes on the source cluster named in the
  // earlier reply.
  cache_->GetCidForVolume("inner", {.link_type = VolLinkAttrTypeDefault, .link_cid = near})
      .status()
      .IgnoreError();
  EXPECT_TRUE(LastRequest().wantmirror());
  EXPECT_EQ(LastRequest().srcclustername(), "origin");
}

}  // namespace
}  // namespace vorn::fs
