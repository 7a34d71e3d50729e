// Bulk loads over real sockets: the loader cuts, writes and imports segments, and the stand-in
// reads each segment file with its own reader and adds its rows to the tablet.

#include "table/bulk/bulk_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "standin/fileserver/file_service.h"
#include "standin/table/segment_reader.h"
#include "support/cluster_test.h"
#include "support/log_capture.h"
#include "table/bulk/bulk_load_row.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using testing::Each;
using testing::Le;
using testing::SizeIs;

constexpr uint32_t kFamily = 1;

std::string Key(int i) {
  char key[16];
  std::snprintf(key, sizeof(key), "row%08d", i);
  return key;
}

// The value of row `i`: distinct bytes of the given size.
std::string Value(int i, size_t size) {
  std::string value(size, '\0');
  for (size_t j = 0; j < size; ++j) value[j] = static_cast<char>('a' + (i * 7 + j) % 26);
  return value;
}

class BulkLoaderTest : public test::ClusterTest {
 protected:
  InodeRef Open(const std::string& path) {
    auto opened = client().Attached<TableClient>().opener().OpenTable(path);
    EXPECT_OK(opened);
    return opened.ok() ? *std::move(opened) : InodeRef();
  }

  // Appends one row of family 1; the status of the append.
  static Status Append(BulkLoader& loader, const std::string& key, const std::string& value,
                       int64_t least = INT64_MAX, int64_t most = INT64_MIN) {
    BulkLoadRow row;
    row.key = key.data();
    row.keyLength = key.size();
    row.AddFamily(
        {.id = kFamily, .length = static_cast<uint32_t>(value.size()), .times = {least, most}});
    row.LayOutFamilies(value.data());
    return loader.AppendRow(row);
  }

  // Loads rows 0 to n - 1 of `size` bytes each into the open table; the load's result.
  static Status Load(Inode& table, VorClient& client, int n, size_t size) {
    BulkLoader loader;
    VORN_TRY(loader.Init(client, table, ""));
    for (int i = 0; i < n; ++i) {
      const Status appended = Append(loader, Key(i), Value(i, size), i, i);
      if (!appended.ok()) return appended;
    }
    return loader.FinishBulkLoad();
  }

  // What the tablets hold: each row's blocks, joined.
  std::map<std::string, std::string> Stored(const Fid& table) {
    std::map<std::string, std::string> rows;
    for (const auto& tablet : cluster_.tables().Tablets(table)) {
      for (const auto& [key, row] : tablet.rows) {
        for (const auto& block : row.blocks) rows[key] += block.bytes;
      }
    }
    return rows;
  }

  static std::map<std::string, std::string> Expected(int n, size_t size) {
    std::map<std::string, std::string> rows;
    for (int i = 0; i < n; ++i) rows[Key(i)] = Value(i, size);
    return rows;
  }

  static standin::Match FullImports() { return standin::TableCall(ImportSegmentProc); }
  static standin::Match BucketImports() { return standin::TableCall(ImportBucketProc); }
  static standin::Match Creates() { return standin::FileCall(CreateDanglingWithTimeoutProc); }

  // The file as a segment file that the stand-in reads.
  standin::SegmentLayout Layout(const Fid& file, std::string* bytes) {
    *bytes = cluster_.files().Contents(file.ToString()).value_or("");
    auto layout = standin::ReadSegmentLayout(*bytes);
    EXPECT_OK(layout);
    return layout.ok() ? *layout : standin::SegmentLayout();
  }
};

TEST_F(BulkLoaderTest, AFullLoadCutsSegmentsAtTabletsAndBatchesThem) {
  constexpr int kRows = 100 * 1024;  // 100 MiB of rows of 1 KiB
  const Fid table = cluster_.tables().MakeTable(
      "/t", {.split_keys = {Key(30000), Key(70000)},
             .servers = {cluster_.server(0).id(), cluster_.server(1).id()},
             .bulk_load = true,
             .families = {"f"}});
  InodeRef opened = Open("/t");
  {
    BulkLoader loader;
    ASSERT_OK(loader.Init(client(), *opened, ""));
    EXPECT_EQ(loader.parameters().numThreads, 2u);
    EXPECT_EQ(loader.parameters().pendListSize, 32u);
    EXPECT_FALSE(loader.incremental());
    for (int i = 0; i < kRows; ++i) ASSERT_OK(Append(loader, Key(i), Value(i, 1024), i, i));
    ASSERT_OK(loader.FinishBulkLoad());
  }
  EXPECT_EQ(Stored(table), Expected(kRows, 1024));

  const auto tablets = cluster_.tables().Tablets(table);
  int first_segments = 0;
  size_t segments = 0;
  for (const auto& request : log().Messages<ImportSegmentRequest>(FullImports())) {
    EXPECT_THAT(request.segments(), SizeIs(Le(16)));
    const auto tablet = std::ranges::find_if(
        tablets, [&](const auto& t) { return t.fid == Fid::From(request.tablet()); });
    ASSERT_NE(tablet, tablets.end());
    for (const ImportSegment& segment : request.segments()) {
      ++segments;
      first_segments += segment.firstsegment() ? 1 : 0;
      EXPECT_TRUE(tablet->Holds(segment.startkey()) && tablet->Holds(segment.endkey()));
      const int first = std::stoi(segment.startkey().substr(3));
      const int last = std::stoi(segment.endkey().substr(3));
      EXPECT_LE(uint64_t(last - first), (2u << 20) / 1024 + 1) << "2 MiB and one row at most";
    }
  }
  EXPECT_EQ(first_segments, 1);
  EXPECT_EQ(log().Count(Creates()), segments);
  EXPECT_GE(segments, 50u);
}

TEST_F(BulkLoaderTest, AnIncrementalLoadCutsAtPartitionsAndSendsEachAlone) {
  const Fid table =
      cluster_.tables().MakeTable("/t", {.split_keys = {Key(3000)}, .families = {"f"}});
  const auto tablets = cluster_.tables().Tablets(table);
  cluster_.tables().SetPartitions(tablets[0].fid, {Key(2000), ""});
  cluster_.tables().SetPartitions(tablets[1].fid, {""});
  InodeRef opened = Open("/t");
  ASSERT_OK(Load(*opened, client(), 4000, 100));
  EXPECT_EQ(Stored(table), Expected(4000, 100));
  EXPECT_EQ(log().Count(FullImports()), 0u);

  const auto imports = log().Messages<ImportBucketRequest>(BucketImports());
  ASSERT_THAT(imports, SizeIs(3));
  EXPECT_EQ(imports[0].startkey(), Key(0));
  EXPECT_EQ(imports[0].endkey(), Key(1999));
  EXPECT_EQ(imports[1].startkey(), Key(2000));
  EXPECT_EQ(imports[1].endkey(), Key(2999));
  EXPECT_EQ(imports[2].endkey(), Key(3999));

  std::string bytes;
  const standin::SegmentLayout layout = Layout(Fid::From(imports[0].bucketfid()), &bytes);
  EXPECT_EQ(layout.bloom.size(), 1750u);
  EXPECT_EQ(standin::SegmentBloomProbes(layout), 4);
  EXPECT_EQ(layout.entry.fid().cid(), 0xFFFFFFFFu);
  for (int i = 0; i < 2000; ++i) EXPECT_TRUE(standin::SegmentMayContain(layout, Key(i)));
}

TEST_F(BulkLoaderTest, FamiliesWithoutTimestampsGetNoTimeRange) {
  cluster_.tables().MakeTable("/t", {.bulk_load = true, .families = {"f"}});
  InodeRef opened = Open("/t");
  BulkLoader loader;
  ASSERT_OK(loader.Init(client(), *opened, ""));
  ASSERT_OK(Append(loader, "a", "x", 9, 9));
  ASSERT_OK(Append(loader, "b", "y", 5, 5));
  ASSERT_OK(Append(loader, "c", "z"));  // cells of the latest time
  ASSERT_OK(loader.FinishBulkLoad());
  const auto timed = log().Last(FullImports()).As<ImportSegmentRequest>();
  ASSERT_THAT(timed.segments(0).smentry().familyentries(), SizeIs(1));
  const auto& family = timed.segments(0).smentry().familyentries(0);
  ASSERT_TRUE(family.has_timerange());
  EXPECT_EQ(family.timerange().mints(), 5);
  EXPECT_EQ(family.timerange().maxts(), 9);

  cluster_.tables().MakeTable("/u", {.bulk_load = true, .families = {"f"}});
  InodeRef untimed = Open("/u");
  BulkLoader latest;
  ASSERT_OK(latest.Init(client(), *untimed, ""));
  ASSERT_OK(Append(latest, "a", "x"));
  ASSERT_OK(latest.FinishBulkLoad());
  EXPECT_FALSE(log()
                   .Last(FullImports())
                   .As<ImportSegmentRequest>()
                   .segments(0)
                   .smentry()
                   .familyentries(0)
                   .has_timerange());
}

TEST_F(BulkLoaderTest, ATabletSplitDuringTheLoadCutsTheSegmentThatCrossesIt) {
  constexpr int kRows = 4000;  // two segments of one tablet
  const Fid table = cluster_.tables().MakeTable("/t", {.bulk_load = true, .families = {"f"}});
  const Fid tablet = cluster_.tables().Tablets(table)[0].fid;
  faults().Add(FullImports(),
               Fault().Before([&] { ASSERT_OK(cluster_.tables().SplitAt(tablet, Key(3000))); }), 1);
  InodeRef opened = Open("/t");
  ASSERT_OK(Load(*opened, client(), kRows, 1024));
  EXPECT_EQ(Stored(table), Expected(kRows, 1024));
  const auto tablets = cluster_.tables().Tablets(table);
  ASSERT_THAT(tablets, SizeIs(2));
  std::set<Fid> targets;
  for (const auto& request : log().Messages<ImportSegmentRequest>(FullImports())) {
    targets.insert(Fid::From(request.tablet()));
  }
  EXPECT_TRUE(targets.contains(tablets[1].fid)) << "the upper half went to the new tablet";
  EXPECT_EQ(log().Count(Creates()), 4u) << "two segments, then the halves of the second";
}

TEST_F(BulkLoaderTest, ASplitKeyAtTheFirstRowLeavesOneSegmentWithTheFirstFlag) {
  const Fid table = cluster_.tables().MakeTable("/t", {.bulk_load = true, .families = {"f"}});
  ImportSegmentResponse moved;
  moved.set_status(0);
  ImportSegmentStatus& status = *moved.add_statuses();
  status.set_status(ENOLCK);
  status.set_splitkey(Key(0));
  faults().Add(FullImports(), Fault().AnswerWith(moved), 1);
  InodeRef opened = Open("/t");
  ASSERT_OK(Load(*opened, client(), 10, 10));
  EXPECT_EQ(Stored(table), Expected(10, 10));
  const auto last = log().Last(FullImports()).As<ImportSegmentRequest>();
  ASSERT_THAT(last.segments(), SizeIs(1));
  EXPECT_TRUE(last.segments(0).firstsegment());
  EXPECT_EQ(last.segments(0).startkey(), Key(0));
}

TEST_F(BulkLoaderTest, ABusyTabletIsWaitedForThenGivenAFreshFile) {
  clock_.SkipSleeps();
  const Fid table = cluster_.tables().MakeTable("/t", {.bulk_load = true, .families = {"f"}});
  ImportSegmentResponse busy;
  busy.set_status(0);
  busy.add_statuses()->set_status(EBUSY);
  faults().Add(FullImports(), Fault().AnswerWith(busy), 7);
  InodeRef opened = Open("/t");
  ASSERT_OK(Load(*opened, client(), 10, 10));
  EXPECT_EQ(std::ranges::count(clock_.SleepsMs(), 20000), 6);
  EXPECT_EQ(log().Count(Creates()), 2u);
  EXPECT_EQ(log().Count(FullImports()), 8u);
  EXPECT_EQ(Stored(table), Expected(10, 10));
}

TEST_F(BulkLoaderTest, AnErrorOfAnotherWorkerEndsAPause) {
  cluster_.tables().MakeTable("/t", {.split_keys = {Key(5)}, .bulk_load = true, .families = {"f"}});
  ImportSegmentResponse busy;
  busy.set_status(0);
  busy.add_statuses()->set_status(EBUSY);
  ImportSegmentResponse failed;
  failed.set_status(0);
  failed.add_statuses()->set_status(EIO);
  faults().Add(FullImports(), Fault().AnswerWith(busy), 1);
  faults().Add(FullImports(), Fault().AnswerWith(failed), 1);
  InodeRef opened = Open("/t");
  BulkLoader loader;
  ASSERT_OK(loader.Init(client(), *opened, ""));
  for (int i = 0; i < 10; ++i) ASSERT_OK(Append(loader, Key(i), "v"));
  ASSERT_TRUE(clock_.WaitForSleeps(1)) << "the first segment waits for its busy tablet";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(loader.FinishBulkLoad(), EIO);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST_F(BulkLoaderTest, AFailureEndsTheLoadAndLaterRowsAreDropped) {
  struct Case {
    const char* what;
    std::function<void(standin::FaultScript&)> arrange;
    int error;
  };
  ImportSegmentResponse refused;
  refused.set_status(EOPNOTSUPP);
  ImportSegmentResponse short_reply;
  short_reply.set_status(0);
  const Case cases[] = {
      {"a failed create", [](standin::FaultScript& f) { f.Add(Creates(), Fault().Answer(EIO), 1); },
       EIO},
      {"a refused import",
       [&](standin::FaultScript& f) { f.Add(FullImports(), Fault().AnswerWith(refused), 1); },
       EOPNOTSUPP},
      {"a reply without a status for the segment",
       [&](standin::FaultScript& f) { f.Add(FullImports(), Fault().AnswerWith(short_reply), 1); },
       EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = std::string("/") + std::to_string(&c - cases);
    const Fid table = cluster_.tables().MakeTable(path, {.bulk_load = true, .families = {"f"}});
    c.arrange(faults());
    test::LogCapture trace(Module::Client, TraceLevel::kError);
    InodeRef opened = Open(path);
    BulkLoader loader;
    ASSERT_OK(loader.Init(client(), *opened, ""));
    ASSERT_OK(Append(loader, "a", "v"));
    EXPECT_EQ(loader.FinishBulkLoad(), c.error);
    EXPECT_EQ(loader.GetSavedError(), c.error);
    EXPECT_THAT(Stored(table), SizeIs(0));
    if (c.error == EOPNOTSUPP) {
      EXPECT_TRUE(trace.Contains("Retry the operation after putting the table in bulkload mode"));
    }
  }
}

TEST_F(BulkLoaderTest, BadRowsAreRefusedAndNothingOfThemIsWritten) {
  struct Case {
    const char* what;
    std::function<void(BulkLoadRow&)> spoil;
  };
  const Case cases[] = {
      {"a key not above the last", [](BulkLoadRow& row) { row.key = "a", row.keyLength = 1; }},
      {"65 families",
       [](BulkLoadRow& row) {
         for (int i = 1; i < 65; ++i) row.AddFamily({.id = int32_t(kFamily), .length = 0});
       }},
      {"an unknown family", [](BulkLoadRow& row) { row.families[0].familyId = 9; }},
      {"a family twice",
       [](BulkLoadRow& row) {
         row.AddFamily({.id = int32_t(kFamily), .length = 1});
         row.LayOutFamilies("vw");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = std::string("/") + std::to_string(&c - cases);
    const Fid table = cluster_.tables().MakeTable(path, {.bulk_load = true, .families = {"f"}});
    InodeRef opened = Open(path);
    BulkLoader loader;
    ASSERT_OK(loader.Init(client(), *opened, ""));
    ASSERT_OK(Append(loader, "a", "v"));
    BulkLoadRow row;
    row.key = "b";
    row.keyLength = 1;
    row.AddFamily({.id = int32_t(kFamily), .length = 1});
    row.LayOutFamilies("w");
    c.spoil(row);
    EXPECT_EQ(loader.AppendRow(row), EINVAL);
    EXPECT_OK(Append(loader, "c", "x")) << "dropped once the load has failed";
    EXPECT_EQ(loader.FinishBulkLoad(), EINVAL);
    EXPECT_THAT(Stored(table), SizeIs(0));
  }
}

TEST_F(BulkLoaderTest, AnEntryTooLongFailsTheLoadBeforeAnyImport) {
  const Fid table = cluster_.tables().MakeTable("/t", {.bulk_load = true, .families = {"f"}});
  InodeRef opened = Open("/t");
  BulkLoader loader;
  const std::string uuid(2100, 'u');
  ASSERT_OK(loader.Init(client(), *opened, uuid));
  ASSERT_OK(Append(loader, "a", "v"));
  EXPECT_EQ(loader.FinishBulkLoad(), E2BIG);
  EXPECT_EQ(log().Count(FullImports()), 0u);
  EXPECT_THAT(Stored(table), SizeIs(0));
}

TEST_F(BulkLoaderTest, ALoadOfNoRowsMakesNoFileAndRowsWithoutValuesArePassedOver) {
  cluster_.tables().MakeTable("/t", {.bulk_load = true, .families = {"f"}});
  InodeRef opened = Open("/t");
  BulkLoader loader;
  ASSERT_OK(loader.Init(client(), *opened, ""));
  EXPECT_EQ(loader.Init(client(), *opened, ""), EINVAL);
  BulkLoadRow empty;
  empty.key = "a";
  empty.keyLength = 1;
  ASSERT_OK(loader.AppendRow(empty));
  ASSERT_OK(Append(loader, "b", ""));
  ASSERT_OK(loader.FinishBulkLoad());
  EXPECT_EQ(log().Count(Creates()), 0u);
  EXPECT_EQ(log().Count(FullImports()), 0u);
}

TEST(BulkLoadParameters, TheBudgetSetsWorkersAndTheBound) {
  struct Case {
    uint64_t budget_mib;
    bool incremental;
    BulkLoadParameters want;
  };
  const Case cases[] = {
      {128, false, {0x200000, 32, 16, 2}}, {128, true, {0x2000000, 2, 1, 1}},
      {32, false, {0x200000, 8, 16, 1}},   {4096, false, {0x200000, 1024, 16, 32}},
      {1, false, {0x200000, 1, 16, 1}},    {1, true, {0x2000000, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    const BulkLoadParameters got = BulkLoadParametersFor(c.budget_mib << 20, c.incremental);
    EXPECT_EQ(got.spillSize, c.want.spillSize) << c.budget_mib;
    EXPECT_EQ(got.pendListSize, c.want.pendListSize) << c.budget_mib;
    EXPECT_EQ(got.spillsPerRpc, c.want.spillsPerRpc) << c.budget_mib;
    EXPECT_EQ(got.numThreads, c.want.numThreads) << c.budget_mib;
  }
}

}  // namespace
}  // namespace vorn::fs
