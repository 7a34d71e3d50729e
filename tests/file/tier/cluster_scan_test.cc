/*
 * Checks the requests that GetClusterDesc() and AdviseFidForRanges() send for an offloaded file,
 * and the results they hand back. Each test makes its file, calls the function directly and then
 * reads the logged messages. The log is cleared between calls so that the counts belong to one
 * call.
 */
#include "file/tier/cluster_scan.h"

#include "proto/fileserver.pb.h"
#include "tier_read_fixture.h"
#include "vorn/tier.h"

namespace vorn::test {
namespace {

using testing::SizeIs;

class ClusterScanTest : public TierReadTest {};

TEST_P(ClusterScanTest, TheSwitchesTravelAsTheCallerSetThem) {
  MakeOffloadedFile(65536);  // One cluster, in the file's own id.
  const fs::Fid fid = *files().Find("/f");
  // Each switch is set once while the other is clear, so swapped arguments would be noticed.
  for (const auto& [first, second] : {std::pair{true, false}, std::pair{false, true}}) {
    log().Clear();
    fs::ScanFileClustersResponse reply;
    ASSERT_OK(fs::GetClusterDesc(client(), fid, 0, 64, &reply, first, second));
    ASSERT_THAT(reply.clusters(), SizeIs(1));
    EXPECT_TRUE(reply.clusters(0).purged());
    const auto sent =
        log().Messages<fs::ScanFileClustersRequest>(standin::FileCall(fs::FileClusterScanProc));
    ASSERT_THAT(sent, SizeIs(1));
    EXPECT_EQ(sent[0].flag9(), first);
    // The second switch shows in the field's presence: when false, flag10 is left out of the
    // message and not sent as false. The next check adds that a field which is present holds true.
    EXPECT_EQ(sent[0].has_flag10(), second);
    EXPECT_TRUE(sent[0].flag10() || !second);
    EXPECT_TRUE(sent[0].flag7());
    EXPECT_EQ(sent[0].count(), 64);
    EXPECT_TRUE(sent[0].has_creds());
  }

  faults().Add(standin::FileCall(fs::FileClusterScanProc), standin::Fault().Answer(ENOENT));
  fs::ScanFileClustersResponse reply;
  EXPECT_THAT(fs::GetClusterDesc(client(), fid, 0, 64, &reply, true, false), StatusIs(ENOENT));
}

TEST_P(ClusterScanTest, AdviceForRangesIsSentOnce) {
  MakeOffloadedFile(65536);
  const fs::Fid fid = *files().Find("/f");
  fs::AdviseFileRequest request;
  fid.CopyTo(request.mutable_fid());
  for (const uint64_t offset : {0, 8192}) {
    fs::AdviseFileRange* range = request.add_ranges();
    range->set_value1(offset);
    range->set_value2(4096);
  }
  EXPECT_EQ(fs::AdviseFidForRanges(&client(), fid.cid, &request), 0);
  const auto sent = log().Messages<fs::AdviseFileRequest>(standin::FileCall(fs::AdviseFileProc));
  // Both ranges travel in one message, not in one message each.
  ASSERT_THAT(sent, SizeIs(1));
  EXPECT_TRUE(sent[0].has_creds());
  EXPECT_THAT(sent[0].ranges(), SizeIs(2));

  // No second try, whatever the answer.
  log().Clear();
  // EAGAIN is the code that most invites a retry, so a count of one here shows that the answer
  // goes straight back to the caller.
  faults().Add(standin::FileCall(fs::AdviseFileProc), standin::Fault().Answer(EAGAIN));
  EXPECT_EQ(fs::AdviseFidForRanges(&client(), fid.cid, &request), EAGAIN);
  EXPECT_EQ(log().Count(standin::FileCall(fs::AdviseFileProc)), 1);
}

TEST_P(ClusterScanTest, AdviceForAContainerWithoutServersIsNotSent) {
  UseSoftMount();
  MakeOffloadedFile(65536);
  constexpr uint32_t kUnknownCid = 999999;
  fs::AdviseFileRequest request;
  fs::Fid{kUnknownCid, 16, 16}.CopyTo(request.mutable_fid());
  // Any error will do; the point is that the request never leaves when there is no server to take
  // it.
  EXPECT_NE(fs::AdviseFidForRanges(&client(), kUnknownCid, &request), 0);
  EXPECT_EQ(log().Count(standin::FileCall(fs::AdviseFileProc)), 0);
}

// TEST_P bodies run only through an instantiation of the suite, which this line provides.
VORN_IN_BOTH_FORMS(ClusterScanTest);

}  // namespace
}  // namespace vorn::test
