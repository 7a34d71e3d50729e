#include "table/core/table_creator.h"

#include "proto/dbserver.pb.h"
#include "proto/error.pb.h"
#include "proto/fileserver.pb.h"
#include "support/cluster_test.h"
#include "table/core/table_client.h"
#include "table/core/table_server.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::Match;
using testing::ElementsAre;

class TableCreatorTest : public test::ClusterTest {
 protected:
  TableCreatorTest() {
    server_.service().Add(TableCreateProc, [this](standin::Call&, const TableCreateRequest&,
                                                  TableCreateResponse* reply) {
      made_.CopyTo(reply->mutable_child());
      Fid{server_.cid() + 50, 1, 1}.CopyTo(reply->mutable_tablet());
      return Status::Ok();
    });
    server_.service().Add(TabletCraftProc, [this](standin::Call&, const TabletCraftRequest&,
                                                  TabletCraftResponse* reply) {
      // The counter gives each crafted tablet a container of its own, cid + 51, then + 52, then +
      // 53, so a later request that names a previous tablet can be traced to one particular reply.
      Fid{server_.cid() + 51 + crafted_++, 1, 1}.CopyTo(reply->mutable_tablet());
      return Status::Ok();
    });
    server_.file_service().Add(
        104, [](standin::Call&, const DirConnectRequest&, DirConnectResponse* reply) {
          reply->set_status(0);
          return Status::Ok();
        });
  }

  TableCreator& creator() { return client().Attached<TableClient>().creator(); }
  NewTable Table() { return {.name = "t", .parent = server_.directory(), .mode = 0644}; }

  static Match Creates() { return {35, TableCreateProc}; }
  static Match Crafts() { return {35, TabletCraftProc}; }
  static Match Connects() { return {28, 104}; }

  test::TableServer server_{cluster_};
  // Handed out as the child of every create, and expected back unchanged, cid 0 included, in the
  // requests that name the table afterwards.
  const Fid made_{0, 200, 1};
  uint32_t crafted_ = 0;
};

TEST_F(TableCreatorTest, APlainCreateNamesTheTableAndItsOwner) {
  NewTable table = Table();
  // A flag of 0 is still a flag that is set: the request then carries userflag as false. The
  // second create below leaves the flag unset, and the field is absent.
  table.flag = 0;
  const Result<Fid> made = creator().CreateTableRPC(table);
  ASSERT_OK(made.status());
  EXPECT_EQ(made->cinum, 200u);
  const auto sent = log().Last(Creates()).As<TableCreateRequest>();
  EXPECT_EQ(sent.name(), "t");
  EXPECT_EQ(sent.sattr().mode(), 0644u);
  EXPECT_TRUE(sent.sattr().has_uid());
  EXPECT_TRUE(sent.sattr().has_userflag());
  EXPECT_FALSE(sent.sattr().userflag());
  EXPECT_FALSE(sent.has_orphan());

  ASSERT_OK(creator().CreateTableRPC(Table()).status());
  EXPECT_FALSE(log().Last(Creates()).As<TableCreateRequest>().sattr().has_userflag());
}

// Three split keys make four tablets: the create itself brings the one that ends at "g", and three
// crafts bring g-n, n-t and t to the end.
TEST_F(TableCreatorTest, SplitKeysMakeAnOrphanTheTabletsBetweenThemAndThenItsEntry) {
  const std::vector<std::string> keys = {"g", "n", "t"};
  ASSERT_OK(creator().CreatePreSplitTableRPC(Table(), keys).status());

  const auto create = log().Last(Creates()).As<TableCreateRequest>();
  EXPECT_FALSE(create.has_name());
  EXPECT_TRUE(create.orphan());
  EXPECT_EQ(create.endkeyforinitialtablet(), "g");

  const auto crafts = log().Messages<TabletCraftRequest>(Crafts());
  ASSERT_EQ(crafts.size(), 3u);
  std::vector<std::string> ranges;
  std::vector<uint32_t> previous;
  for (const auto& craft : crafts) {
    // The last tablet has no end key at all, so presence is tested before the value is read.
    ranges.push_back(craft.startkey() + "-" + (craft.has_endkey() ? craft.endkey() : "(end)"));
    previous.push_back(craft.prevtabletcid());
    EXPECT_EQ(Fid::From(craft.table()), made_);
  }
  EXPECT_THAT(ranges, ElementsAre("g-n", "n-t", "t-(end)"));
  // Each craft names the container of the tablet before it. The first takes cid + 50 from the
  // create's reply, the second cid + 51 from the first craft's reply, so a craft can't be built
  // until the one before it has been answered.
  const uint32_t first = server_.cid() + 50;
  EXPECT_THAT(previous, ElementsAre(first, first + 1, first + 2));

  ASSERT_EQ(log().Count(Connects()), 1u);
  const auto connect = log().Last(Connects()).As<DirConnectRequest>();
  EXPECT_EQ(connect.name(), "t");
  EXPECT_EQ(Fid::From(connect.child()), made_);
  EXPECT_EQ(log().Procedures({35}), (std::vector<int>{20, 102, 102, 102}));
}

TEST_F(TableCreatorTest, SplitKeysThatDoNotAscendSendNothing) {
  // Equal keys are refused like descending ones, since a half-open range from "a" to "a" would
  // hold no key.
  for (const std::vector<std::string>& keys :
       {std::vector<std::string>{"b", "a"}, std::vector<std::string>{"a", "a"}}) {
    EXPECT_EQ(creator().CreatePreSplitTableRPC(Table(), keys).status(), Status(EINVAL));
  }
  EXPECT_EQ(log().Count({35}), 0u);
  // "a" is a prefix of "ab" and sorts before it, so this pair is accepted and makes two crafts.
  // The create without keys below adds none, which leaves the count at 2.
  ASSERT_OK(
      creator().CreatePreSplitTableRPC(Table(), std::vector<std::string>{"a", "ab"}).status());
  ASSERT_OK(creator().CreatePreSplitTableRPC(Table(), {}).status());
  EXPECT_EQ(log().Count(Crafts()), 2u);
}

TEST_F(TableCreatorTest, AnUnknownUserOrAParentWithoutServerGetsNoTable) {
  NewTable table = Table();
  table.user_name = "nobody-at-all";
  EXPECT_FALSE(creator().CreateTableRPC(table).ok());
  EXPECT_FALSE(creator().CreatePreSplitTableRPC(table, {}).ok());
  // The user name is resolved before anything is sent, so a failure leaves no table behind on the
  // server.
  EXPECT_EQ(log().Count({35}), 0u);

  bool no_server = false;
  table = Table();
  table.parent = {server_.MakeContainerWithoutServer(), 16, 2};
  table.no_server = &no_server;
  EXPECT_FALSE(creator().CreateTableRPC(table).ok());
  EXPECT_TRUE(no_server);
}

TEST_F(TableCreatorTest, AnExtendedErrorReplacesTheStatusWhenAskedFor) {
  // The edit covers two replies, one for each create below, so both calls see the same answer and
  // differ only in whether they pass an ExtendedError.
  faults().Add(Creates(), Fault().Edit<TableCreateResponse>([](auto& reply) {
    reply.set_status(EPERM);
    reply.mutable_eerror()->set_ecode(ErrSecurityPolicyTaggingNotAllowed);
  }),
               2);
  ExtendedError eerror;
  // With an ExtendedError to fill, the status is taken from the extended code instead of the
  // reply's EPERM, and the code itself is copied out.
  EXPECT_EQ(creator().CreateTableRPC(Table(), &eerror).status(), Status(1054));
  EXPECT_EQ(eerror.ecode(), ErrSecurityPolicyTaggingNotAllowed);
  EXPECT_EQ(creator().CreateTableRPC(Table()).status(), Status(EPERM));
}

}  // namespace
}  // namespace vorn::fs
