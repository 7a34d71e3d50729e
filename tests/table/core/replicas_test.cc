/*
 * Exercises adding, editing and listing table replicas and upstreams, and gathering replication
 * statistics from the containers of a volume. The fixture installs one handler for each procedure
 * on a table server; the handlers take their answers from fields that a test sets beforehand and
 * record what they were asked. A test then compares the client's results with the requests in the
 * log. Much of the checking concerns what must not happen: an output changed by a failed call, a
 * container asked needlessly, or a request repeated.
 */
#include "table/core/replicas.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "file/inode/inode.h"
#include "file/inode/inode_tab.h"
#include "proto/cldb.pb.h"
#include "proto/dbserver.pb.h"
#include "proto/error.pb.h"
#include "proto/fileserver.pb.h"
#include "support/cluster_test.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_server.h"

namespace vorn::fs {
namespace {

using standin::Match;
using testing::Each;
using testing::ElementsAre;

class ReplicasTest : public test::ClusterTest {
 protected:
  ReplicasTest() {
    Serve<TableReplicaAddRequest, TableReplicaAddResponse>(
        TableReplicaAddProc, [this](auto&, TableReplicaAddResponse* reply) { AnswerAdd(reply); });
    Serve<TableReplicaAddRequest, TableReplicaAddResponse>(
        TableReplicaAddWithCopyProc,
        [this](auto&, TableReplicaAddResponse* reply) { AnswerAdd(reply); });
    Serve<TableReplicaEditRequest, TableReplicaEditResponse>(
        TableReplicaEditProc, [](auto&, TableReplicaEditResponse* reply) {
          reply->set_status(0);
          reply->set_schemaversion(12);
        });
    Serve<TableUpstreamAddRequest, TableUpstreamAddResponse>(
        TableUpstreamAddProc, [this](auto&, TableUpstreamAddResponse* reply) {
          // Read through `this` when the request arrives, so a test can change the status between
          // calls. The version 77 goes out with a failure too, which lets a test see that the
          // client ignores it then.
          reply->set_status(add_status_);
          reply->set_schemaversion(77);
        });
    Serve<TableUpstreamListRequest, TableUpstreamListResponse>(
        TableUpstreamListProc, [](auto&, TableUpstreamListResponse* reply) {
          reply->set_status(0);
          reply->add_upstreams();
        });
    Serve<TableUpstreamRemoveRequest, TableUpstreamRemoveResponse>(
        TableUpstreamRemoveProc,
        [](auto&, TableUpstreamRemoveResponse* reply) { reply->set_status(0); });
    Serve<TabletLookupRequest, TabletLookupResponse>(
        TabletLookupProc, [this](const TabletLookupRequest& request, TabletLookupResponse* reply) {
          ListTablets(request, reply);
        });
    Serve<SchemaRefreshRequest, SchemaRefreshResponse>(
        SchemaRefreshProc,
        [this](const SchemaRefreshRequest& request, SchemaRefreshResponse* reply) {
          // The handler records under the lock, and the test that reads these records takes the
          // same lock.
          std::lock_guard lock(mutex_);
          refreshed_.push_back(request.schemavn());
          reply->set_status(0);
        });
    Serve<TableReplicaStatsRequest, TableReplicaStatsResponse>(
        TableReplicaStatsProc,
        [this](const TableReplicaStatsRequest& request, TableReplicaStatsResponse* reply) {
          std::lock_guard lock(mutex_);
          reply->set_status(0);
          // A container with no entry still answers status 0, but without a report, so the client
          // also has to cope with a successful reply that holds none.
          if (auto found = reports_.find(request.cid()); found != reports_.end()) {
            *reply->mutable_treport() = found->second;
          }
        });
    Serve<TableReplicaListRequest, TableReplicaListResponse>(
        TableReplicaListProc, [this](auto&, TableReplicaListResponse* reply) {
          *reply = listed_;
          reply->set_status(0);
        });
  }

  // The answer's status is the reply's.
  // What an open of the table by its id asks.
  void ServeOpens() {
    // Attributes are asked of the file service and the schema of the table service, so an open
    // needs handlers on both.
    server_.file_service().Add(GetattrProc,
                               [](standin::Call&, const GetattrRequest&, GetattrResponse* reply) {
                                 reply->mutable_attr()->set_type(FTKvstore);
                                 reply->mutable_attr()->set_subtype(FSTKvTable);
                                 return fs::Status::Ok();
                               });
    Serve<ColumnFamilyScanRequest, ColumnFamilyScanResponse>(
        ColumnFamilyScanProc,
        [](auto&, ColumnFamilyScanResponse* reply) { reply->set_schemaversion(1); });
    Serve<GetTableSchemaRequest, GetTableSchemaResponse>(GetTableSchemaProc, [](auto&, auto*) {});
  }

  // Request and Reply are named by the caller and the type of the answer is deduced. The answer
  // function fills in the reply, and its status field is read afterwards to give the handler's
  // result, so an answer sets the status in one place.
  template <typename Request, typename Reply, typename Answer>
  void Serve(uint16_t procedure, Answer answer) {
    server_.service().Add(procedure,
                          [answer](standin::Call&, const Request& request, Reply* reply) {
                            answer(request, reply);
                            return fs::Status(reply->status());
                          });
  }

  // The version is set even when the status is a failure, so a test can prove that the caller's
  // version is left alone. The index answer is added only if the test chose one, because its
  // absence is a case of its own.
  void AnswerAdd(TableReplicaAddResponse* reply) {
    reply->set_status(add_status_);
    reply->set_schemaversion(9);
    if (add_sindex_) reply->set_sindex(*add_sindex_);
  }

  // Consecutive tablets from the one that holds the key, as many as asked.
  void ListTablets(const TabletLookupRequest& request, TabletLookupResponse* reply) {
    reply->set_status(0);
    test::AddTabletsBetween(splits_, server_.cid(), request, reply);
    std::lock_guard lock(mutex_);
    // One entry for each lookup, so the list shows how the client split its walk over the tablets
    // into pages.
    listed_sizes_.push_back(reply->tablets_size());
  }

  // `count` tablets need one split key fewer, so 2500 gives k000001 to k002499. The zero padding
  // keeps byte order equal to number order; without it "k10" would sort before "k2" and the splits
  // would be out of order.
  void MakeTablets(size_t count) {
    splits_.clear();
    for (size_t i = 1; i < count; ++i) {
      char key[32];
      snprintf(key, sizeof key, "k%06zu", i);
      splits_.push_back(key);
    }
  }

  // A volume of its own whose containers the table server holds; the first is the table's.
  std::vector<uint32_t> MakeVolume(size_t containers) {
    auto& catalog = cluster_.catalog();
    const standin::VolumeRecord volume = *catalog.CreateVolume({.name = "replicated"});
    std::vector<uint32_t> cids = {volume.root_cid};
    while (cids.size() < containers) cids.push_back(catalog.CreateContainer(volume.id).id);
    // Makes the table server both master and sole holder of each container, so requests for them
    // arrive at the handlers installed above.
    for (const uint32_t cid : cids) {
      catalog.containers.Update(cid, [&](standin::ContainerRecord& record) {
        record.master = server_.node().id();
        record.servers = {server_.node().id()};
      });
    }
    return cids;
  }

  // The latest pending time is always ten past the earliest, so a minimum of 500 comes with a
  // maximum of 510, and even a minimum of zero has a maximum of 10.
  static TableReplicaStatus Pending(uint32_t idx, uint32_t min_pending, uint64_t bytes,
                                    std::vector<int> errors = {}) {
    TableReplicaStatus status;
    status.set_idx(idx);
    status.set_minpendingts(min_pending);
    status.set_maxpendingts(min_pending + 10);
    status.set_bytespending(bytes);
    for (const int code : errors) status.add_eerrors()->set_ecode(static_cast<ErrorCode>(code));
    return status;
  }

  static TableActivity Report(std::vector<TableReplicaStatus> statuses) {
    TableActivity report;
    for (auto& status : statuses) *report.add_replicastats() = status;
    return report;
  }

  static std::vector<int> Codes(const TableReplicaStatus& status) {
    std::vector<int> codes;
    for (const auto& error : status.eerrors()) codes.push_back(error.ecode());
    return codes;
  }

  Replicas& replicas() { return client().Attached<TableClient>().replicas(); }

  test::TableServer server_{cluster_};
  int add_status_ = 0;
  // No value means a reply without the index field, which is not the same as a reply that says an
  // index is unsupported.
  std::optional<SIInfo> add_sindex_;
  // One split key makes two tablets, enough for tests that do not care about the count.
  std::vector<std::string> splits_ = {"m"};
  // Taken by the handlers that touch the recorded lists and the reports.
  std::mutex mutex_;
  std::vector<uint64_t> refreshed_;
  std::vector<int> listed_sizes_;
  // Keyed by container id. Tests fill it in before they ask for statistics.
  std::map<uint32_t, TableActivity> reports_;
  TableReplicaListResponse listed_;
};

TEST_F(ReplicasTest, AnAddGoesWithACopyOnlyWhenAskedAndNamesItsSource) {
  TableReplicaDesc desc;
  desc.set_clustername("far");
  desc.set_tablepath("/t2");
  TableReplAutoSetupInfo setup;
  setup.set_multimaster(true);
  setup.mutable_repluser()->set_uid(5);
  uint64_t version = 0;
  ASSERT_OK(
      replicas().AddTableReplica(server_.table(), desc, &setup, {.schema_version = &version}));
  EXPECT_EQ(version, 9u);
  const auto sent = log().Last({35, TableReplicaAddProc}).As<TableReplicaAddRequest>();
  // The descriptor the test passed had no source table; the client fills it in from the table
  // argument.
  EXPECT_EQ(Fid::From(sent.desc().srctablefid()), server_.table());
  EXPECT_TRUE(sent.autosetupinfo().multimaster());
  // The setup the caller gave names a replication user, but the request must go out without it
  // while the multi-master flag is kept.
  EXPECT_FALSE(sent.autosetupinfo().has_repluser());
  EXPECT_TRUE(sent.has_creds());

  // A replica state in the descriptor is what selects the procedure with a copy. The two counts
  // below show that the second add used that one and did not also send a plain add.
  desc.set_rstate(static_cast<TableReplicaState>(1));
  ASSERT_OK(replicas().AddTableReplica(server_.table(), desc, nullptr, {}));
  EXPECT_EQ(log().Count({35, TableReplicaAddWithCopyProc}), 1u);
  EXPECT_EQ(log().Count({35, TableReplicaAddProc}), 1u);
}

TEST_F(ReplicasTest, AnAddTellsWhichAnswersTheReplyCarriedAndTurnsTooManyIntoEinval) {
  TableReplicaDesc index;
  index.set_replicaclassname("zedazo.si");
  index.mutable_siinfo();
  struct Case {
    int status;
    std::optional<SIInfo> sindex;
    int expected;
  };
  for (const Case& c : {Case{7, std::nullopt, EINVAL}, Case{EPERM, std::nullopt, EPERM},
                        Case{EPERM, SI_GATEWAYS_NOT_CONFIGURED, EPERM}}) {
    add_status_ = c.status;
    add_sindex_ = c.sindex;
    // The outputs start at values other than those expected, so each check below proves a write.
    // The version is the exception: it has to remain 3 although the reply carries 9.
    uint64_t version = 3;
    DirectCopyInfo copy = DC_ENABLED;
    ChangelogInfo changelog = CLOG_ENABLED;
    SIInfo sindex = SI_ENABLED;
    // Here too each flag starts opposite to what most cases expect, so a flag the client forgot to
    // set would show.
    ReplicaAddAnswers carried{.direct_copy = true, .changelog = true, .sindex = false};
    EXPECT_EQ(replicas()
                  .AddTableReplica(server_.table(), index, nullptr,
                                   {&version, &copy, &changelog, &sindex, &carried})
                  .code(),
              c.expected);
    EXPECT_EQ(version, 3u);
    EXPECT_EQ(copy, DC_NOT_SUPPORTED);
    EXPECT_EQ(changelog, CLOG_NOT_SUPPORTED);
    // In the third case the add fails with EPERM, yet the reply has an index answer, and it must
    // reach the caller all the same. In the other two there is none, and the caller gets the
    // unsupported value with the flag false, which tells a default from a real answer.
    EXPECT_EQ(sindex, c.sindex.value_or(SI_NOT_SUPPORTED));
    EXPECT_FALSE(carried.direct_copy);
    EXPECT_FALSE(carried.changelog);
    EXPECT_EQ(carried.sindex, c.sindex.has_value());
  }
}

TEST_F(ReplicasTest, AnEditNeedsAClusterAndAPathAndSendsATopicOnlyWhenGiven) {
  // Starts the client before the log is cleared, so the count of zero below covers just the two
  // refused edits.
  replicas();
  log().Clear();
  TableReplicaDesc desc;
  uint64_t version = 0;
  EXPECT_EQ(replicas()
                .EditTableReplica(server_.table(), nullptr, "/t2", nullptr, true, desc, &version)
                .code(),
            EINVAL);
  EXPECT_EQ(replicas()
                .EditTableReplica(server_.table(), "far", nullptr, nullptr, true, desc, &version)
                .code(),
            EINVAL);
  EXPECT_EQ(log().Count(), 0u);

  ASSERT_OK(
      replicas().EditTableReplica(server_.table(), "far", "/t2", nullptr, false, desc, &version));
  EXPECT_EQ(version, 12u);
  auto sent = log().Last({35, TableReplicaEditProc}).As<TableReplicaEditRequest>();
  EXPECT_EQ(sent.replicaclustername(), "far");
  EXPECT_EQ(sent.replicatablepath(), "/t2");
  // The flag was passed as false and must still be present. A topic is different: a null one is
  // left out of the request, as the next check shows.
  EXPECT_TRUE(sent.has_allcolumns());
  EXPECT_FALSE(sent.has_replicatopicname());
  // A null version pointer is allowed and means the caller does not want the new version.
  ASSERT_OK(
      replicas().EditTableReplica(server_.table(), "far", "/t2", "news", true, desc, nullptr));
  EXPECT_EQ(log().Last({35, TableReplicaEditProc}).As<TableReplicaEditRequest>().replicatopicname(),
            "news");
}

TEST_F(ReplicasTest, AnUpstreamAddRefreshesEveryTabletWithTheNewVersionBeforeItReturns) {
  MakeTablets(2500);
  TableUpstreamDesc desc;
  uint64_t version = 0;
  // Nothing waits after this call, so the counts below hold only if the refreshes were answered
  // before it returned.
  ASSERT_OK(replicas().AddTableUpstream(server_.table(), desc, &version));
  EXPECT_EQ(version, 77u);
  std::lock_guard lock(mutex_);
  // Lookups ask for up to a thousand tablets at a time, so 2500 are walked as two full pages and a
  // last one of 500.
  EXPECT_THAT(listed_sizes_, ElementsAre(1000, 1000, 500));
  ASSERT_EQ(refreshed_.size(), 2500u);
  EXPECT_THAT(refreshed_, Each(77u));
  // Each tablet once.
  std::set<uint32_t> tablets;
  // The tablets are all made in one container, so the second number of the fid tells them apart.
  // 2500 refreshes to 2500 different tablets means that none was missed and none was sent twice.
  for (const auto& sent : log().Messages<SchemaRefreshRequest>({35, SchemaRefreshProc})) {
    tablets.insert(Fid::From(sent.tablet()).cinum);
    EXPECT_TRUE(sent.has_creds());
  }
  EXPECT_EQ(tablets.size(), 2500u);
}

TEST_F(ReplicasTest, UpstreamsPastTheLimitAndRemovesAndListsRefreshNothing) {
  TableUpstreamDesc desc;
  uint64_t version = 5;
  add_status_ = 7;
  // Status 7 is turned into EINVAL for upstreams as it is for replicas, and the version stays 5
  // although the reply carries 77.
  EXPECT_EQ(replicas().AddTableUpstream(server_.table(), desc, &version).code(), EINVAL);
  EXPECT_EQ(version, 5u);
  TableUpstreamListResponse listed;
  ASSERT_OK(replicas().ListTableUpstreams(server_.table(), &listed));
  EXPECT_EQ(listed.upstreams_size(), 1);
  ASSERT_OK(replicas().RemoveTableUpstream(server_.table(), desc));
  // Counted over the failed add, the list and the remove together. Looking up tablets is the first
  // step of a refresh, so no lookup means that none was begun.
  EXPECT_EQ(log().Count({35, TabletLookupProc}), 0u);
  EXPECT_EQ(log().Count({35, SchemaRefreshProc}), 0u);
}

TEST_F(ReplicasTest, ReportsOfTheOtherContainersMergeByReplica) {
  const std::vector<uint32_t> cids = MakeVolume(3);
  const Fid table{cids[0], 100, 1};
  reports_[cids[0]] = Report({Pending(1, 1, 1000)});  // The table's own: never asked.
  // For replica 1 the two reports give minimums 0 and 500. Zero stands for no time, so 500 is kept
  // instead of the smaller number; the maximum is the larger of 10 and 510, and the bytes are 10 +
  // 20 = 30.
  reports_[cids[1]] = Report({Pending(1, 0, 10, {1001, 1002}), Pending(2, 300, 1)});
  reports_[cids[2]] = Report({Pending(1, 500, 20, {1001, 1010})});

  TableActivity merged;
  ASSERT_OK(replicas().GetTableReplicationStats(table, &merged));
  // Three containers and two requests: the one that holds the table itself is skipped, so its 1000
  // bytes do not appear in the sum.
  EXPECT_EQ(log().Count({35, TableReplicaStatsProc}), 2u);
  ASSERT_EQ(merged.replicastats_size(), 2);
  const TableReplicaStatus& first = merged.replicastats(0);
  // Replica 1 comes first whichever report is merged first, since it is the first entry in both.
  EXPECT_EQ(first.idx(), 1u);
  EXPECT_EQ(first.minpendingts(), 500u);
  EXPECT_EQ(first.maxpendingts(), 510u);
  EXPECT_EQ(first.bytespending(), 30u);
  std::vector<int> codes = Codes(first);
  // Sorted because the order of the codes is not part of what is promised. 1001 is in both reports
  // and must come out once.
  std::sort(codes.begin(), codes.end());
  EXPECT_THAT(codes, ElementsAre(1001, 1002, 1010));
  EXPECT_EQ(merged.replicastats(1).idx(), 2u);
  EXPECT_EQ(merged.replicastats(1).minpendingts(), 300u);
}

TEST_F(ReplicasTest, AContainerListingThatGoesBackEndsTheWalkWithEio) {
  const std::vector<uint32_t> cids = MakeVolume(2);
  // Every page says that more follow, and a page past the end names the first container again.
  const uint32_t first = cids[0];
  // The first page is the real one, altered to claim that more follow. The second would be empty
  // and gets the first container instead, so the listing has gone backwards and a client that
  // trusted the flag would keep on asking.
  faults().Add(standin::CldbCall(cldb::VolumeContainersMapProc),
               standin::Fault().Edit<cldb::VolumeContainersMapResponse>(
                   [first](cldb::VolumeContainersMapResponse& reply) {
                     if (reply.containers_size() == 0) reply.add_containers()->set_cid(first);
                     reply.set_hasmorecontainers(true);
                   }),
               10);
  TableActivity merged;
  EXPECT_EQ(replicas().GetTableReplicationStats({cids[0], 100, 1}, &merged), Status(EIO));
  // The walk stops on the second page, well short of the ten replies the fault could alter.
  EXPECT_EQ(log().Count(standin::CldbCall(cldb::VolumeContainersMapProc)), 2u);
}

TEST_F(ReplicasTest, AVolumeOfTheTablesContainerAloneGivesNothingAndAsksNothing) {
  const std::vector<uint32_t> cids = MakeVolume(1);
  TableActivity merged;
  ASSERT_OK(replicas().GetTableReplicationStats({cids[0], 100, 1}, &merged));
  EXPECT_EQ(merged.replicastats_size(), 0);
  // With the table's own container left out there is nobody to ask, and an empty result counts as
  // success.
  EXPECT_EQ(log().Count({35, TableReplicaStatsProc}), 0u);
}

TEST_F(ReplicasTest, MergingTakesTheEarlierNonZeroTimeTheLaterLastAndSums) {
  struct Case {
    uint32_t into, from, expected;
  };
  // A zero on either side gives way to the other value, and zero is the result only when both are
  // zero. With two real times the smaller one wins, whichever side it is on.
  for (const Case& c : {Case{0, 500, 500}, Case{500, 0, 500}, Case{300, 500, 300},
                        Case{500, 300, 300}, Case{0, 0, 0}}) {
    TableActivity into = Report({Pending(1, c.into, 10)});
    // Replica 4 is not in the target, so it is appended after replica 1 instead of being dropped.
    Replicas::MergeTableActivityReports(Report({Pending(1, c.from, 20), Pending(4, 7, 1)}), &into);
    ASSERT_EQ(into.replicastats_size(), 2);
    EXPECT_EQ(into.replicastats(0).minpendingts(), c.expected) << c.into << " " << c.from;
    EXPECT_EQ(into.replicastats(0).bytespending(), 30u);
    // Neither report sets this counter. The merge writes the sum even so, and the field is
    // therefore present afterwards.
    EXPECT_TRUE(into.replicastats(0).has_putspending());
    EXPECT_EQ(into.replicastats(1).idx(), 4u);
  }
}

TEST_F(ReplicasTest, AListWithFreshStatisticsKeepsTheServersProgressAndErrors) {
  const std::vector<uint32_t> cids = MakeVolume(2);
  const Fid table{cids[0], 100, 1};
  // The fresh report for replica 1 comes from the second container and says 20 bytes, against the
  // 999 in the server's listing.
  reports_[cids[1]] = Report({Pending(1, 500, 20)});
  listed_.add_replicas()->set_idx(1);
  TableReplicaStatus served = Pending(1, 1, 999, {1013});
  served.set_copytablepercentage(40);
  *listed_.add_replicastats() = served;
  // A replica that no container reports on. Its copy progress must survive the refresh, but its 5
  // pending bytes must not.
  TableReplicaStatus unknown;
  unknown.set_idx(6);
  unknown.set_copytablepercentage(100);
  unknown.set_bytespending(5);
  *listed_.add_replicastats() = unknown;

  TableReplicaListResponse reply;
  // The statistics come from two sources: pending times and bytes from the containers, copy
  // progress and error codes from the listing.
  ASSERT_OK(replicas().ListTableReplicas(table, true, false, true, false, false, 3, &reply));
  const auto sent = log().Last({35, TableReplicaListProc}).As<TableReplicaListRequest>();
  EXPECT_TRUE(sent.wantstats());
  EXPECT_EQ(sent.schemaversion(), 3u);
  EXPECT_EQ(sent.siversion(), SIndexInfo::v6dot1);
  // These flags were passed as false and must be present in the request nevertheless.
  EXPECT_TRUE(sent.has_flag6() && sent.has_flag8() && sent.has_getsindexes());
  ASSERT_EQ(reply.replicastats_size(), 2);
  EXPECT_EQ(reply.replicastats(0).bytespending(), 20u);
  EXPECT_EQ(reply.replicastats(0).copytablepercentage(), 40u);
  EXPECT_THAT(Codes(reply.replicastats(0)), ElementsAre(1013));
  EXPECT_EQ(reply.replicastats(1).idx(), 6u);
  EXPECT_EQ(reply.replicastats(1).copytablepercentage(), 100u);
  // The field is absent, not zero, since no fresh figure exists for this replica and the old one
  // no longer counts.
  EXPECT_FALSE(reply.replicastats(1).has_bytespending());

  // Without a refresh the server's figures stand, and no container is asked.
  log().Clear();
  ASSERT_OK(replicas().ListTableReplicas(table, true, false, false, false, false, 3, &reply));
  EXPECT_EQ(reply.replicastats(0).bytespending(), 999u);
  EXPECT_EQ(log().Count({35, TableReplicaStatsProc}), 0u);
  // Asking for a refresh without asking for statistics has no effect on the request: the
  // statistics flag is not even present.
  TableReplicaListResponse plain;
  ASSERT_OK(replicas().ListTableReplicas(table, false, false, true, false, false, 3, &plain));
  EXPECT_FALSE(
      log().Last({35, TableReplicaListProc}).As<TableReplicaListRequest>().has_wantstats());
}

TEST_F(ReplicasTest, AnIndexListComesFromTheUsersCacheUnlessStatisticsAreWanted) {
  ServeOpens();
  TableReplicaDesc* index = listed_.add_replicas();
  index->set_idx(2);
  Fid{server_.cid(), 300, 1}.CopyTo(index->mutable_siinfo()->mutable_indexfid());
  index->mutable_siinfo()->set_indexname("byname");

  // Both rounds must return the index, while the log shows one listing: the second round was
  // answered from the cache.
  for (int i = 0; i < 2; ++i) {
    TableReplicaListResponse reply;
    ASSERT_OK(
        replicas().ListTableReplicas(server_.table(), false, false, false, true, false, 1, &reply));
    ASSERT_EQ(reply.replicas_size(), 1);
    EXPECT_EQ(reply.replicas(0).siinfo().indexname(), "byname");
  }
  EXPECT_EQ(log().Count({35, TableReplicaListProc}), 1u);
  EXPECT_TRUE(log().Last({35, TableReplicaListProc}).As<TableReplicaListRequest>().getsindexes());

  TableReplicaListResponse reply;
  // The same index list with statistics wanted goes to the server again, which brings the count to
  // two.
  ASSERT_OK(
      replicas().ListTableReplicas(server_.table(), true, false, false, true, false, 1, &reply));
  EXPECT_EQ(log().Count({35, TableReplicaListProc}), 2u);
}

}  // namespace
}  // namespace vorn::fs
