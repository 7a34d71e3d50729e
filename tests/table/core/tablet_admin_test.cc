#include "table/core/tablet_admin.h"

#include <optional>

#include "proto/dbserver.pb.h"
#include "support/cluster_test.h"
#include "support/log_capture.h"
#include "table/core/table_client.h"
#include "table/core/table_server.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::Match;
using testing::HasSubstr;

class TabletAdminTest : public test::ClusterTest {
 protected:
  TabletAdminTest() {
    server_.service().Add(TabletSplitProc, [this](standin::Call&, const TabletSplitRequest&,
                                                  TabletSplitResponse* reply) {
      // An empty too_small_ leaves the field out, so a server that says nothing differs from one
      // that says false. The reply is filled even when the status is an error, since the client
      // has to read the field beside an EINVAL.
      if (too_small_) reply->set_toosmall(*too_small_);
      return Status(split_status_);
    });
    server_.service().Add(TabletCompactProc, [](standin::Call&, const TabletCompactRequest&,
                                                TabletCompactResponse* reply) {
      reply->set_status(0);
      return Status::Ok();
    });
    // Merges fail with ENOENT every time, so the test can see the server's own code come through.
    server_.service().Add(TabletMergeProc, [](standin::Call&, const TabletMergeRequest&,
                                              TabletMergeResponse*) { return Status(ENOENT); });
    server_.service().Add(TabletStatProc,
                          [](standin::Call&, const TabletStatRequest&, TabletStatResponse* reply) {
                            reply->set_status(0);
                            reply->mutable_usage()->set_numrows(42);
                            return Status::Ok();
                          });
  }

  TabletAdmin& admin() { return client().Attached<TableClient>().tablets(); }
  // Lies in the server's container, which is what brings the requests to it. The handlers don't
  // look the tablet up, so it need not exist.
  Fid tablet() const { return {server_.cid(), 1000, 1}; }

  test::TableServer server_{cluster_};
  int split_status_ = 0;
  std::optional<bool> too_small_;
};

TEST_F(TabletAdminTest, ASplitTooSmallIsForgivenOnlyWhenAskedAndWhenTheServerSaysSo) {
  struct Case {
    std::optional<bool> too_small;
    bool ignore;
    int expected;
  };
  // The server answers EINVAL in all four cases. Only the first, where the caller asks to ignore
  // it and the reply says too small, turns into success; a false or absent field keeps the error
  // even when ignoring is asked for.
  for (const Case& c : {Case{true, true, 0}, Case{true, false, EINVAL},
                        Case{std::nullopt, true, EINVAL}, Case{false, true, EINVAL}}) {
    split_status_ = EINVAL;
    too_small_ = c.too_small;
    EXPECT_EQ(admin().SplitTableRegion(tablet(), c.ignore).code(), c.expected)
        << c.too_small.value_or(false) << c.ignore;
  }
  split_status_ = 0;
  too_small_.reset();
  ASSERT_OK(admin().SplitTableRegion(tablet(), false));
  const auto sent = log().Last({35, TabletSplitProc}).As<TabletSplitRequest>();
  EXPECT_EQ(Fid::From(sent.tablet()), tablet());
  EXPECT_TRUE(sent.has_creds());
  EXPECT_FALSE(sent.has_aux3());
}

TEST_F(TabletAdminTest, APackSendsItsTypeAsItIsAndRefusesOneOutsideTheEight) {
  ASSERT_OK(admin().PackTableRegion(tablet(), ForcedCompactionSync));
  EXPECT_EQ(log().Last({35, TabletCompactProc}).As<TabletCompactRequest>().type(),
            ForcedCompactionSync);
  // The type that stands for no forced compaction is sent like the others; the client does not
  // take it as a reason to skip the call.
  ASSERT_OK(admin().PackTableRegion(tablet(), ForcedCompactionNone));
  EXPECT_EQ(log().Last({35, TabletCompactProc}).As<TabletCompactRequest>().type(),
            ForcedCompactionNone);

  log().Clear();
  // These are the values just outside either end of the accepted range. Both are refused in the
  // client, so the log that was cleared above stays empty.
  for (const int type : {8, -1}) {
    EXPECT_EQ(admin().PackTableRegion(tablet(), type).code(), EINVAL);
  }
  EXPECT_EQ(log().Count(), 0u);
}

TEST_F(TabletAdminTest, MergeAndStatisticsGiveTheServersAnswers) {
  EXPECT_EQ(admin().MergeTableRegion(tablet()).code(), ENOENT);
  TabletStatResponse stat;
  ASSERT_OK(admin().TabletStat(tablet(), &stat));
  EXPECT_EQ(stat.usage().numrows(), 42u);
  EXPECT_EQ(Fid::From(log().Last({35, TabletStatProc}).As<TabletStatRequest>().tablet()), tablet());
}

TEST_F(TabletAdminTest, SpaceUsageIsCopiedOutOrLeftAloneOnFailure) {
  SpaceUsage usage;
  ASSERT_OK(admin().GetTabletEntrySpaceUsage(tablet(), &usage));
  EXPECT_EQ(usage.numrows(), 42u);
  // A successful answer without usage must empty the caller's copy. If the old value stayed, the
  // 42 from the first call would pass for a current figure.
  faults().Add({35, TabletStatProc},
               Fault().Edit<TabletStatResponse>([](auto& reply) { reply.clear_usage(); }));
  ASSERT_OK(admin().GetTabletEntrySpaceUsage(tablet(), &usage));
  EXPECT_FALSE(usage.has_numrows());

  // Marks the caller's copy; the two failures that follow must both leave this 7 in place.
  usage.set_numrows(7);
  // The error line is written under the Tabletcache module, so that is the module to capture.
  test::LogCapture trace(Module::Tabletcache, TraceLevel::kError);
  faults().Add({35, TabletStatProc}, Fault().Answer(ENOENT));
  EXPECT_EQ(admin().GetTabletEntrySpaceUsage(tablet(), &usage), Status(ENOENT));
  EXPECT_THAT(trace.Text(), HasSubstr("GetTabletEntrySpaceUsage for tablet fid " +
                                      tablet().ToString() + " failed with error 2"));

  // A container without a server is reported as the negated code of the container cache.
  const Fid nowhere{server_.MakeContainerWithoutServer(), 1000, 1};
  // Starts false, so the true expected below can only come from the call.
  bool no_server = false;
  const Status missing = admin().GetTabletEntrySpaceUsage(nowhere, &usage, &no_server);
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(no_server);
  EXPECT_THAT(trace.Text(), HasSubstr("failed with error -" + std::to_string(missing.code())));
  EXPECT_EQ(usage.numrows(), 7u);
}

}  // namespace
}  // namespace vorn::fs
