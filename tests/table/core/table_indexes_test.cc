// How far a table's indexes have caught up, against the stand-in's own table service.

#include "table/core/table_indexes.h"

#include "base/format.h"
#include "client/client_stats.h"
#include "client/credentials.h"
#include "client/request_options.h"
#include "file/inode/inode.h"
#include "proto/dbserver.pb.h"
#include "support/cluster_test.h"
#include "support/log_capture.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::TableCall;
using testing::HasSubstr;
using testing::Not;

class TableIndexesTest : public test::ClusterTest {
 protected:
  TableIndexesTest() { primary_ = cluster_.tables().MakeTable("/t", {.split_keys = {"k"}}); }

  TableClient& tables() { return client().Attached<TableClient>(); }
  TableIndexes& indexes() { return tables().indexes(); }

  // Opens /t and returns the Table attached to its inode. The reference is good only while the
  // inode is held, which is why the inode goes into held_ and not into a local.
  Table& Open() {
    Result<InodeRef> opened = tables().opener().OpenTable("/t");
    EXPECT_OK(opened.status());
    held_ = std::move(*opened);
    return held_->Attached<Table>();
  }

  // The index's progress as the table's container reports it.
  void Replicated(uint32_t idx, int64_t time) {
    TableActivity report;
    TableReplicaStatus* status = report.add_replicastats();
    status->set_idx(idx);
    // The wait is measured from this time: a put at 1500 against a report of 1000 leaves 500.
    status->set_lrpts(time);
    cluster_.tables().SetReport(primary_, primary_.cid, report);
  }

  // Sends one sync-state request for a tablet and a key in it, with the client's own credentials.
  // The caller owns the reply, and may leave out no_server when it doesn't care why the call
  // failed.
  Status SyncState(Table& table, const Fid& tablet, const std::string& key,
                   TabletBucketReplTimeResponse* reply, bool* no_server = nullptr) {
    TabletBucketReplTimeRequest request;
    tablet.CopyTo(request.mutable_tabletfid());
    request.set_startkey(key);
    EXPECT_OK(client().credentials().AddCredentials(request.mutable_creds()));
    return indexes().DBCheckTabletSyncStateRPC(table, request, reply, no_server);
  }

  Fid primary_;
  InodeRef held_;
};

TEST_F(TableIndexesTest, IndexesAreSyncedWhenEachHasReplicatedThePutTime) {
  Table& table = Open();
  bool synced = false;
  // Starts at a value that is no valid wait, so the 0 expected below must have been written by the
  // call.
  int64_t wait = -1;
  // A table without indexes has nothing to wait for and counts as synced, but the server is still
  // asked once, with statistics wanted.
  ASSERT_OK(indexes().HaveIndexesSynced(table, 1500, &synced, &wait));
  EXPECT_TRUE(synced);
  EXPECT_EQ(wait, 0);
  EXPECT_EQ(log().Count(TableCall(TableReplicaListProc)), 1u);
  EXPECT_TRUE(
      log().Last(TableCall(TableReplicaListProc)).As<TableReplicaListRequest>().wantstats());

  cluster_.tables().MakeTable("/t.i", {.index_of = primary_, .index_name = "byname"});
  // The report has to carry the same idx as the primary table's record of the index, or it would
  // not count for this index.
  const uint32_t idx = cluster_.tables().Find(primary_)->indexes.at(0).idx();
  ASSERT_OK(indexes().HaveIndexesSynced(table, 1500, &synced, &wait));
  EXPECT_FALSE(synced);  // It has reported nothing yet.
  // With no report the index counts as replicated up to 0, so the wait is the whole put time, 1500
  // - 0.
  EXPECT_EQ(wait, 1500);

  Replicated(idx, 1000);
  ASSERT_OK(indexes().HaveIndexesSynced(table, 1500, &synced, &wait));
  EXPECT_FALSE(synced);
  EXPECT_EQ(wait, 500);
  // A replicated time equal to the put time is enough: 1000 - 1000 leaves no wait.
  ASSERT_OK(indexes().HaveIndexesSynced(table, 1000, &synced, &wait));
  EXPECT_TRUE(synced);
  EXPECT_EQ(wait, 0);

  faults().Add(TableCall(TableReplicaListProc), Fault().Answer(EACCES));
  synced = false;
  // Marks both results, so that the checks below show a failed call leaving them as they were.
  wait = 7;
  EXPECT_EQ(indexes().HaveIndexesSynced(table, 1000, &synced, &wait), Status(EACCES));
  EXPECT_FALSE(synced);
  EXPECT_EQ(wait, 7);
}

TEST_F(TableIndexesTest, ATabletThatMovedIsToldAtOnceAndOtherFailuresAreLogged) {
  Table& table = Open();
  // The first tablet ends at "k", so it holds the key "a" but not "z".
  const Fid first = cluster_.tables().Tablets(primary_).at(0).fid;
  cluster_.tables().SetReplicatedTime(first, 1234, true);
  TabletBucketReplTimeResponse reply;
  // The counter belongs to the whole process, so the test compares it with an earlier reading and
  // not with a fixed number.
  const int64_t counted = clientStats.allRpcs.done.load();
  ASSERT_OK(SyncState(table, first, "a", &reply));
  EXPECT_EQ(reply.repltime(), 1234);
  EXPECT_TRUE(reply.insync());
  EXPECT_GT(clientStats.allRpcs.done.load(), counted);  // Counted like every table request.

  test::LogCapture trace(Module::Client, TraceLevel::kError);
  // Drops the successful request from the log, so the count of 2 below covers just the two failing
  // calls: each was sent once and not tried again.
  log().Clear();
  EXPECT_EQ(SyncState(table, first, "z", &reply), Status(ERANGE));
  // A move within the same container still gives the tablet a new fid. The old one is then
  // answered with ESTALE, and the new one is kept for the last call.
  const Result<Fid> moved = cluster_.tables().Move(first, first.cid);
  ASSERT_OK(moved.status());
  EXPECT_EQ(SyncState(table, first, "a", &reply), Status(ESTALE));
  EXPECT_EQ(log().Count(TableCall(TabletBucketReplTimeRequestProc)), 2u);
  // ERANGE and ESTALE come back to the caller without an error line. The EPERM that follows is the
  // contrasting case and is logged with the table, the code and the fid.
  EXPECT_THAT(trace.Text(), Not(HasSubstr("DBCheckTabletSyncStateRPC failed")));

  faults().Add(TableCall(TabletBucketReplTimeRequestProc), Fault().Answer(EPERM));
  EXPECT_EQ(SyncState(table, *moved, "a", &reply), Status(EPERM));
  EXPECT_THAT(trace.Text(), HasSubstr("DBCheckTabletSyncStateRPC failed for table /t, error = "
                                      "Operation not permitted 1, pfid " +
                                      moved->ToString()));
}

TEST_F(TableIndexesTest, ATabletWithoutAServerIsANegatedCodeAndASnapshotIsKnownAsOne) {
  Table& table = Open();
  EXPECT_FALSE(indexes().VerifySnapshotInode(table));

  const uint32_t volume = cluster_.root_volume().id;
  // No server can be reached for this container, so the tablet fid used with it need not name
  // anything that exists.
  const uint32_t mirror = cluster_.tables().AddContainerWithoutServers(volume, false);
  test::LogCapture trace(Module::Client, TraceLevel::kError);
  TabletBucketReplTimeResponse reply;
  bool no_server = false;
  const Status missing = SyncState(table, {mirror, 1000, 1}, "a", &reply, &no_server);
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(no_server);
  EXPECT_THAT(trace.Text(),
              HasSubstr(StrFormat("Rpc failed, %d.%d, no server found for cid %u", kTableProgram,
                                  TabletBucketReplTimeRequestProc, mirror)));
  // Here a minus sign stands before the code, while the EPERM that a server answered in the test
  // above is logged as a plain 1.
  EXPECT_THAT(trace.Text(), HasSubstr("error = " + std::string(ErrorText(missing)) + " -" +
                                      std::to_string(missing.code())));

  // The table as a snapshot has it, once the client has looked its container up.
  const Result<standin::SnapshotRecord> taken =
      cluster_.catalog().CreateSnapshot({.volume_id = volume, .name = "then"});
  ASSERT_OK(taken.status());
  // Maps the id of the live container to its id in the snapshot. The status of the sync call that
  // follows is dropped, because its answer does not matter here.
  const uint32_t snapshot = taken->containers.at(primary_.cid);
  (void)SyncState(table, {snapshot, 1000, 1}, "a", &reply);
  Result<InodeRef> held = tables().opener().HoldTable({snapshot, 100, 1});
  ASSERT_OK(held.status());
  // The same check gave false for the live table at the start of the test; only the container it
  // is reached through makes the difference.
  EXPECT_TRUE(indexes().VerifySnapshotInode((*held)->Attached<Table>()));
}

}  // namespace
}  // namespace vorn::fs
