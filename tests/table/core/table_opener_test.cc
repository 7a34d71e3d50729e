/*
 * Checks when opening a table reads its schema from the server and when the cached one will do, by
 * counting requests in the log. A load takes a family listing, which also brings the version, the
 * cookie and the row count, and an attribute read that an unchanged version makes unnecessary. The
 * fixture answers from members that tests change between opens, so raising version_ along with
 * families_ plays a schema change on the server. Further tests cover paths that are no tables,
 * failed loads, long names and families that the cached schema lacks.
 */
#include "table/core/table_opener.h"

#include "file/inode/inode.h"
#include "proto/dbserver.pb.h"
#include "support/cluster_test.h"
#include "table/core/error_string.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_server.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::Match;
using testing::ElementsAre;

class TableOpenerTest : public test::ClusterTest {
 protected:
  TableOpenerTest() {
    server_.service().Add(ColumnFamilyScanProc,
                          [this](standin::Call&, const ColumnFamilyScanRequest& request,
                                 ColumnFamilyScanResponse* reply) {
                            // The row count that getStats() shows after an open comes from this
                            // same reply, so each listing has to ask for the statistics.
                            EXPECT_TRUE(request.wantbasicstats());
                            reply->set_schemaversion(version_);
                            reply->set_schemacookie(77);
                            reply->mutable_tablebasicstats()->set_numrows(5);
                            for (const auto& [id, name] : families_) {
                              SchemaFamily* family = reply->add_schfamilies();
                              family->set_familyid(id);
                              family->set_name(name);
                            }
                            return Status::Ok();
                          });
    server_.service().Add(GetTableSchemaProc, [this](standin::Call&, const GetTableSchemaRequest&,
                                                     GetTableSchemaResponse* reply) {
      reply->mutable_attr()->set_isstream(stream_);
      reply->mutable_attr()->set_isjson(true);
      return Status::Ok();
    });
  }

  TableOpener& opener() { return client().Attached<TableClient>().opener(); }

  // Opens by fid with the attributes handed in, so a test can pick the subtype without a path or a
  // file behind it. With force the schema is read even while the cached one is fresh.
  Result<InodeRef> Open(FileSubType subtype = FSTKvTable, bool force = false) {
    VorClntFileAttr attr;
    attr.type = FTKvstore;
    attr.subtype = subtype;
    return opener().OpenTableWithFid(server_.table(), &attr, force);
  }

  static Match Listings() { return {35, ColumnFamilyScanProc}; }
  static Match AttrReads() { return {35, GetTableSchemaProc}; }

  test::TableServer server_{cluster_};
  uint64_t version_ = 3;
  bool stream_ = false;
  // Listed with id 2 before id 1, so that a result in listing order can be told from one sorted by
  // id.
  std::vector<std::pair<int, std::string>> families_ = {{2, "b"}, {1, "a"}};
};

TEST_F(TableOpenerTest, AnOpenLoadsTheSchemaOnceForItsTimeToLive) {
  Result<InodeRef> opened = Open();
  ASSERT_OK(opened.status());
  Table& table = (*opened)->Attached<Table>();
  const auto schema = table.schema();
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(schema->version(), 3u);
  EXPECT_EQ(schema->cookie(), 77u);
  EXPECT_EQ(schema->FamilyByName("a")->id, 1);
  EXPECT_THAT(schema->sorted_ids(), ElementsAre(1, 2));  // A JSON table.
  EXPECT_EQ(table.getStats().rows, 5u);
  EXPECT_TRUE(table.getTableBasicAttrs()->json);
  EXPECT_EQ(log().Count(Listings()), 1u);
  EXPECT_EQ(log().Count(AttrReads()), 1u);

  ASSERT_OK(Open().status());
  EXPECT_EQ(log().Count(Listings()), 1u);

  // Stale now, but the version is the same: the families are listed and the attributes not read.
  clock_.Advance(Seconds(11));
  // Eleven seconds are past the time to live, so the schema is listed again. The version is still
  // 3, and the attributes already held stay in use.
  ASSERT_OK(Open().status());
  EXPECT_EQ(log().Count(Listings()), 2u);
  EXPECT_EQ(log().Count(AttrReads()), 1u);
  EXPECT_EQ(table.schema()->families().size(), 2u);

  families_.push_back({3, "c"});
  version_ = 4;
  // The clock has not moved since the last listing, so only force can cause this one. Version 4
  // differs from the cached 3, which brings the second attribute read. An index table's subtype
  // opens like a plain table's.
  ASSERT_OK(Open(FSTKvIndexTable, /*force=*/true).status());
  EXPECT_EQ(log().Count(AttrReads()), 2u);
  EXPECT_EQ(table.schema()->families().size(), 3u);
  EXPECT_EQ(schema->families().size(), 2u);  // A reader keeps the snapshot it has.
}

TEST_F(TableOpenerTest, AStreamsTableReadsItsSchemaAtEveryOpen) {
  stream_ = true;
  ASSERT_OK(Open().status());
  // The clock stands still between the two opens. An ordinary table would be served from the cache
  // here, as the test above shows, and the count would stay at 1.
  ASSERT_OK(Open().status());
  EXPECT_EQ(log().Count(Listings()), 2u);
}

TEST_F(TableOpenerTest, WhatIsNotATableDoesNotOpen) {
  // The type is still that of a key-value store; the subtype alone gets this one refused.
  EXPECT_EQ(Open(FSTKvTabletMap).status(), Status(EINVAL));
  files().MakeDirectory("/d");
  files().MakeFile("/f", "x");
  EXPECT_EQ(opener().OpenTable("/d").status(), Status(EINVAL));
  EXPECT_EQ(opener().OpenTable("/f").status(), Status(EINVAL));
  EXPECT_EQ(opener().OpenTable("/none").status(), Status(ENOENT));
  EXPECT_EQ(log().Count(Listings()), 0u);
}

TEST_F(TableOpenerTest, AFailedSchemaLoadFailsTheOpen) {
  faults().Add(Listings(), Fault().Answer(EACCES));
  EXPECT_EQ(Open().status(), Status(EACCES));
  // This fault can fire only if the open gets as far as the attributes, so the listing must have
  // been sent again: the failure before left no schema that would pass for fresh.
  faults().Add(AttrReads(), Fault().Answer(EPERM));
  EXPECT_EQ(Open().status(), Status(EPERM));
  Result<InodeRef> opened = Open();
  ASSERT_OK(opened.status());
  // The two failed opens gave back their references, leaving only the one held by opened.
  EXPECT_EQ((*opened)->ref(), 1u);
}

TEST_F(TableOpenerTest, ANameKeepsItsFirst254Bytes) {
  Result<InodeRef> opened = Open();
  ASSERT_OK(opened.status());
  Table& table = (*opened)->Attached<Table>();
  // A table opened by its fid has no path, so its name is the fid as text until one is set.
  EXPECT_EQ(table.name(), server_.table().ToString());
  // The name is 300 bytes long, a slash and 299 letters. The first 254 remain: the slash and 253
  // letters.
  table.SetName("/" + std::string(299, 'n'));
  EXPECT_EQ(table.name(), "/" + std::string(253, 'n'));
}

TEST_F(TableOpenerTest, AMissingFamilyReadsTheSchemaOnceMore) {
  Result<InodeRef> opened = Open();
  ASSERT_OK(opened.status());
  Table& table = (*opened)->Attached<Table>();
  TableOpener& tables = opener();
  EXPECT_EQ(*tables.GetFamilyId(table, "b"), 2);
  // A null name is answered from what is there, without another read, so the listing count stays
  // at 1.
  EXPECT_EQ(tables.GetFamilyId(table, nullptr).status(), Status(ENOENT));
  EXPECT_EQ(log().Count(Listings()), 1u);

  families_.push_back({9, "late"});
  version_ = 5;
  // No time has passed, so it is the missing name that causes the read, not an expired schema.
  EXPECT_EQ(*tables.GetFamilyId(table, "late"), 9);
  EXPECT_EQ(log().Count(Listings()), 2u);
  // Id 8 is still unknown after the extra read, so the answer is empty and the listing count goes
  // up to 3. Id 1 below is cached and costs nothing.
  EXPECT_EQ(tables.GetFamilyName(table, 8), std::nullopt);
  EXPECT_EQ(log().Count(Listings()), 3u);
  EXPECT_EQ(tables.GetFamilyName(table, 1), "a");

  std::vector<uint32_t> ids;
  table.GetSchemaFamilyIds(&ids);
  // These ids keep the order of the listing, unlike sorted_ids(), which gives them ascending.
  EXPECT_THAT(ids, ElementsAre(2, 1, 9));
  EXPECT_EQ(table.getNumCF(), 3);
  // Nothing comes back for version 5, which the table now has, while the older version 4 gets the
  // schema's bytes.
  EXPECT_EQ(table.GetSerializedSchemaBytes(5), "");
  EXPECT_NE(table.GetSerializedSchemaBytes(4), "");

  AccessResponse refused;
  refused.set_action(AccessResponse::WRITE);
  refused.set_cfid(1);
  // The family id 1 in the response is turned into its name through the table's schema. Without a
  // response, as below, only the error text and the code are left.
  EXPECT_EQ(ErrorString(table, "u1", EACCES, &refused),
            "Permission denied(13), action=WRITE, user=u1, family=a:");
  EXPECT_EQ(ErrorString(table, "u1", EIO, nullptr), "Input/output error 5");

  // The inode is still held, so the table stays usable, but it has no schema now and a lookup that
  // needs one gives ENOENT.
  table.ResetTable();
  EXPECT_EQ(table.schema(), nullptr);
  EXPECT_EQ(table.GetIdtoJsonPathMap().status(), Status(ENOENT));
}

}  // namespace
}  // namespace vorn::fs
