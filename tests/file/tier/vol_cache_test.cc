/*
 * Covers the cache that keeps a volume's gateway binding and erasure coding properties after
 * asking the CLDB for them. The tests count the gateway requests in the log, which tells a cached
 * answer from a fetched one. LookupVolumeECProps reads only what is stored, while the Get methods
 * and RefreshVolumeCacheEntry may send a request. Counting starts at log().Clear(), once the
 * client exists.
 */
#include "file/tier/gateway/vol_cache.h"

#include <thread>

#include "proto/cldb.pb.h"
#include "rpc/rpc_binding.h"
#include "standin/tiering/tiering.h"
#include "support/cluster_test.h"

namespace vorn::test {
namespace {

using fs::cldb::VolumeTierGatewayProc;
using fs::cldb::VolumeTierGatewayResponse;
using testing::ElementsAre;
using testing::Optional;

class VolCacheTest : public ClusterTest {
 protected:
  VolCacheTest() : tiering_(cluster_) {
    // With a stripe depth of 0 the root volume is reported as not erasure coded, which the first
    // test relies on.
    tiering_.TierVolume(standin::kRootVolumeName, {.stripe_depth_mb = 0});
  }

  fs::VolCache& volumes() { return client().Attached<fs::VolCache>(); }
  size_t Asked() { return log().Count(standin::CldbCall(VolumeTierGatewayProc)); }

  // From now on the CLDB names this gateway for every volume, erasure coded with 4 MiB stripes.
  void AnswerForEveryVolume() {
    VolumeTierGatewayResponse reply;
    fs::GatewayInfo& gateway = *reply.mutable_gatewayinfo();
    gateway.set_gwid(tiering_.gateway().id());
    fs::IPAddress& address = *gateway.add_ips();
    address.set_hostip(0x7f000201);
    address.set_port(tiering_.gateway().port());
    reply.set_erasurecoded(true);
    reply.set_ecsizemb(4);
    // The prepared reply stands in for the CLDB's own answer whatever the volume id, so a test can
    // ask about ids for which no volume was made.
    faults().Add(standin::CldbCall(VolumeTierGatewayProc), standin::Fault().AnswerWith(reply),
                 standin::kAlways);
  }

  const uint64_t volume_ = cluster_.root_volume().id;
  standin::Tiering tiering_;
};

TEST_F(VolCacheTest, ManyAskersMakeOneRecordWithOneRequest) {
  client();
  log().Clear();
  EXPECT_FALSE(volumes().LookupVolumeECProps(volume_).has_value());

  // Holding the reply keeps the first request open while the other threads ask. Await shows only
  // that one request has arrived; a thread that asks after the release has to find the finished
  // record, so the count is one either way.
  const auto held = faults().Hold(standin::CldbCall(VolumeTierGatewayProc));
  std::vector<fs::RpcBinding*> found(8);
  std::vector<std::jthread> askers;
  for (fs::RpcBinding*& binding : found) {
    // Each thread writes its own element, so no lock is needed. A failed call leaves a null
    // pointer.
    askers.emplace_back([&] { binding = volumes().GetVolumeGatewayBinding(volume_).value_or({}); });
  }
  ASSERT_TRUE(held->Await());
  held->Release();
  // Destroying the jthreads joins them, so all results are in place before they are read.
  askers.clear();

  EXPECT_EQ(Asked(), 1);
  ASSERT_NE(found[0], nullptr);
  EXPECT_EQ(found[0]->peer_id(), tiering_.gateway().id());
  EXPECT_THAT(found, testing::Each(found[0]));
  const auto request =
      log().Last(standin::CldbCall(VolumeTierGatewayProc)).As<fs::cldb::VolumeTierGatewayRequest>();
  EXPECT_EQ(request.volumeid(), volume_);

  // A tier that is not erasure coded is never read directly.
  EXPECT_THAT(volumes().LookupVolumeECProps(volume_),
              Optional(testing::Field(&fs::ECProps::isEC, false)));
  EXPECT_THAT(volumes().GetTierDirectReadEligibility(volume_), IsOkAndHolds(false));
  EXPECT_THAT(volumes().GetECClientAndVcdMapInode(volume_), IsOkAndHolds(nullptr));
  EXPECT_EQ(Asked(), 1);
}

TEST_F(VolCacheTest, OnlyTheFirstToReportAFailedGatewayAsksAgain) {
  const fs::Result<fs::RpcBinding*> first = volumes().GetVolumeGatewayBinding(volume_);
  ASSERT_OK(first);
  log().Clear();

  // Someone else has replaced the binding already.
  int stale = 0;
  // The address of a local int differs from the current binding, so the current one comes back
  // without a request. There is no RpcBinding behind it, so it may be compared but not used.
  EXPECT_THAT(
      volumes().RefreshVolumeCacheEntry(volume_, reinterpret_cast<const fs::RpcBinding*>(&stale)),
      IsOkAndHolds(*first));
  EXPECT_EQ(Asked(), 0);

  tiering_.AddGateway();
  tiering_.AssignGateway(standin::kRootVolumeName, 1);
  // This time the reported binding is the current one, so the CLDB is asked, and its new answer
  // replaces the record for later callers too.
  const fs::Result<fs::RpcBinding*> next = volumes().RefreshVolumeCacheEntry(volume_, *first);
  ASSERT_OK(next);
  EXPECT_EQ((*next)->peer_id(), tiering_.gateway(1).id());
  EXPECT_EQ(Asked(), 1);
  EXPECT_THAT(volumes().GetVolumeGatewayBinding(volume_), IsOkAndHolds(*next));
  EXPECT_EQ(Asked(), 1);
}

TEST_F(VolCacheTest, ABusyCldbIsAskedFourTimesTenSecondsApart) {
  client();
  log().Clear();
  // The fault lasts for exactly four answers, and four tries have three pauses between them. The
  // error then reaches the caller and no record is kept.
  faults().Add(standin::CldbCall(VolumeTierGatewayProc), standin::Fault().Answer(EAGAIN), 4);
  EXPECT_THAT(volumes().GetVolumeECProps(volume_), StatusIs(EAGAIN));
  EXPECT_EQ(Asked(), 4);
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(10000, 10000, 10000));
  EXPECT_FALSE(volumes().LookupVolumeECProps(volume_).has_value());

  clock_.ClearSleeps();
  faults().Add(standin::CldbCall(VolumeTierGatewayProc), standin::Fault().Answer(EAGAIN), 3);
  EXPECT_OK(volumes().GetVolumeECProps(volume_));
  // Three refusals and the answer that follows make four more requests, after the four above.
  EXPECT_EQ(Asked(), 8);

  // Other refusals are not asked again, and leave no record.
  const uint64_t unknown = volume_ + 1000;
  EXPECT_THAT(volumes().GetVolumeGatewayBinding(unknown), StatusIs(EINVAL));
  EXPECT_EQ(Asked(), 9);
  EXPECT_FALSE(volumes().LookupVolumeECProps(unknown).has_value());
}

TEST_F(VolCacheTest, TheLeastRecentlyUsedRecordMakesRoom) {
  client();
  AnswerForEveryVolume();
  log().Clear();
  for (uint64_t volume = 1; volume <= fs::VolCache::kMaxRecords; ++volume) {
    ASSERT_OK(volumes().GetVolumeGatewayBinding(volume)) << volume;
  }
  // This lookup also counts as a use and moves volume 1 ahead of volume 2. The 4 MiB of the reply
  // come back in bytes.
  EXPECT_THAT(volumes().LookupVolumeECProps(1),
              Optional(testing::Field(&fs::ECProps::ecSize, 4 * 1024 * 1024)));
  EXPECT_EQ(Asked(), fs::VolCache::kMaxRecords);

  // Volume 1 has just been used, so the next volume takes the record of volume 2.
  ASSERT_OK(volumes().GetVolumeGatewayBinding(fs::VolCache::kMaxRecords + 1));
  EXPECT_TRUE(volumes().LookupVolumeECProps(1).has_value());
  EXPECT_FALSE(volumes().LookupVolumeECProps(2).has_value());
  ASSERT_OK(volumes().GetVolumeECProps(2));
  // The two requests beyond kMaxRecords are for the extra volume and for volume 2, whose record
  // was dropped. The lookups in between add none.
  EXPECT_EQ(Asked(), fs::VolCache::kMaxRecords + 2);
}

}  // namespace
}  // namespace vorn::test
