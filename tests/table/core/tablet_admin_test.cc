#include "table/core/tablet_admin.h"

#include <optional>

#include "proto/dbserver.pb.h"
#include "support/cluster_test.h"
#include "table/core/table_client.h"
#include "table/core/table_server.h"

namespace vorn::fs {
namespace {

using standin::Match;

class TabletAdminTest : public test::ClusterTest {
 protected:
  TabletAdminTest() {
    server_.service().Add(TabletSplitProc, [this](standin::Call&, const TabletSplitRequest&,
                                                  TabletSplitResponse* reply) {
      if (too_small_) reply->set_toosmall(*too_small_);
      return Status(split_status_);
    });
    server_.service().Add(TabletCompactProc, [](standin::Call&, const TabletCompactRequest&,
                                                TabletCompactResponse* reply) {
      reply->set_status(0);
      return Status::Ok();
    });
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
  ASSERT_OK(admin().PackTableRegion(tablet(), ForcedCompactionNone));
  EXPECT_EQ(log().Last({35, TabletCompactProc}).As<TabletCompactRequest>().type(),
            ForcedCompactionNone);

  log().Clear();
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

}  // namespace
}  // namespace vorn::fs
