/*
 * Looks up the name of an index from its fid through the replica listing of its table. The fixture
 * answers what opening the table by id needs, then lists one plain replica and one index. The
 * tests count listings in the log to tell a lookup served from the client's cache from one that
 * went to the server, and use faults to make the listing itself fail.
 */
#include "table/core/index_names.h"

#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "support/cluster_test.h"
#include "table/core/table_server.h"

namespace vorn::fs {
namespace {

using standin::Match;

class IndexNamesTest : public test::ClusterTest {
 protected:
  IndexNamesTest() {
    // The attributes must say key-value store and table, since the client opens the table by its
    // id before it asks for the listing.
    server_.file_service().Add(GetattrProc,
                               [](standin::Call&, const GetattrRequest&, GetattrResponse* reply) {
                                 reply->set_status(0);
                                 reply->mutable_attr()->set_type(FTKvstore);
                                 reply->mutable_attr()->set_subtype(FSTKvTable);
                                 return Status::Ok();
                               });
    server_.service().Add(ColumnFamilyScanProc, [](standin::Call&, const ColumnFamilyScanRequest&,
                                                   ColumnFamilyScanResponse* reply) {
      reply->set_schemaversion(1);
      return Status::Ok();
    });
    server_.service().Add(GetTableSchemaProc, [](standin::Call&, const GetTableSchemaRequest&,
                                                 GetTableSchemaResponse*) { return Status::Ok(); });
    server_.service().Add(TableReplicaListProc,
                          [this](standin::Call&, const TableReplicaListRequest& request,
                                 TableReplicaListResponse* reply) {
                            // Checked inside the handler, so every listing that reaches it is
                            // tested and not just the last one.
                            EXPECT_TRUE(request.getsindexes());
                            EXPECT_EQ(request.siversion(), SIndexInfo::v6dot1);
                            TableReplicaDesc* replica = reply->add_replicas();  // Not an index.
                            replica->set_idx(1);
                            TableReplicaDesc* index = reply->add_replicas();
                            index->set_idx(2);
                            index_.CopyTo(index->mutable_siinfo()->mutable_indexfid());
                            index->mutable_siinfo()->set_indexname("byname");
                            return Status::Ok();
                          });
  }

  static Match Listings() { return {35, TableReplicaListProc}; }

  // Declared before `index_`, whose initializer reads the container id from it; members are built
  // in order of declaration.
  test::TableServer server_{cluster_};
  const Fid index_{server_.cid(), 300, 1};
};

TEST_F(IndexNamesTest, AnIndexIsNamedAsItsTableListsItOnceForEachUser) {
  EXPECT_EQ(*GetSiNameFromFids(client(), server_.table(), index_), "byname");
  EXPECT_EQ(*GetSiNameFromFids(client(), server_.table(), index_), "byname");
  // Two lookups and one listing: the second name came from what the first had stored.
  EXPECT_EQ(log().Count(Listings()), 1u);
  // The fid differs from the listed index in its second number only, 301 against 300, so the match
  // must cover more than the container.
  EXPECT_EQ(GetSiNameFromFids(client(), server_.table(), {server_.cid(), 301, 1}).status(),
            Status(ENOENT));
}

TEST_F(IndexNamesTest, AFailedListingReadsTheSchemaAndTriesOnceMore) {
  // The two faults are used up by one lookup, its first try and its single retry. The lookup after
  // that succeeds, which shows that a failed listing is not kept as an answer.
  faults().Add(Listings(), standin::Fault().Answer(EACCES), 2);
  EXPECT_EQ(GetSiNameFromFids(client(), server_.table(), index_).status(), Status(EACCES));
  EXPECT_EQ(log().Count(Listings()), 2u);
  EXPECT_EQ(*GetSiNameFromFids(client(), server_.table(), index_), "byname");
}

}  // namespace
}  // namespace vorn::fs
