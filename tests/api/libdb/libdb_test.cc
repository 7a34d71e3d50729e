// The native table interface against the stand-in: tables opened by path across clusters and by
// file id, rows encoded by the caller put one at a time and in batches, and what a handle tells of
// its table.

#include "vorn/libdb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client/client_stats.h"
#include "file/open/inode_plus.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/rowcol_encoder.h"
#include "standin/net/fault.h"
#include "standin/table/table_service.h"
#include "support/cluster_test.h"
#include "table/rows/arena_chain.h"
#include "table/rows/c_get.h"
#include "table/rows/gets.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::TableCall;
using testing::ElementsAre;
using testing::IsEmpty;

// How the flush of one row ended, as its call-back was told.
struct Outcome {
  std::atomic<int> calls = 0;
  std::atomic<int> err = -1;

  static void Record(void* arg, int err) {
    auto* outcome = static_cast<Outcome*>(arg);
    outcome->err = err;
    ++outcome->calls;
  }
};

// A row as a producer encodes it: the key in the first vector, one cell of family f in the second.
struct EncodedRow {
  EncodedRow(std::string rowKey, std::string_view value) : key(std::move(rowKey)) {
    RowColEncoder enc(AppendBytes(&cells));
    EXPECT_EQ(enc.PutColumn("q"), 0);
    EXPECT_EQ(enc.PutValue(int64_t{1000}, true), 0);
    EXPECT_EQ(enc.PutBinary(value), 0);
    record.set_keylen(static_cast<uint32_t>(key.size()));
    record.set_rowlen(static_cast<uint32_t>(key.size() + cells.size()));
    FamilyValueIndex* family = record.add_cfindex();
    family->set_cfid(1);
    family->set_cflen(static_cast<uint32_t>(cells.size()));
    iovs = {{key.data(), key.size()}, {cells.data(), cells.size()}};
  }

  MultiPutOne One() {
    return {.row = &record,
            .iovs = iovs.data(),
            .iovCount = static_cast<int>(iovs.size()),
            .done = &Outcome::Record,
            .arg = &outcome};
  }

  std::string key;
  std::string cells;
  CompressedRow record;
  std::vector<iovec> iovs;
  Outcome outcome;
};

class LibdbTest : public test::ClusterTest {
 protected:
  ~LibdbTest() override {
    for (InodePlus* table : opened_) CloseInode(nullptr, table, false);
  }

  // A table of the families f and g made on `cluster` at `path`, on this test's cluster by default.
  Fid MakeTable(standin::NewTable how = {}, const std::string& path = "/t",
                standin::Cluster* on = nullptr) {
    if (how.families.empty()) how.families = {"f", "g"};
    return (on != nullptr ? *on : cluster_).tables().MakeTable(path, how);
  }

  // Closed with the test.
  InodePlus* Open(const std::string& path = "/t") {
    int err = -1;
    InodePlus* table = OpenTable(&client(), path.c_str(), &err);
    EXPECT_EQ(err, 0);
    if (table != nullptr) opened_.push_back(table);
    return table;
  }

  EncodedRow& Row(std::string key, std::string_view value = "v") {
    return rows_.emplace_back(std::move(key), value);
  }

  static int Put(InodePlus* table, EncodedRow& row, uint64_t stream = 0) {
    MultiPutOne one = row.One();
    return PutRow(nullptr, table, stream, one.row, one.iovs, one.iovCount, false, one.done,
                  one.arg);
  }

  static int PutAll(InodePlus* table, const std::vector<EncodedRow*>& rows) {
    std::vector<MultiPutOne> batch;
    for (EncodedRow* row : rows) batch.push_back(row->One());
    return PutMultiRows(nullptr, table, 0, batch.data(), static_cast<int>(batch.size()), false,
                        true);
  }

  // The values of family f's cell q in the rows of `keys`, read through the handle's own client;
  // "-" for a key without a row.
  static std::vector<std::string> Values(InodePlus* table, const std::vector<std::string>& keys) {
    std::vector<std::unique_ptr<VornCGet>> gets;
    std::vector<ApiCommonGet*> list;
    for (const std::string& key : keys) {
      list.push_back(gets.emplace_back(std::make_unique<VornCGet>(key)).get());
    }
    EXPECT_EQ(apiCommonGet(list, false, table->inode(), nullptr, false, true), 0);
    std::vector<std::string> values;
    for (const auto& get : gets) {
      VornCCell cell;
      const bool found = get->result != nullptr && get->result->getFamilyCount() == 1 &&
                         get->result->getFamily(0)->getCell("q", &cell).ok();
      values.push_back(found ? std::string(cell.value) : "-");
    }
    const uint64_t arenas = list.front()->getAllocator();
    gets.clear();
    apiCommonFreeArenas(arenas);
    return values;
  }

  size_t Puts(standin::Cluster& on) { return on.log().Count(TableCall(PutProc)); }

 private:
  std::deque<EncodedRow> rows_;
  std::vector<InodePlus*> opened_;
};

TEST_F(LibdbTest, RowsPutOneAtATimeAreSentByTheFlushAndToldTheirOutcome) {
  MakeTable();
  InodePlus* table = Open();
  ASSERT_NE(table, nullptr);
  EncodedRow& first = Row("a", "one");
  EncodedRow& second = Row("b", "two");
  ASSERT_EQ(Put(table, first), 0);
  ASSERT_EQ(Put(table, second), 0);
  EXPECT_EQ(Puts(cluster_), 0u);

  ASSERT_EQ(Flush(nullptr, table, 0), 0);
  EXPECT_EQ(Puts(cluster_), 1u);
  for (const EncodedRow* row : {&first, &second}) {
    EXPECT_EQ(row->outcome.calls, 1);
    EXPECT_EQ(row->outcome.err, 0);
  }
  EXPECT_THAT(Values(table, {"a", "b", "c"}), ElementsAre("one", "two", "-"));
  const std::vector<PutRequest> sent = log().Messages<PutRequest>(TableCall(PutProc));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].ischangelog());  // Rows encoded beforehand mark their request.
}

TEST_F(LibdbTest, AFlushingCloseSendsTheRowsBeforeItReturns) {
  MakeTable();
  InodePlus* table = OpenTable(&client(), "/t", nullptr);
  ASSERT_NE(table, nullptr);
  EncodedRow& row = Row("a");
  ASSERT_EQ(Put(table, row), 0);
  CloseInode(nullptr, table, true);
  EXPECT_EQ(row.outcome.calls, 1);
  EXPECT_EQ(row.outcome.err, 0);
  EXPECT_EQ(Puts(cluster_), 1u);
}

TEST_F(LibdbTest, ABatchWhoseThirdRowIsRefusedTellsItAndTheRestAndKeepsTheFirstTwo) {
  MakeTable({.split_keys = {"m"}});
  InodePlus* table = Open();
  ASSERT_NE(table, nullptr);
  // Tablet a.. is known from an earlier put; looking tablet m.. up is refused.
  EncodedRow& earlier = Row("a");
  ASSERT_EQ(Put(table, earlier), 0);
  ASSERT_EQ(Flush(nullptr, table, 0), 0);
  faults().Add(TableCall(TabletLookupProc), Fault().Answer(EACCES), standin::kAlways);

  std::vector<EncodedRow*> batch = {&Row("b"), &Row("c"), &Row("n"), &Row("o")};
  EXPECT_EQ(PutAll(table, batch), EACCES);
  for (const EncodedRow* refused : {batch[2], batch[3]}) {
    EXPECT_EQ(refused->outcome.calls, 1);
    EXPECT_EQ(refused->outcome.err, EACCES);
  }
  EXPECT_EQ(batch[0]->outcome.calls, 0);
  ASSERT_EQ(Flush(nullptr, table, 0), 0);
  for (const EncodedRow* kept : {batch[0], batch[1]}) {
    EXPECT_EQ(kept->outcome.calls, 1);
    EXPECT_EQ(kept->outcome.err, 0);
  }
  EXPECT_THAT(Values(table, {"b", "c"}), ElementsAre("v", "v"));

  EXPECT_EQ(PutMultiRows(nullptr, table, 0, nullptr, 0, false, true), 0);
}

TEST_F(LibdbTest, ARowWhoseRecordDoesNotDescribeItsVectorsIsRefusedWithNothingBuffered) {
  MakeTable();
  InodePlus* table = Open();
  ASSERT_NE(table, nullptr);
  struct Case {
    const char* what;
    void (*spoil)(EncodedRow& row);
  };
  const Case cases[] = {
      {"a key longer than the first vector",
       [](EncodedRow& row) { row.record.set_keylen(static_cast<uint32_t>(row.key.size() + 1)); }},
      {"a row length short of the vectors",
       [](EncodedRow& row) { row.record.set_rowlen(row.record.rowlen() - 1); }},
      {"a row length beyond the vectors",
       [](EncodedRow& row) { row.record.set_rowlen(row.record.rowlen() + 1); }},
      {"no vector", [](EncodedRow& row) { row.iovs.clear(); }},
      {"a vector without bytes that claims some",
       [](EncodedRow& row) { row.iovs[1].iov_base = nullptr; }},
      {"no byte at all",
       [](EncodedRow& row) {
         row.record.set_keylen(0);
         row.record.set_rowlen(0);
         row.iovs = {{row.key.data(), 0}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EncodedRow& alone = Row("a");
    c.spoil(alone);
    EXPECT_EQ(Put(table, alone), EINVAL);
    EXPECT_EQ(alone.outcome.calls, 0);

    EncodedRow& good = Row("b");
    EncodedRow& bad = Row("c");
    c.spoil(bad);
    EXPECT_EQ(PutAll(table, {&good, &bad}), EINVAL);
    for (const EncodedRow* row : {&good, &bad}) {
      EXPECT_EQ(row->outcome.calls, 1);
      EXPECT_EQ(row->outcome.err, EINVAL);
    }
  }
  ASSERT_EQ(Flush(nullptr, table, 0), 0);
  EXPECT_EQ(Puts(cluster_), 0u);

  EncodedRow& row = Row("a");
  EXPECT_EQ(PutRow(nullptr, table, 0, nullptr, row.iovs.data(), 2, false, nullptr, nullptr),
            EINVAL);
  EXPECT_EQ(Put(nullptr, row), EINVAL);
  EXPECT_EQ(PutMultiRows(nullptr, table, 0, nullptr, -1, false, true), EINVAL);
}

TEST_F(LibdbTest, ATableOnAnotherClusterIsOpenedThereAndItsHandleKeepsThatClusterForEveryCall) {
  standin::Cluster other;
  other.IntroduceTo(cluster_.home());
  files().MakeSymlink("/link", "/vorn/" + other.name() + "/target");
  other.files().MakeDirectory("/target");
  const Fid fid = MakeTable({.families = {"f", "far"}}, "/target/t", &other);

  InodePlus* table = Open("/link/t");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->client().cluster_name(), other.name());
  EXPECT_EQ(GetPrimaryFid(table), fid);

  // Given this cluster's client, the calls still go where the table is.
  EncodedRow& row = Row("a", "far away");
  MultiPutOne one = row.One();
  ASSERT_EQ(PutRow(&client(), table, 0, one.row, one.iovs, one.iovCount, false, one.done, one.arg),
            0);
  ASSERT_EQ(Flush(&client(), table, 0), 0);
  EXPECT_EQ(row.outcome.err, 0);
  EXPECT_EQ(Puts(other), 1u);
  EXPECT_EQ(Puts(cluster_), 0u);
  EXPECT_THAT(Values(table, {"a"}), ElementsAre("far away"));
  EXPECT_EQ(GetFamilyId(&client(), table, "far"), 2);
  ColumnFamilyScanResponse families;
  EXPECT_EQ(ListColumnFamily(&client(), table, &families), 0);
  EXPECT_EQ(families.cfattrs_size(), 2);
  GetTableSchemaResponse attrs;
  EXPECT_EQ(GetTableAttr(&client(), table, &attrs), 0);
  EXPECT_EQ(cluster_.log().Count(TableCall()), 0u);
}

TEST_F(LibdbTest, AnOpenThatCannotEndGivesItsErrorAndNoHandle) {
  standin::Cluster other;
  other.IntroduceTo(cluster_.home());
  files().MakeSymlink("/ping", "/vorn/" + other.name() + "/pong");
  other.files().MakeSymlink("/pong", "/vorn/" + cluster_.name() + "/ping");
  files().MakeSymlink("/nowhere", "/vorn/no-such-cluster/t");
  files().MakeFile("/plain", "not a table");
  struct Case {
    const char* path;
    int err;
  };
  for (const Case& c : {Case{"/ping/t", ELOOP}, Case{"/nowhere/t", ENOENT},
                        Case{"/missing", ENOENT}, Case{"/plain", EINVAL}}) {
    SCOPED_TRACE(c.path);
    int err = 0;
    EXPECT_EQ(OpenTable(&client(), c.path, &err), nullptr);
    EXPECT_EQ(err, c.err);
  }
  EXPECT_EQ(OpenTable(nullptr, "/t", nullptr), nullptr);
}

TEST_F(LibdbTest, ATableOpenedByItsFileIdTellsItsFamiliesAttributesAndKind) {
  const Fid fid = MakeTable();
  const Fid stream = MakeTable({.stream = true}, "/s");
  int err = -1;
  InodePlus* table = OpenTableWithFid(&client(), fid, &err);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(err, 0);
  InodePlus* messages = OpenTableWithFid(&client(), stream, &err);
  ASSERT_NE(messages, nullptr);
  EXPECT_FALSE(IsQuorel(table));
  EXPECT_TRUE(IsQuorel(messages));
  EXPECT_EQ(GetPrimaryFid(table), fid);

  EXPECT_EQ(GetFamilyId(nullptr, table, "g"), 2);
  const size_t listings = log().Count(TableCall(ColumnFamilyScanProc));
  EXPECT_EQ(GetFamilyId(nullptr, table, "none"), 0);
  EXPECT_EQ(log().Count(TableCall(ColumnFamilyScanProc)), listings + 1);

  ColumnFamilyScanResponse families;
  EXPECT_EQ(ListColumnFamily(nullptr, table, &families), 0);
  ASSERT_EQ(families.cfattrs_size(), 2);
  EXPECT_EQ(families.cfattrs(1).schfamily().name(), "g");
  GetTableSchemaResponse attrs;
  EXPECT_EQ(GetTableAttr(nullptr, table, &attrs), 0);
  EXPECT_EQ(attrs.cfattrs_size(), 2);

  const int64_t puts = GetClientStats()->dbPut.done;
  EncodedRow& row = Row("a");
  ASSERT_EQ(Put(table, row), 0);
  ASSERT_EQ(Flush(nullptr, table, 0), 0);
  EXPECT_EQ(GetClientStats(), &clientStats);
  EXPECT_EQ(GetClientStats()->dbPut.done, puts + 1);

  CloseInode(nullptr, table, false);
  CloseInode(nullptr, messages, false);
  EXPECT_EQ(OpenTableWithFid(&client(), Fid{fid.cid, fid.cinum + 1000, 1}, &err), nullptr);
  EXPECT_NE(err, 0);
}

}  // namespace
}  // namespace vorn::fs
