// The table calls of the host tables and the object-store index entry points behind them, against
// the stand-in: what reaches the gateway through its work areas and its one up-call per send.

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "api/table/mdb.h"
#include "proto/common.pb.h"
#include "proto/dbserver.pb.h"
#include "proto/msicommon.pb.h"
#include "proto/msiserver.pb.h"
#include "standin/table/table_service.h"
#include "support/cluster_test.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "vorn/gateway_tables.h"
#include "vorn/table_extras.h"
#include "vorn/table_host.h"

namespace vorn::test {
namespace {

using fs::GniMdbResultsWA;
using fs::GniMsiPutResultWA;

iovec Bytes(std::string_view text) { return {const_cast<char*>(text.data()), text.size()}; }
// A name that the administration wrappers pass by its base alone.
iovec Name(const char* text) { return {const_cast<char*>(text), std::strlen(text) + 1}; }

// One row as the up-call saw it.
struct SeenRow {
  std::string key;
  std::vector<std::string> values;
};

// The gateway's side of one send: its work area, and what each up-call found there.
struct Sent {
  static void UpCall(void* context, int32_t err) {
    auto* self = static_cast<Sent*>(context);
    for (int i = 0; i < self->area.count; ++i) {
      const fs::GniMdbRow& row = self->area.results[i];
      SeenRow& seen = self->rows.emplace_back();
      if (row.key != nullptr) seen.key.assign(reinterpret_cast<const char*>(row.key), row.keyLen);
      for (uint64_t c = 0; c < row.cellCount; ++c) {
        seen.values.emplace_back(reinterpret_cast<const char*>(row.cells[c]->value),
                                 row.cells[c]->value_len);
      }
    }
    self->versionId.assign(self->index.versionId != nullptr ? self->index.versionId : "",
                           self->index.versionIdLen);
    self->err = err;
    ++self->calls;
  }

  // Waits for the up-call, which must be the only one.
  int Wait() {
    EXPECT_TRUE(Eventually([this] { return calls > 0; })) << "no up-call";
    EXPECT_EQ(calls, 1);
    return err;
  }

  GniMdbResultsWA area{};
  GniMsiPutResultWA index{};
  std::vector<SeenRow> rows;
  std::string versionId;
  std::atomic<int> calls = 0;
  std::atomic<int> err = -1;
};

class TableTablesTest : public ClusterTest {
 protected:
  void SetUp() override {
    table_ = cluster_.tables().MakeTable("/t", {.families = {"cf1"}});
    gniMdbCalls[0] = reinterpret_cast<void*>(&Sent::UpCall);
    gniMdbMsiCalls[0] = reinterpret_cast<void*>(&Sent::UpCall);
    ASSERT_EQ(MdbConnectionCreate(nullptr, nullptr, &connection_, &fs_), 0);
    ASSERT_EQ(MdbClientCreate(connection_, &client_), 0);
  }

  void TearDown() override {
    std::atomic<int> destroyed = 0;
    ASSERT_EQ(mdb_client_destroy(
                  reinterpret_cast<hb_client_t>(client_),
                  [](int32_t, hb_client_t, void* done) { ++*static_cast<std::atomic<int>*>(done); },
                  &destroyed),
              0);
    EXPECT_TRUE(Eventually([&] { return destroyed == 1; }));
    EXPECT_EQ(mdb_connection_destroy(reinterpret_cast<hb_connection_t>(connection_)), 0);
  }

  // Makes, fills and sends a put; a flush is asked for only when `flush`.
  int Put(std::string_view key, std::string_view value, bool flush = true) {
    uint64_t put = 0;
    EXPECT_EQ(MdbPutCreate(Bytes(key), &put), 0);
    EXPECT_EQ(MdbMutationSetTableName(put, Bytes("/t")), 0);
    EXPECT_EQ(MdbPutAddColumn(put, Bytes("cf1"), Bytes("q"), Bytes(value)), 0);
    Sent sent;
    EXPECT_EQ(MdbPutSend(client_, put, &sent, &sent.area), 0);
    if (flush) Flush();
    return sent.Wait();
  }

  void Flush() {
    std::atomic<int> flushed = 0;
    EXPECT_EQ(mdb_client_flush(
                  reinterpret_cast<hb_client_t>(client_),
                  [](int32_t, hb_client_t, void* done) { ++*static_cast<std::atomic<int>*>(done); },
                  &flushed),
              0);
    EXPECT_TRUE(Eventually([&] { return flushed == 1; }));
  }

  std::vector<SeenRow> Get(std::string_view key) {
    uint64_t get = 0;
    EXPECT_EQ(MdbGetCreate(Bytes(key), &get), 0);
    EXPECT_EQ(MdbGetSetTableName(get, Bytes("/t")), 0);
    Sent sent;
    EXPECT_EQ(MdbGetSend(client_, get, &sent, &sent.area), 0);
    EXPECT_EQ(sent.Wait(), 0);
    return sent.rows;
  }

  size_t Modifications() { return log().Count(standin::TableCall(fs::AttrModifyProc)); }

  fs::Fid table_;
  uint64_t connection_ = 0;
  uint64_t fs_ = 0;
  uint64_t client_ = 0;
};

TEST_F(TableTablesTest, GetsMultiGetsAndScansDeliverTheirRowsThroughOneUpCall) {
  ASSERT_EQ(Put("r1", "one"), 0);
  ASSERT_EQ(Put("r2", "two"), 0);

  const std::vector<SeenRow> got = Get("r1");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, "r1");
  EXPECT_EQ(got[0].values, std::vector<std::string>{"one"});
  // A row that does not exist is one record without cells.
  const std::vector<SeenRow> missing = Get("absent");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_TRUE(missing[0].values.empty());

  iovec keys[] = {Bytes("r2"), Bytes("absent"), Bytes("r1")};
  uint64_t multiget = 0;
  ASSERT_EQ(MdbMultiGetCreate(keys, 3, &multiget), 0);
  ASSERT_EQ(MdbMultiGetSetTableName(multiget, Bytes("/t")), 0);
  Sent batch;
  ASSERT_EQ(MdbMultiGetSend(client_, multiget, &batch, &batch.area), 0);
  ASSERT_EQ(batch.Wait(), 0);
  ASSERT_EQ(batch.rows.size(), 3u);
  EXPECT_EQ(batch.rows[0].values, std::vector<std::string>{"two"});
  EXPECT_TRUE(batch.rows[1].values.empty());
  EXPECT_EQ(batch.rows[2].key, "r1");

  uint64_t scanner = 0;
  ASSERT_EQ(MdbScannerCreate(client_, &scanner), 0);
  ASSERT_EQ(MdbScannerSetTable(scanner, Bytes("/t")), 0);
  Sent first;
  ASSERT_EQ(MdbScannerNext(scanner, &first, &first.area), 0);
  ASSERT_EQ(first.Wait(), 0);
  ASSERT_EQ(first.rows.size(), 2u);
  EXPECT_EQ(first.rows[1].key, "r2");
  // The end of the range leaves the results pointer as it was.
  Sent end;
  fs::GniMdbRow untouched{};
  end.area.results = &untouched;
  ASSERT_EQ(MdbScannerNext(scanner, &end, &end.area), 0);
  ASSERT_EQ(end.Wait(), 0);
  EXPECT_EQ(end.area.count, 0);
  EXPECT_EQ(end.area.results, &untouched);
  std::atomic<int> gone = 0;
  ASSERT_EQ(mdb_scanner_destroy(
                reinterpret_cast<hb_scanner_t>(scanner),
                [](int32_t, hb_scanner_t, void* done) { ++*static_cast<std::atomic<int>*>(done); },
                &gone),
            0);
  EXPECT_TRUE(Eventually([&] { return gone == 1; }));

  uint64_t del = 0;
  ASSERT_EQ(MdbDeleteCreate(Bytes("r1"), &del), 0);
  ASSERT_EQ(MdbMutationSetTableName(del, Bytes("/t")), 0);
  ASSERT_EQ(MdbDeleteAddColumn(del, Bytes("cf1"), Bytes("q"), INT64_MAX), 0);
  Sent deleted;
  ASSERT_EQ(MdbDeleteSend(client_, del, &deleted, &deleted.area), 0);
  Flush();
  ASSERT_EQ(deleted.Wait(), 0);
  EXPECT_TRUE(Get("r1")[0].values.empty());
}

TEST_F(TableTablesTest, ASendBeforeTheUpCallIsStoredIsRefused) {
  gniMdbCalls[0] = nullptr;
  uint64_t get = 0;
  ASSERT_EQ(MdbGetCreate(Bytes("r1"), &get), 0);
  ASSERT_EQ(MdbGetSetTableName(get, Bytes("/t")), 0);
  Sent sent;
  EXPECT_EQ(MdbGetSend(client_, get, &sent, &sent.area), EINVAL);
  EXPECT_EQ(sent.area.hostContext, nullptr);
  EXPECT_EQ(mdb_get_destroy(reinterpret_cast<hb_get_t>(get)), 0);
}

TEST_F(TableTablesTest, TheGatewaysModeSendsPutsAtOnceAndIndexPutsReturnTheirVersionId) {
  MdbMsiSetProcAsPelk();
  ASSERT_EQ(Put("r1", "one", /*flush=*/false), 0);

  uint64_t put = 0;
  ASSERT_EQ(MdbMsiPutCreate(Bytes("object"), &put), 0);
  ASSERT_EQ(MdbMutationSetTableName(put, Bytes("/t")), 0);
  ASSERT_EQ(MdbPutAddColumn(put, Bytes("cf1"), Bytes("etag"), Bytes("e")), 0);
  ASSERT_EQ(mdb_put_set_generate_versionid(reinterpret_cast<hb_put_t>(put), true), 0);
  Sent sent;
  ASSERT_EQ(MdbMsiPutSend(client_, put, &sent.index, &sent), 0);
  ASSERT_EQ(sent.Wait(), 0);
  EXPECT_FALSE(sent.versionId.empty());
  EXPECT_EQ(log().Count({.program = fs::MSIServerProgramId, .procedure = fs::MSIPutProc}), 1u);
}

TEST_F(TableTablesTest, OnlyAnIndexPutTakesAGeneratedVersionId) {
  hb_put_t plain = nullptr;
  ASSERT_EQ(mdb_put_create(reinterpret_cast<const byte_t*>("k"), 1, &plain), 0);
  const LogCapture trace;
  EXPECT_EQ(mdb_put_set_generate_versionid(plain, true), EINVAL);
  EXPECT_EQ(mdb_put_set_generate_versionid(nullptr, true), EINVAL);
  EXPECT_THAT(trace.Text(), testing::HasSubstr("put handle is NULL"));
  EXPECT_EQ(mdb_put_set_minsnapid(plain, 7), 0);
  EXPECT_EQ(mdb_mutation_destroy(plain), 0);

  hb_delete_t index = nullptr;
  ASSERT_EQ(mdb_delete_create_msi(reinterpret_cast<const byte_t*>("k"), 1, &index), 0);
  EXPECT_EQ(mdb_put_set_generate_versionid(index, true), 0);
  EXPECT_EQ(mdb_mutation_destroy(index), 0);
}

TEST_F(TableTablesTest, BucketVersionsChangeOnlyFromTheExpectedOnes) {
  const auto update = [&](const char* now, const char* expected) {
    fs::S3BucketVnInfo versions;
    versions.set_propsvn(now);
    fs::S3BucketVnInfo held;
    if (expected != nullptr) held.set_propsvn(expected);
    const std::string a = versions.SerializeAsString();
    const std::string b = held.SerializeAsString();
    return MdbUpdateBucketVn(client_, &table_, reinterpret_cast<const uint8_t*>(a.data()), a.size(),
                             reinterpret_cast<const uint8_t*>(b.data()), b.size());
  };
  EXPECT_EQ(update("1", nullptr), 0);
  EXPECT_EQ(update("2", "0"), EBUSY);
  EXPECT_EQ(update("2", "1"), 0);

  // Bytes that do not parse are refused before anything is sent.
  const size_t before = Modifications();
  fs::S3BucketVnInfo versions;
  versions.set_propsvn("3");
  const std::string whole = versions.SerializeAsString();
  EXPECT_EQ(MdbUpdateBucketVn(client_, &table_, reinterpret_cast<const uint8_t*>(whole.data()),
                              whole.size() - 1, nullptr, 0),
            52);
  EXPECT_EQ(MdbUpdateObjStoreAttrs(client_, &table_, reinterpret_cast<const uint8_t*>("\xff"), 1),
            52);
  EXPECT_EQ(Modifications(), before);

  // The attributes come through the up-call, before the call returns, with its code.
  Sent read;
  fs::GniAttrsWA attrs{};
  static fs::ObjectStoreTableAttrs seen;
  gniMdbCalls[0] = reinterpret_cast<void*>(+[](void* context, int32_t err) {
    auto* area = static_cast<fs::GniAttrsWA*>(context);
    if (err == 0) seen.ParseFromArray(area->bytes, static_cast<int>(area->length));
  });
  EXPECT_EQ(MdbGetObjStoreAttrs(client_, &table_, &attrs, &attrs, /*forceRefresh=*/1), 0);
  EXPECT_EQ(seen.s3bucketvninfo().propsvn(), "2");
  EXPECT_FALSE(seen.isolt());
}

TEST_F(TableTablesTest, ATableBecomesAnObjectLocationTableThroughItsNewSchema) {
  uint64_t admin = 0;
  ASSERT_EQ(MdbAdminCreate(connection_, &admin), 0);
  EXPECT_EQ(MdbTableIsOLT(admin, Name(""), Name("/t")), -10001);  // Now cached.
  EXPECT_EQ(MdbMsiTableSetAsOLT(admin, Name(""), Name("/t")), 0);
  EXPECT_EQ(MdbTableIsOLT(admin, Name(""), Name("/t")), 0);
  EXPECT_TRUE(cluster_.tables().Find(table_)->attr.isolt());
  EXPECT_EQ(mdb_admin_table_set_as_olt(nullptr, "", "/t"), EINVAL);
  EXPECT_EQ(mdb_admin_destroy(reinterpret_cast<hb_admin_t>(admin), nullptr, nullptr), 0);
}

TEST_F(TableTablesTest, AFidOfNoTableFailsItsOpenAndSendsNothing) {
  const fs::FidMsg nowhere = fs::Fid{table_.cid, 999, 999}.ToMsg();
  fs::ObjectStoreTableAttrs attrs;
  attrs.set_preparefordeletetimestamp(5);
  const size_t before = Modifications();
  const LogCapture trace;
  EXPECT_NE(vorn::db::mdb_client_update_objectstore_attrs(reinterpret_cast<hb_client_t>(client_),
                                                          &nowhere, &attrs),
            0);
  EXPECT_THAT(trace.Text(), testing::HasSubstr("OpenTable failed with error"));
  EXPECT_EQ(Modifications(), before);
  EXPECT_EQ(vorn::db::mdb_client_update_s3bucket_vn(reinterpret_cast<hb_client_t>(client_),
                                                    &nowhere, nullptr, nullptr),
            EINVAL);
}

}  // namespace
}  // namespace vorn::test
