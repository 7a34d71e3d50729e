#include <functional>

#include "file/tier/tier_read_ahead.h"
#include "file/tier/token_cache.h"
#include "proto/trelgateway.pb.h"
#include "tier_read_fixture.h"

namespace vorn::test {
namespace {

using fs::trelgateway::GetVcdLocationsProc;
using fs::trelgateway::GetVcdLocationsResponse;
using testing::ElementsAre;

class TokenRecordsTest : public TierReadTest {
 protected:
  // Whether anything was read from the back end or the gateway.
  size_t DataReads() { return BackendReads().size() + GatewayReads().size(); }

  // The id of the chunk that holds the file's second cluster, found by reading it. Leaves no
  // record behind.
  fs::Fid SecondChunk() {
    EXPECT_TRUE(ReadsBack(65536, 100));
    inode_->Attached<fs::TierReadAhead>().OnLastClose();
    const auto scans =
        log().Messages<fs::ScanFileClustersRequest>(standin::FileCall(fs::FileClusterScanProc));
    inode_->Attached<fs::StripeletTokenCache>().OnStoredDataChanged(0, 0);
    log().Clear();
    return scans.empty() ? fs::Fid() : fs::Fid::From(scans.front().fid());
  }
};

// The locations and tokens of a gateway's reply are used as indexes, so a reply that does not hold
// what the cluster scan asks of it fails the read, and no data is read by it.
TEST_P(TokenRecordsTest, ALocationReplyThatDoesNotFitTheScanFailsTheFetch) {
  const std::vector<std::pair<const char*, std::function<void(GetVcdLocationsResponse&)>>> cases = {
      {"fewer locations than purged clusters",
       [](auto& reply) { reply.mutable_locations()->RemoveLast(); }},
      {"a token index beyond the tokens",
       [](auto& reply) {
         reply.mutable_locations(0)->mutable_firstfrag()->set_tokenidx(reply.fragtokens_size());
       }},
      {"a second fragment's token beyond the tokens",
       [](auto& reply) {
         *reply.mutable_locations(1)->mutable_lastfrag() = reply.locations(1).firstfrag();
         reply.mutable_locations(1)->mutable_lastfrag()->set_tokenidx(1000);
       }},
      {"a location without its fragment",
       [](auto& reply) { reply.mutable_locations(0)->clear_firstfrag(); }},
  };
  MakeOffloadedFile(3 * 65536);
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    inode_->Attached<fs::StripeletTokenCache>().OnStoredDataChanged(0, 0);
    log().Clear();
    faults().Add(standin::TierCall(GetVcdLocationsProc),
                 standin::Fault().Edit<GetVcdLocationsResponse>(edit), standin::kAlways);
    EXPECT_THAT(Read(65536, 2 * 65536), StatusIs(EIO));
    EXPECT_EQ(DataReads(), 0);
    faults().Clear();
  }
  inode_->Attached<fs::StripeletTokenCache>().OnStoredDataChanged(0, 0);
  EXPECT_TRUE(ReadsBack(65536, 2 * 65536));
}

TEST_P(TokenRecordsTest, ClusterDescriptorsOutOfOrderFailTheFetch) {
  MakeOffloadedFile(3 * 65536);
  faults().Add(standin::FileCall(fs::FileClusterScanProc),
               standin::Fault().Edit<fs::ScanFileClustersResponse>(
                   [](auto& reply) { reply.mutable_clusters()->SwapElements(0, 1); }),
               standin::kAlways);
  EXPECT_THAT(Read(65536, 2 * 65536), StatusIs(EIO));
  EXPECT_EQ(Locates(), 0);
  EXPECT_EQ(DataReads(), 0);
}

// A VCD that the gateway calls corrupt, and clusters that the file server does not report, are
// holes.
TEST_P(TokenRecordsTest, CorruptAndUnreportedClustersReadAsZeros) {
  MakeOffloadedFile(3 * 65536);
  faults().Add(standin::TierCall(GetVcdLocationsProc),
               standin::Fault().Edit<GetVcdLocationsResponse>(
                   [](auto& reply) { reply.mutable_locations(0)->set_corrupt(true); }));
  const fs::Result<std::string> read = Read(65536, 2 * 65536);
  ASSERT_OK(read);
  EXPECT_EQ(read->substr(0, 65536), std::string(65536, '\0'));
  EXPECT_EQ(read->substr(65536), contents_.substr(2 * 65536));

  // The read-ahead's own cluster scan must not be the one that meets the next fault.
  inode_->Attached<fs::TierReadAhead>().OnLastClose();
  inode_->Attached<fs::StripeletTokenCache>().OnStoredDataChanged(0, 0);
  faults().Add(standin::FileCall(fs::FileClusterScanProc),
               standin::Fault().Edit<fs::ScanFileClustersResponse>(
                   [](auto& reply) { reply.mutable_clusters()->DeleteSubrange(0, 1); }));
  const fs::Result<std::string> holed = Read(65536, 2 * 65536);
  ASSERT_OK(holed);
  EXPECT_EQ(holed->substr(0, 65536), std::string(65536, '\0'));
  EXPECT_EQ(holed->substr(65536), contents_.substr(2 * 65536));
}

// Without purged clusters the gateway is not asked, and as its tokens have no expiry, the record
// serves no second request.
TEST_P(TokenRecordsTest, AWindowWithoutPurgedClustersIsFetchedEachTime) {
  MakeOffloadedFile(3 * 65536);
  const fs::Fid chunk = SecondChunk();
  faults().Add(standin::FileCall(fs::FileClusterScanProc),
               standin::Fault().Edit<fs::ScanFileClustersResponse>([](auto& reply) {
                 for (auto& cluster : *reply.mutable_clusters()) cluster.set_purged(false);
               }),
               2);
  fs::StripeletTokenCache& tokens = inode_->Attached<fs::StripeletTokenCache>();
  for (int i = 0; i < 2; ++i) {
    const fs::Result<fs::StripeletTokenParam> token = tokens.GetStripeletToken(chunk, 1, 1, 0);
    ASSERT_OK(token);
    EXPECT_EQ(token->numFrags, 0);
  }
  EXPECT_EQ(Scans(), 2);
  EXPECT_EQ(Locates(), 0);
}

TEST_P(TokenRecordsTest, AnInvalidatedWindowIsFetchedAgain) {
  MakeOffloadedFile(3 * 65536);
  const fs::Fid chunk = SecondChunk();
  fs::StripeletTokenCache& tokens = inode_->Attached<fs::StripeletTokenCache>();
  const auto fetch = [&](uint32_t cluster) {
    const fs::Result<fs::StripeletTokenParam> token =
        tokens.GetStripeletToken(chunk, 1, cluster, 0);
    EXPECT_OK(token);
    return token.ok() ? token->numFrags : -1;
  };
  // The chunk's clusters go on from the file's first 64 KiB.
  EXPECT_EQ(fetch(1), 1);
  EXPECT_EQ(fetch(2), 1);
  EXPECT_EQ(fetch(63), 0);  // Beyond the end of the file: a hole.
  tokens.InvalidateStripeletToken(chunk, 1, 5, 0);
  EXPECT_EQ(fetch(2), 1);
  EXPECT_EQ(Scans(), 2);
  EXPECT_EQ(Locates(), 2);
  EXPECT_THAT(
      log().Messages<fs::ScanFileClustersRequest>(standin::FileCall(fs::FileClusterScanProc)),
      testing::Each(testing::Property(&fs::ScanFileClustersRequest::count, 64)));
}

// A file server that calls the chunk's id stale is asked again at once, three times in all in the
// blocking form.
TEST_P(TokenRecordsTest, AStaleChunkIdIsAskedAboutThreeTimes) {
  MakeOffloadedFile(3 * 65536);
  const fs::Fid chunk = SecondChunk();
  faults().Add(standin::FileCall(fs::FileClusterScanProc), standin::Fault().Answer(ESTALE),
               standin::kAlways);
  fs::StripeletTokenCache& tokens = inode_->Attached<fs::StripeletTokenCache>();
  EXPECT_THAT(tokens.GetStripeletToken(chunk, 1, 1, 0), StatusIs(ESTALE));
  // Each of the calls has the container looked up again and asks once more.
  EXPECT_EQ(Scans(), 3 * 2);
  EXPECT_THAT(clock_.SleepsMs(), testing::IsEmpty());
  EXPECT_EQ(Locates(), 0);
}

// Without descriptors the whole window is a hole.
TEST_P(TokenRecordsTest, AScanWithoutClustersMakesTheWindowAHole) {
  MakeOffloadedFile(3 * 65536);
  faults().Add(standin::FileCall(fs::FileClusterScanProc),
               standin::Fault().Edit<fs::ScanFileClustersResponse>(
                   [](auto& reply) { reply.clear_clusters(); }));
  const fs::Result<std::string> read = Read(65536, 2 * 65536);
  ASSERT_OK(read);
  EXPECT_EQ(*read, std::string(2 * 65536, '\0'));
  EXPECT_EQ(Locates(), 0);
  EXPECT_EQ(DataReads(), 0);
}

VORN_IN_BOTH_FORMS(TokenRecordsTest);

}  // namespace
}  // namespace vorn::test
