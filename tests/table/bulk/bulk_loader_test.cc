// Bulk loads over real sockets: the loader cuts, writes and imports segments, and the stand-in
// reads each segment file with its own reader and adds its rows to the tablet.

#include "table/bulk/bulk_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "base/arena.h"
#include "base/xor_crc32.h"
#include "file/inode/inode_tab.h"
#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "rowfmt/rowcol_encoder.h"
#include "standin/fileserver/file_service.h"
#include "standin/table/segment_reader.h"
#include "support/cluster_test.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "table/bulk/bulk_load_row.h"
#include "table/core/family_admin.h"
#include "table/core/row_requests.h"
#include "table/core/table.h"
#include "table/core/table_attrs.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/put/row_encoding.h"
#include "table/put/test_row.h"
#include "table/segment/spill.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using testing::Each;
using testing::Le;
using testing::SizeIs;

constexpr uint32_t kFamily = 1;

// Zero padding to eight digits makes the byte order of keys the same as the order of their
// numbers, which the loader needs, as it refuses a key that is not above the last. Key(42) is
// "row00000042", 11 bytes; tests turn a key back into its number by parsing what follows the first
// three.
std::string Key(int i) {
  char key[16];
  std::snprintf(key, sizeof(key), "row%08d", i);
  return key;
}

// The value of row `i`: distinct bytes of the given size.
std::string Value(int i, size_t size) {
  std::string value(size, '\0');
  // Each row starts seven letters after the row before it, so Value(0, 3) is "abc" and Value(1, 3)
  // is "hij". A value that lands at a neighbouring key therefore shows; rows 26 apart have the
  // same bytes.
  for (size_t j = 0; j < size; ++j) value[j] = static_cast<char>('a' + (i * 7 + j) % 26);
  return value;
}

class BulkLoaderTest : public test::ClusterTest {
 protected:
  // A failed open is recorded as a test failure and gives back an empty reference, since a
  // function that returns a value cannot use the ASSERT macros.
  InodeRef Open(const std::string& path) {
    auto opened = client().Attached<TableClient>().opener().OpenTable(path);
    EXPECT_OK(opened);
    return opened.ok() ? *std::move(opened) : InodeRef();
  }

  // Appends one row of family 1; the status of the append.
  static Status Append(BulkLoader& loader, const std::string& key, const std::string& value,
                       int64_t least = INT64_MAX, int64_t most = INT64_MIN) {
    // The row only points at the bytes of `key` and `value`. Callers pass temporaries, so these
    // pointers are good no longer than the call. The default times, INT64_MAX to INT64_MIN, form
    // an empty range: taken into a minimum and a maximum, it changes neither.
    BulkLoadRow row;
    row.key = key.data();
    row.keyLength = key.size();
    row.AddFamily(
        {.id = kFamily, .length = static_cast<uint32_t>(value.size()), .times = {least, most}});
    // The families go in first with their lengths alone; this call then gives them their bytes out
    // of one buffer, one family after the other. A family added later needs the layout done again.
    row.LayOutFamilies(value.data());
    return loader.AppendRow(row);
  }

  // Appends one row of one cell of family 1 at `time`, encoded as the put path encodes rows.
  static Status AppendEncoded(BulkLoader& loader, const std::string& key, const std::string& value,
                              int64_t time) {
    test::TestRow put(key, {{int32_t(kFamily), {{"q", value, time}}}});
    std::string cells;
    uint64_t written = 0;
    // The callback collects the encoded pieces and keeps `written` equal to the number of bytes in
    // `cells`, which the call below reads through its pointer.
    RowColEncoder enc([&](std::string_view piece) {
      cells.append(piece);
      written += piece.size();
    });
    BulkLoadRow row;
    row.key = key.data();
    row.keyLength = key.size();
    VORN_TRY(ParseRowNoReleaseRef(&put, nullptr, &row, &enc, 0, &written, false));
    // Must come after the whole row is encoded: `cells` may move its storage while it grows, and a
    // pointer taken earlier would dangle.
    row.LayOutFamilies(cells.data());
    return loader.AppendRow(row);
  }

  // Every row that scans of the table's tablets return: its family blocks, joined.
  std::map<std::string, std::string> Scanned(Inode& opened, const Fid& table) {
    std::map<std::string, std::string> rows;
    RowRequests& requests = client().Attached<TableClient>().rows();
    for (const auto& tablet : cluster_.tables().Tablets(table)) {
      std::string start = tablet.start;
      for (;;) {
        ScanRequest request;
        request.set_startkey(start);
        request.set_endkey(tablet.end);
        // Asks for 8 MiB at a time. A tablet of 40000 rows of about 1 KiB holds some 40 MiB and so
        // takes several rounds of this loop.
        request.set_prefetchbytes(8 << 20);
        request.set_maxrows(100000);
        ScanResponse reply;
        ScanBuffer buffer;
        const Status scanned = requests.DBScanRPC(opened.Attached<Table>(), tablet.fid, request,
                                                  &reply, nullptr, buffer);
        EXPECT_OK(scanned);
        // Gives back what was gathered so far; going round again after an error might not end.
        if (!scanned.ok()) return rows;
        std::string_view bytes(buffer.bytes.get(), buffer.length);
        for (const ScanRow& row : reply.rows()) {
          // The reply describes the rows, and the buffer holds their bytes in the same order: a
          // row's key, then its family blocks. Each piece is cut off the front once copied, so the
          // lengths must be taken in exactly this order. The map entry is made even for a row
          // without families.
          std::string& joined = rows[std::string(bytes.substr(0, row.keylen()))];
          bytes.remove_prefix(row.keylen());
          for (const FamilyValueIndex& family : row.families()) {
            joined.append(bytes.substr(0, family.cflen()));
            bytes.remove_prefix(family.cflen());
          }
        }
        // Without a next key the tablet is done; otherwise the next request starts at that key.
        if (!reply.has_nextkey()) break;
        start = reply.nextkey();
      }
    }
    return rows;
  }

  // Loads rows 0 to n - 1 of `size` bytes each into the open table; the load's result.
  static Status Load(Inode& table, VorClient& client, int n, size_t size) {
    BulkLoader loader;
    VORN_TRY(loader.Init(client, table, ""));
    for (int i = 0; i < n; ++i) {
      // Both ends of the time range are the row's number, so row 7 carries the range 7 to 7.
      const Status appended = Append(loader, Key(i), Value(i, size), i, i);
      if (!appended.ok()) return appended;
    }
    return loader.FinishBulkLoad();
  }

  // What the tablets hold: each row's blocks, joined.
  std::map<std::string, std::string> Stored(const Fid& table) {
    std::map<std::string, std::string> rows;
    for (const auto& tablet : cluster_.tables().Tablets(table)) {
      for (auto row = tablet.rows.From({}); row.Valid(); row.Next()) {
        for (const auto& block : row.row().blocks) rows[row.key()] += block.bytes;
      }
    }
    return rows;
  }

  // The counterpart of Load: the same n and size give the rows that a complete load leaves behind.
  static std::map<std::string, std::string> Expected(int n, size_t size) {
    std::map<std::string, std::string> rows;
    for (int i = 0; i < n; ++i) rows[Key(i)] = Value(i, size);
    return rows;
  }

  // The files written to that the client still holds.
  size_t HeldWrittenFiles() {
    // A file gets many writes, hence the set. The ids come from the log of the whole test, so
    // files of earlier cases are looked up as well; a file that was created but not written to is
    // not seen.
    std::set<Fid> held;
    for (const auto& write : log().Messages<WriteFileRequest>(Writes())) {
      const Fid file = Fid::From(write.fid());
      if (client().Attached<InodeTab>().Find(file)) held.insert(file);
    }
    return held.size();
  }

  // Full loads import by one procedure and incremental loads by another, so the count of the wrong
  // kind shows that a load took the wrong path. Creates stands for segment files: one request for
  // each file made.
  static standin::Match FullImports() { return standin::TableCall(ImportSegmentProc); }
  static standin::Match Lookups() { return standin::TableCall(TabletLookupProc); }
  static standin::Match Writes() { return standin::FileCall(FileWriteMCProc); }
  static standin::Match BucketImports() { return standin::TableCall(ImportBucketProc); }
  static standin::Match Creates() { return standin::FileCall(CreateDanglingWithTimeoutProc); }

  // A table in bulk-load mode of a plain family "f" and an LZ4-compressed one "c", opened, and the
  // ids of the two.
  InodeRef OpenWithCompressedFamily(Fid* table, std::vector<uint32_t>* ids) {
    *table = cluster_.tables().MakeTable("/t", {.bulk_load = true, .families = {"f"}});
    ColumnFamilyAttr compressed;
    compressed.mutable_schfamily()->set_compression(FCT_LZ4);
    EXPECT_OK(
        client().Attached<TableClient>().families().CreateColumnFamily(*table, "c", compressed));
    InodeRef opened = Open("/t");
    // Callers take ids[0] as the plain family and ids[1] as the compressed one. If the open
    // failed, `ids` stays empty and their check for two ids stops the test.
    if (opened) opened->Attached<Table>().GetSchemaFamilyIds(ids);
    return opened;
  }

  // The file as a segment file that the stand-in reads.
  standin::SegmentLayout Layout(const Fid& file, std::string* bytes) {
    *bytes = cluster_.files().Contents(file.ToString()).value_or("");
    // The bytes go back to the caller along with the layout, because the layout's offsets and
    // lengths refer to them.
    auto layout = standin::ReadSegmentLayout(*bytes);
    EXPECT_OK(layout);
    return layout.ok() ? *layout : standin::SegmentLayout();
  }
};

// The two split keys make three tablets, of 30000, 40000 and 32400 rows, so segments are cut both
// by size and at tablet bounds. The rows go through the same encoder as puts, which lets the scans
// be checked cell for cell.
TEST_F(BulkLoaderTest, AFullLoadCutsSegmentsAtTabletsAndBatchesThem) {
  constexpr int kRows = 100 * 1024;  // 100 MiB of rows of 1 KiB
  const Fid table = cluster_.tables().MakeTable(
      "/t", {.split_keys = {Key(30000), Key(70000)},
             .servers = {cluster_.server(0).id(), cluster_.server(1).id()},
             .bulk_load = true,
             .families = {"f"}});
  InodeRef opened = Open("/t");
  {
    // The block ends the loader's life before the table's mode is changed and the table is
    // scanned.
    BulkLoader loader;
    ASSERT_OK(loader.Init(client(), *opened, ""));
    // Nothing here sets a budget. Two workers and 32 waiting segments are the figures that the
    // parameter test at the end expects for 128 MiB.
    EXPECT_EQ(loader.parameters().numThreads, 2u);
    EXPECT_EQ(loader.parameters().pendListSize, 32u);
    EXPECT_FALSE(loader.incremental());
    for (int i = 0; i < kRows; ++i) ASSERT_OK(AppendEncoded(loader, Key(i), Value(i, 1000), i));
    ASSERT_OK(loader.FinishBulkLoad());
  }
  // Once the table leaves bulk-load mode, scans read every row as its cells were encoded.
  TableAttr attr;
  attr.set_bulkload(false);
  uint64_t version = 0;
  ASSERT_OK(
      client().Attached<TableClient>().attrs().ModifyTableAttr(table, {.attr = &attr}, &version));
  const std::map<std::string, std::string> scanned = Scanned(*opened, table);
  ASSERT_EQ(scanned.size(), size_t{kRows});
  // A sample of rows is compared first, because its failures print one readable row each.
  for (int i = 0; i < kRows; i += 997) {
    EXPECT_EQ(scanned.at(Key(i)),
              test::EncodedCells({int32_t(kFamily), {{"q", Value(i, 1000), i}}}))
        << i;
  }
  std::map<std::string, std::string> expected;
  for (int i = 0; i < kRows; ++i) {
    expected[Key(i)] = test::EncodedCells({int32_t(kFamily), {{"q", Value(i, 1000), i}}});
  }
  // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing 100 MiB of rows
  // twice.
  EXPECT_TRUE(scanned == expected) << "every row, byte for byte, and nothing else";

  const auto tablets = cluster_.tables().Tablets(table);
  int first_segments = 0;
  size_t segments = 0;
  for (const auto& request : log().Messages<ImportSegmentRequest>(FullImports())) {
    EXPECT_THAT(request.segments(), SizeIs(Le(16)));
    // No tablet splits or moves in this test, so every import must name one of the tablets listed
    // after the load.
    const auto tablet = std::ranges::find_if(
        tablets, [&](const auto& t) { return t.fid == Fid::From(request.tablet()); });
    ASSERT_NE(tablet, tablets.end());
    for (const ImportSegment& segment : request.segments()) {
      ++segments;
      first_segments += segment.firstsegment() ? 1 : 0;
      EXPECT_TRUE(tablet->Holds(segment.startkey()) && tablet->Holds(segment.endkey()));
      const int first = std::stoi(segment.startkey().substr(3));
      const int last = std::stoi(segment.endkey().substr(3));
      // A row takes at least 1011 bytes, 11 of key and 1000 of value, and 2097152 / 1011 is 2074.
      // The end key is the last row itself, so a difference of 2074 means 2075 rows: those that
      // fit and the one that crosses the limit.
      EXPECT_LE(uint64_t(last - first), (2u << 20) / 1011) << "2 MiB and one row at most";
    }
  }
  // One segment of the whole load carries the flag, not one for each tablet.
  EXPECT_EQ(first_segments, 1);
  // No import is retried here, so files and imported segments match one to one; a retry that
  // rewrites a segment would make more files.
  EXPECT_EQ(log().Count(Creates()), segments);
  // 102400 rows at no more than 2075 a segment need at least 50 segments.
  EXPECT_GE(segments, 50u);
}

// A segment is cut by all that it holds, so that the budget bounds the loader's memory: with rows
// of a byte, their records, keys and key entries and the key index made of them outweigh the
// values many times over.
TEST_F(BulkLoaderTest, SegmentsOfSmallRowsAreCutByAllTheyHold) {
  // The values come to 60000 bytes in all, far below 2 MiB. Counted by values alone the rows would
  // fit one segment, so the two or more expected below show that keys and records count as well.
  constexpr int kRows = 60000;
  const Fid table = cluster_.tables().MakeTable("/t", {.bulk_load = true, .families = {"f"}});
  InodeRef opened = Open("/t");
  ASSERT_OK(Load(*opened, client(), kRows, 1));
  EXPECT_EQ(Stored(table).size(), size_t{kRows});
  size_t segments = 0;
  for (const auto& request : log().Messages<ImportSegmentRequest>(FullImports())) {
    for (const ImportSegment& segment : request.segments()) {
      ++segments;
      // The end key belongs to the segment, hence the 1: a segment from row 0 to row 9 holds ten
      // rows.
      const uint64_t rows =
          std::stoi(segment.endkey().substr(3)) - std::stoi(segment.startkey().substr(3)) + 1;
      // Less than it holds: each row's record and key in memory, and the key index.
      const uint64_t held =
          rows * (sizeof(SpillRow) + Key(0).size() + 1) + segment.smentry().keyindexlength();
      EXPECT_LE(held, (2u << 20) + 256) << "2 MiB and one row at most";
    }
  }
  EXPECT_GE(segments, 2u);
}

// What the loader wrote, as the stand-in's own reader finds it: the header, the key index behind
// it with a restart at every fifth entry, the stored entry behind the index, the family data from
// 512 KiB on and a compressed family on a 64 KiB boundary, small values inline.
TEST_F(BulkLoaderTest, TheStandInsReaderFindsTheLayoutInTheFile) {
  Fid table;
  std::vector<uint32_t> ids;
  InodeRef opened = OpenWithCompressedFamily(&table, &ids);
  ASSERT_THAT(ids, SizeIs(2));
  // The lengths sit on either side of the inline limit: 32 bytes stay in the key index, 33 go to
  // the family's data region.
  const std::string small(32, 's'), large(33, 'l'), plain(100, 'p'), packed(100, 'c');
  struct Row {
    std::string key;
    std::vector<std::pair<uint32_t, const std::string*>> values;
  };
  std::vector<Row> rows = {{"a", {{ids[0], &small}}},
                           {"b", {{ids[0], &large}}},
                           {"c", {{ids[0], &plain}, {ids[1], &packed}}}};
  // "d" and a row key sort above "c", so the rows stay in rising order. With the three above they
  // make 23 entries in the key index.
  for (int i = 0; i < 20; ++i) rows.push_back({"d" + Key(i), {{ids[0], &small}}});
  BulkLoader loader;
  ASSERT_OK(loader.Init(client(), *opened, ""));
  for (const Row& r : rows) {
    BulkLoadRow row;
    row.key = r.key.data();
    row.keyLength = r.key.size();
    for (const auto& [id, value] : r.values) {
      // The values lie in separate strings, so each family gets its own data pointer here and
      // LayOutFamilies, which takes a single buffer, is not used.
      row.families[row.familyCount++] = {
          .familyId = id, .data = value->data(), .length = value->size()};
    }
    ASSERT_OK(loader.AppendRow(row));
  }
  ASSERT_OK(loader.FinishBulkLoad());

  const auto import = log().Last(FullImports()).As<ImportSegmentRequest>();
  ASSERT_THAT(import.segments(), SizeIs(1));
  std::string bytes;
  const standin::SegmentLayout layout =
      Layout(Fid::From(import.segments(0).smentry().fid()), &bytes);
  EXPECT_EQ(bytes.substr(0, 4), "SPIL");
  // The header is three words of four bytes, so the key index starts at byte 12.
  EXPECT_EQ(layout.indexBlockOffset, 12u);
  // The entry's length sits in bits 8 to 23 of the third word: a word of 0x0001F400 would give
  // 0x01F4, which is 500. The same length must also stand in the import request.
  EXPECT_EQ(layout.entryLength, (layout.thirdWord >> 8) & 0xFFFF);
  EXPECT_EQ(import.segments(0).smentry().smelength(), layout.entryLength);
  SpillMapEntry stored;
  // The entry follows the key index directly, so it starts at 12 plus the index's length.
  ASSERT_TRUE(stored.ParseFromString(bytes.substr(12 + layout.keyIndexLength, layout.entryLength)));
  EXPECT_EQ(stored.keyindexlength(), layout.keyIndexLength);
  ASSERT_THAT(stored.familyentries(), SizeIs(2));
  // 0x80000 is 512 KiB, where family data begins however short the index and the entry are.
  EXPECT_EQ(stored.familyentries(0).dataoffset(), 0x80000u);
  // The 21 values of 32 bytes are inline and take no room in this region.
  EXPECT_EQ(stored.familyentries(0).datalength(), 133u) << "the 33 and the 100 bytes";
  // The first family ends at 0x80000 + 133 = 0x80085; rounded up to a multiple of 0x10000 that is
  // 0x90000.
  EXPECT_EQ(stored.familyentries(1).dataoffset(), 0x90000u) << "the next 64 KiB boundary";

  auto block = standin::ReadSegmentBlock(bytes, layout, 0);
  ASSERT_OK(block);
  ASSERT_THAT(block->rows, SizeIs(rows.size()));
  // Restarts fall on entries 0, 5, 10, 15 and 20.
  EXPECT_THAT(block->restarts, SizeIs(5)) << "23 entries, a restart at every fifth";
  EXPECT_TRUE(block->rows[0].values.at(0).isInline) << "32 bytes";
  EXPECT_FALSE(block->rows[1].values.at(0).isInline) << "33 bytes";
  EXPECT_EQ(block->rows[1].keyEntry.size(), 16u);
  EXPECT_EQ(block->rows[2].values.at(1).bytes, packed);
  // The row's two families are joined in the order of their ids, the compressed one already
  // unpacked.
  EXPECT_EQ(Stored(table).at("c"), plain + packed);
}

// The writes of a compressed family's region carry compressed blocks, which read back whole.
TEST_F(BulkLoaderTest, ACompressedFamilyTravelsInCompressedBlocks) {
  Fid table;
  std::vector<uint32_t> ids;
  InodeRef opened = OpenWithCompressedFamily(&table, &ids);
  ASSERT_THAT(ids, SizeIs(2));
  // One repeated byte compresses very well. Four rows of 24 KiB give the family 96 KiB before
  // compression.
  const std::string packed(3 * 8192, 'c');
  BulkLoader loader;
  ASSERT_OK(loader.Init(client(), *opened, ""));
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 4; ++i) {
    const std::string key = Key(i);
    BulkLoadRow row;
    row.key = key.data();
    row.keyLength = key.size();
    row.families[row.familyCount++] = {
        .familyId = ids[1], .data = packed.data(), .length = packed.size()};
    ASSERT_OK(loader.AppendRow(row));
    expected[key] = packed;
  }
  ASSERT_OK(loader.FinishBulkLoad());

  size_t compressedBlocks = 0;
  for (const auto& write : log().Messages<WriteFileRequest>(Writes())) {
    for (const auto& block : write.blockinfo()) compressedBlocks += block.compressed() ? 1 : 0;
  }
  EXPECT_GE(compressedBlocks, 10u) << "the 96 KiB of the family in whole blocks";
  // Compares the values whole, so a block that was marked compressed but unpacked wrongly would
  // show here.
  EXPECT_EQ(Stored(table), expected);
}

TEST_F(BulkLoaderTest, AnIncrementalLoadCutsAtPartitionsAndSendsEachAlone) {
  const Fid table =
      cluster_.tables().MakeTable("/t", {.split_keys = {Key(3000)}, .families = {"f"}});
  const auto tablets = cluster_.tables().Tablets(table);
  // Key(2000) bounds the tablet's first partition and belongs to the second. Together with the
  // split at row 3000 this gives three partitions: rows 0 to 1999, 2000 to 2999 and 3000 to 3999.
  cluster_.tables().SetPartitions(tablets[0].fid, {Key(2000), ""});
  cluster_.tables().SetPartitions(tablets[1].fid, {""});
  InodeRef opened = Open("/t");
  // 4000 rows of 111 bytes are under half a MiB, far from the 32 MiB limit of an incremental
  // segment, so only the bounds can cut.
  ASSERT_OK(Load(*opened, client(), 4000, 100));
  EXPECT_EQ(Stored(table), Expected(4000, 100));
  EXPECT_EQ(log().Count(FullImports()), 0u);

  const auto imports = log().Messages<ImportBucketRequest>(BucketImports());
  // The checks by index below lean on the order of sending, which holds because an incremental
  // load under this budget has one worker.
  ASSERT_THAT(imports, SizeIs(3));
  EXPECT_EQ(imports[0].startkey(), Key(0));
  EXPECT_EQ(imports[0].endkey(), Key(1999));
  EXPECT_EQ(imports[1].startkey(), Key(2000));
  EXPECT_EQ(imports[1].endkey(), Key(2999));
  EXPECT_EQ(imports[2].endkey(), Key(3999));

  std::string bytes;
  const standin::SegmentLayout layout = Layout(Fid::From(imports[0].bucketfid()), &bytes);
  // 1750 bytes are 14000 bits, which is 7 bits for each of the 2000 rows of the first segment.
  EXPECT_EQ(layout.bloom.size(), 1750u);
  EXPECT_EQ(standin::SegmentBloomProbes(layout), 4);
  EXPECT_EQ(layout.entry.fid().cid(), 0xFFFFFFFFu);
  // A Bloom filter may claim a key it does not hold but must not deny one it does, so each loaded
  // key has to pass. Keys outside the segment would prove nothing.
  for (int i = 0; i < 2000; ++i) EXPECT_TRUE(standin::SegmentMayContain(layout, Key(i)));
}

// What a table reads as after two incremental loads, then puts, deletes and a split and merge of a
// tablet, against a table that got the same rows put one by one: an import keeps its segment as a
// sorted run, which reads merge with the rows put later in the order of their puts.
class ImportedRunsTest : public BulkLoaderTest {
 protected:
  // A table of two tablets of one partition each, open.
  InodeRef MakeTable(const std::string& path) {
    // Made without bulk_load, so loads into it are incremental and their segments stay behind as
    // runs. The same call makes the table that receives plain puts, so the two differ only in how
    // rows arrive.
    const Fid table =
        cluster_.tables().MakeTable(path, {.split_keys = {Key(300)}, .families = {"f"}});
    for (const auto& tablet : cluster_.tables().Tablets(table)) {
      cluster_.tables().SetPartitions(tablet.fid, {""});
    }
    return Open(path);
  }

  // Each key's cell "q", as one load or one put of rows.
  struct Rows {
    // An import needs these in rising order. The time defaults to 1 for nearly every set of rows,
    // so between cells of equal time it is the order of writing that decides which one is read.
    std::vector<int> keys;
    std::string value;
    int64_t time = 1;
  };

  // `to` is left out of the range: Every(3, 100, 500) gives 100, 103 and so on up to 499.
  static std::vector<int> Every(int step, int from = 0, int to = 600) {
    std::vector<int> keys;
    for (int i = from; i < to; i += step) keys.push_back(i);
    return keys;
  }

  Status Import(Inode& table, const Rows& rows) {
    BulkLoader loader;
    VORN_TRY(loader.Init(client(), table, ""));
    for (const int i : rows.keys) VORN_TRY(AppendEncoded(loader, Key(i), rows.value, rows.time));
    return loader.FinishBulkLoad();
  }

  // What a put request does with each row.
  enum class Change { kPut, kErase, kDeleteUpToItsTime };

  // One request per row at its tablet.
  Status Put(Inode& table, const Rows& rows, Change change = Change::kPut) {
    // Sends the rows one by one and stops at the first that fails, leaving those before it
    // written.
    for (const int i : rows.keys) {
      std::string row = Key(i);
      PutRequest request;
      CompressedRow* described = request.add_rows();
      // Set while `row` still holds the key alone; the cells are added behind it below.
      described->set_keylen(row.size());
      if (change != Change::kPut) {
        // A delete carries the key and no cells. Without a timestamp it erases the row; with one
        // it deletes cells up to that time, so a cell put with a later time afterwards is read.
        described->set_isdelete(true);
        if (change == Change::kDeleteUpToItsTime) described->set_timestamp(rows.time);
      } else {
        const std::string cells =
            test::EncodedCells({int32_t(kFamily), {{"q", rows.value, rows.time}}});
        FamilyValueIndex* family = described->add_cfindex();
        family->set_cfid(kFamily);
        family->set_cflen(cells.size());
        row += cells;
      }
      // Length and checksum cover key and cells together, so both are taken once the row is
      // complete.
      described->set_rowlen(row.size());
      described->set_crc(XorCrc32::Compute(row));
      PutResponse reply;
      const iovec vector = {row.data(), row.size()};
      VORN_TRY(client().Attached<TableClient>().rows().DBPutRPC(
          table.Attached<Table>(), TabletOf(table, Key(i)), request, &reply, {&vector, 1}));
      // The request as a whole may succeed while its row is refused, so the row's own status is
      // turned into an error as well.
      if (reply.rowstatus_size() != 1 || reply.rowstatus(0) != 0) return Status(EIO);
    }
    return Status::Ok();
  }

  // Looked up afresh for every row, because the test splits and merges tablets between writes and
  // an id kept from before could name a tablet that is gone. Gives an empty id when no tablet
  // holds the key.
  Fid TabletOf(Inode& table, const std::string& key) {
    for (const auto& tablet : cluster_.tables().Tablets(table.fid())) {
      if (tablet.Holds(key)) return tablet.fid;
    }
    return {};
  }

  // Each key's row as a get of it returns it: its families, or nothing when it has none.
  std::map<std::string, std::string> Got(Inode& table, const std::vector<int>& keys) {
    std::map<std::string, std::string> rows;
    for (const int i : keys) {
      GetRequest request;
      request.add_rows()->set_key(Key(i));
      GetResponse reply;
      iovec out = {};
      Arena arena;
      EXPECT_OK(client().Attached<TableClient>().rows().DBGetRPC(
          table.Attached<Table>(), TabletOf(table, Key(i)), request, &reply, &out, arena));
      if (reply.rows_size() != 1 || reply.rows(0).families_size() == 0) continue;
      // The reply's bytes are copied out here, since `out` and the arena behind it last only for
      // this round. Keys without families are left out of the map, which is how a deleted row
      // compares equal to one that was never written.
      rows[Key(i)] = std::string(static_cast<const char*>(out.iov_base), out.iov_len);
    }
    return rows;
  }
};

// Plays one history on two tables: `runs` gets the loads as imports, `copy` gets the same rows as
// puts, and everything else is done to both. The steps of the row sets overlap on purpose, so that
// single keys meet several writes and the later one must win.
TEST_F(ImportedRunsTest, RowsOfTwoImportsAndLaterWritesReadAsOneCopyOfThem) {
  const Rows first{Every(2), "first"};
  const Rows second{Every(3, 100, 500), "second"};
  const Rows puts{Every(5), "put"};
  const Rows erased{Every(7)};
  const Rows deleted_at_1{Every(11)};
  const Rows after{Every(13), "after", 2};
  const Rows third{Every(7, 0, 300), "third"};  // Over rows erased, deleted and put since.

  InodeRef runs = MakeTable("/runs");
  InodeRef copy = MakeTable("/copy");
  ASSERT_OK(Import(*runs, first));
  ASSERT_OK(Import(*runs, second));
  ASSERT_OK(Put(*copy, first));
  ASSERT_OK(Put(*copy, second));
  // Only `runs` is split and merged. The split at 150 cuts through rows already imported, so both
  // halves must go on reading their part of the runs.
  ASSERT_OK(cluster_.tables().SplitAt(TabletOf(*runs, Key(0)), Key(150)));
  for (Inode* table : {runs.get(), copy.get()}) {
    ASSERT_OK(Put(*table, puts));
    ASSERT_OK(Put(*table, erased, Change::kErase));
  }
  // Follows writes made to each half, so the merged tablet has to bring together the runs and the
  // puts of both.
  ASSERT_OK(cluster_.tables().Merge(TabletOf(*runs, Key(0))));
  for (Inode* table : {runs.get(), copy.get()}) {
    ASSERT_OK(Put(*table, deleted_at_1, Change::kDeleteUpToItsTime));
    ASSERT_OK(Put(*table, after));
  }
  // Comes after the erases and puts: the new run must lie above them, not beside the two older
  // runs.
  ASSERT_OK(Import(*runs, third));
  ASSERT_OK(Put(*copy, third));

  const std::map<std::string, std::string> scanned = Scanned(*runs, runs->fid());
  EXPECT_TRUE(scanned == Scanned(*copy, copy->fid()));
  // Covers 0 to 600, including odd rows that nothing wrote and row 600, which lies past all the
  // sets. Both tables must agree on absent rows too.
  const std::vector<int> all = Every(1, 0, 601);
  EXPECT_TRUE(Got(*runs, all) == Got(*copy, all));
  // 106 is even, so it is in the first import, and 100 + 2 * 3, so it is in the second. No later
  // set touches it, and both cells have time 1, so the order of the imports decides.
  EXPECT_EQ(scanned.at(Key(106)), test::EncodedCells({int32_t(kFamily), {{"q", "second", 1}}}))
      << "the later import";
  EXPECT_EQ(scanned.at(Key(20)), test::EncodedCells({int32_t(kFamily), {{"q", "put", 1}}}));
  // 308 is 44 * 7. The third import stops short of 300, so nothing brings the row back.
  EXPECT_FALSE(scanned.contains(Key(308))) << "erased";
  // 14 is in the first import, was erased as 2 * 7, and is in the third import.
  EXPECT_EQ(scanned.at(Key(14)), test::EncodedCells({int32_t(kFamily), {{"q", "third", 1}}}))
      << "imported after it was erased";
  // 22 is 2 * 11, deleted up to time 1, which is the time of its only cell.
  EXPECT_FALSE(scanned.contains(Key(22))) << "deleted at its cells' time";
  EXPECT_EQ(scanned.at(Key(26)), test::EncodedCells({int32_t(kFamily), {{"q", "after", 2}}}));
  EXPECT_EQ(scanned.at(Key(4)), test::EncodedCells({int32_t(kFamily), {{"q", "first", 1}}}));
}

TEST_F(BulkLoaderTest, FamiliesWithoutTimestampsGetNoTimeRange) {
  cluster_.tables().MakeTable("/t", {.bulk_load = true, .families = {"f"}});
  InodeRef opened = Open("/t");
  BulkLoader loader;
  ASSERT_OK(loader.Init(client(), *opened, ""));
  ASSERT_OK(Append(loader, "a", "x", 9, 9));
  ASSERT_OK(Append(loader, "b", "y", 5, 5));
  // The empty default range of this row must not widen the family's range, which stays 5 to 9. The
  // rows came with 9 before 5, so the range cannot simply be that of the first and last row.
  ASSERT_OK(Append(loader, "c", "z"));  // cells of the latest time
  ASSERT_OK(loader.FinishBulkLoad());
  const auto timed = log().Last(FullImports()).As<ImportSegmentRequest>();
  ASSERT_THAT(timed.segments(0).smentry().familyentries(), SizeIs(1));
  const auto& family = timed.segments(0).smentry().familyentries(0);
  ASSERT_TRUE(family.has_timerange());
  EXPECT_EQ(family.timerange().mints(), 5);
  EXPECT_EQ(family.timerange().maxts(), 9);

  // With no timed row at all the range would still be the empty one, so the entry must leave it
  // out altogether.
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
  // A row is 1035 bytes of key and value, so at most about 2026 fit in 2 MiB. The first segment
  // ends well below row 3000 and the second runs across it.
  constexpr int kRows = 3600;  // two segments of one tablet
  const Fid table = cluster_.tables().MakeTable("/t", {.bulk_load = true, .families = {"f"}});
  const Fid tablet = cluster_.tables().Tablets(table)[0].fid;
  // The split happens as the first import arrives, after the loader has already cut its segments
  // for a single tablet.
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
  // `tablets` was listed after the split, so its second entry is the upper half.
  EXPECT_TRUE(targets.contains(tablets[1].fid)) << "the upper half went to the new tablet";
  EXPECT_EQ(log().Count(Creates()), 4u) << "two segments, then the halves of the second";
}

// The server names the segment's own first key as the split point. A cut there would leave a lower
// half without rows, so the loader must keep one segment and pass the first flag on to it.
TEST_F(BulkLoaderTest, ASplitKeyAtTheFirstRowLeavesOneSegmentWithTheFirstFlag) {
  const Fid table = cluster_.tables().MakeTable("/t", {.bulk_load = true, .families = {"f"}});
  ImportSegmentResponse moved;
  moved.set_status(0);
  ImportSegmentStatus& status = *moved.add_statuses();
  status.set_status(ENOLCK);
  status.set_splitkey(Key(0));
  // The reply is made up and the tablet itself does not split, so the import sent next is taken by
  // the same tablet.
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
  // Skipped sleeps are still recorded, so the test can count them without spending two minutes in
  // pauses.
  clock_.SkipSleeps();
  const Fid table = cluster_.tables().MakeTable("/t", {.bulk_load = true, .families = {"f"}});
  ImportSegmentResponse busy;
  busy.set_status(0);
  busy.add_statuses()->set_status(EBUSY);
  // Seven busy answers give six pauses of 20 seconds between tries. The seventh makes the loader
  // write the segment to a second file, and the eighth import, the first to reach the server's own
  // code, succeeds.
  faults().Add(FullImports(), Fault().AnswerWith(busy), 7);
  InodeRef opened = Open("/t");
  ASSERT_OK(Load(*opened, client(), 10, 10));
  EXPECT_EQ(std::ranges::count(clock_.SleepsMs(), 20000), 6);
  EXPECT_EQ(log().Count(Creates()), 2u);
  EXPECT_EQ(log().Count(FullImports()), 8u);
  EXPECT_EQ(Stored(table), Expected(10, 10));
}

// The split at row 5 gives two segments, each with a worker. The one told busy is in its long
// pause when the other's import fails; that error must wake it, or the finish would last as long
// as the pause.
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
  // The first segment is closed when row 5 arrives, so its import is under way before the finish.
  // Waiting for its sleep ensures that the busy answer went to this segment and the EIO is left
  // for the second.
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
  // The reply succeeds as a whole but has no entry for the segment. Taken at its word it would
  // pass for a success, so the loader has to report EINVAL.
  short_reply.set_status(0);
  const Case cases[] = {
      {"a failed create", [](standin::FaultScript& f) { f.Add(Creates(), Fault().Answer(EIO), 1); },
       EIO},
      {"a failed write",
       [](standin::FaultScript& f) { f.Add(Writes(), Fault().Answer(EIO), standin::kAlways); },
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
    // The index of the case is the table's name, so cases do not meet in one table.
    const std::string path = std::string("/") + std::to_string(&c - cases);
    const Fid table = cluster_.tables().MakeTable(path, {.bulk_load = true, .families = {"f"}});
    c.arrange(faults());
    test::LogCapture trace(Module::Client, TraceLevel::kError);
    InodeRef opened = Open(path);
    BulkLoader loader;
    ASSERT_OK(loader.Init(client(), *opened, ""));
    ASSERT_OK(Append(loader, "a", "v"));
    ASSERT_OK(Append(loader, "b", "v"));
    EXPECT_EQ(loader.FinishBulkLoad(), c.error);
    EXPECT_EQ(loader.GetSavedError(), c.error);
    // Appends after a failure return OK and do nothing. The error is reported by FinishBulkLoad
    // and GetSavedError, not by each further row.
    EXPECT_OK(Append(loader, "c", "v")) << "dropped, the load having failed";
    EXPECT_THAT(Stored(table), SizeIs(0));
    EXPECT_EQ(HeldWrittenFiles(), 0u) << "a segment file is still held";
    // The write fault lasts until it is cleared and would fail the cases that follow.
    faults().Clear();
    if (c.error == EOPNOTSUPP) {
      EXPECT_TRUE(trace.Contains("Retry the operation after putting the table in bulkload mode"));
    }
  }
}

// A load that fails, or is abandoned, while a segment's writes are still unanswered waits for
// them before it returns, and sends no import once it has failed: the table stays as it was, and
// no segment file is held.
TEST_F(BulkLoaderTest, AFailedOrAbandonedLoadWaitsForItsWritesAndImportsNothingMore) {
  struct Case {
    const char* what;
    bool abandoned;  // Else the other segment's file cannot be made.
  };
  const Case cases[] = {{"a failed create beside it", false}, {"the loader destroyed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = std::string("/") + std::to_string(&c - cases);
    const Fid table = cluster_.tables().MakeTable(
        path, {.split_keys = {"b"}, .bulk_load = true, .families = {"f"}});
    InodeRef opened = Open(path);
    // The log runs on through both cases, so imports are compared with the count from before this
    // one.
    const size_t imports = log().Count(FullImports());
    const auto writes = faults().Hold(Writes());
    if (!c.abandoned) {
      // This empty fault uses up the first create and lets it pass, so that the EIO added next
      // hits the second segment's file and not the first's.
      faults().Add(Creates(), Fault(), 1);
      faults().Add(Creates(), Fault().Answer(EIO), 1);
    }
    // Held by pointer so that the other thread can destroy it while this one watches.
    auto loader = std::make_unique<BulkLoader>();
    ASSERT_OK(loader->Init(client(), *opened, ""));
    ASSERT_OK(Append(*loader, "a", "v"));  // A segment for each tablet: the first is written
    ASSERT_OK(Append(*loader, "b", "v"));  // at once, the second at the end.
    ASSERT_TRUE(writes->Await()) << "the first segment's write is under way";
    // -1 stands for "still running"; neither case ends with that value.
    std::atomic<int> result = -1;
    std::thread ending([&] {
      if (c.abandoned) {
        loader.reset();
        result = 0;
      } else {
        result = loader->FinishBulkLoad().code();
      }
    });
    if (!c.abandoned) {
      // The failure must be on record while the write is still held. Otherwise the check below
      // could pass only because nothing had gone wrong yet.
      ASSERT_TRUE(test::Eventually([&] { return loader->GetSavedError() == EIO; }));
    }
    // Leaves a loader that does not wait the time to return and be caught.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result, -1) << "returned while a write was unanswered";
    writes->Release();
    ending.join();
    EXPECT_EQ(result, c.abandoned ? 0 : EIO);
    EXPECT_EQ(HeldWrittenFiles(), 0u) << "a segment file is still held";
    EXPECT_EQ(log().Count(FullImports()), imports) << "an import after the load failed";
    EXPECT_THAT(Stored(table), SizeIs(0));
    faults().Clear();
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
         // The row has one family already, and 64 more make 65.
         for (int i = 1; i < 65; ++i) row.AddFamily({.id = int32_t(kFamily), .length = 0});
       }},
      {"an unknown family", [](BulkLoadRow& row) { row.families[0].familyId = 9; }},
      {"a family twice",
       [](BulkLoadRow& row) {
         row.AddFamily({.id = int32_t(kFamily), .length = 1});
         // The added family has one byte of its own, so the buffer is laid out anew: "v" for the
         // first and "w" for the second.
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
    // The row is valid up to this point, so the refusal can come only from what the case changes.
    c.spoil(row);
    EXPECT_EQ(loader.AppendRow(row), EINVAL);
    EXPECT_OK(Append(loader, "c", "x")) << "dropped once the load has failed";
    EXPECT_EQ(loader.FinishBulkLoad(), EINVAL);
    // The good row "a" is not stored either: a refused row fails the whole load.
    EXPECT_THAT(Stored(table), SizeIs(0));
  }
}

TEST_F(BulkLoaderTest, AnEntryTooLongFailsTheLoadBeforeAnyImport) {
  const Fid table = cluster_.tables().MakeTable("/t", {.bulk_load = true, .families = {"f"}});
  InodeRef opened = Open("/t");
  BulkLoader loader;
  // The id passed to Init is what makes the entry too long; the row itself is tiny. The append
  // still succeeds, and the error comes out of the finish.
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
  // A second Init is refused without harm to the first: the appends and the finish below succeed.
  EXPECT_EQ(loader.Init(client(), *opened, ""), EINVAL);
  // Two kinds of row without a value: this one has no family at all, the next has a family of
  // length 0. Neither may open a segment.
  BulkLoadRow empty;
  empty.key = "a";
  empty.keyLength = 1;
  ASSERT_OK(loader.AppendRow(empty));
  ASSERT_OK(Append(loader, "b", ""));
  ASSERT_OK(loader.FinishBulkLoad());
  EXPECT_EQ(log().Count(Creates()), 0u);
  EXPECT_EQ(log().Count(FullImports()), 0u);
}

// Each step that follows a retry may fail in its turn: the load then ends with that step's error,
// and no segment file is left open.
TEST_F(BulkLoaderTest, AStepAfterARetryThatFailsEndsTheLoad) {
  // Builds the answer for one segment. Left at null, the split key is not set, which is a
  // different case from one that names a key.
  const auto reply = [](int status, const char* split_key = nullptr) {
    ImportSegmentResponse answer;
    answer.set_status(0);
    ImportSegmentStatus& one = *answer.add_statuses();
    one.set_status(status);
    if (split_key != nullptr) one.set_splitkey(split_key);
    return answer;
  };
  struct Case {
    const char* what;
    ImportSegmentResponse answer;
    // How many imports get the answer before the step fails: 7 for a busy tablet, since it takes
    // seven to reach a fresh file, otherwise 1.
    size_t answers;
    standin::Match next;  // The step that then fails.
    int error;
  };
  const Case cases[] = {
      {"busy six times, then the fresh file", reply(EBUSY), 7, Creates(), EIO},
      {"busy six times, then the tablet's lookup", reply(EBUSY), 7, Lookups(), EIO},
      {"a split key, then a half's file", reply(ENOLCK, "row00000005"), 1, Creates(), EIO},
      {"a split key, then the tablet's lookup", reply(ENOLCK, "row00000005"), 1, Lookups(), EIO},
      {"moved without a split key, then the new file", reply(ENOLCK), 1, Creates(), EIO},
      {"out of range, then the tablet's lookup", reply(ERANGE), 1, Lookups(), EIO},
      {"stale, at a tablet that did not change", reply(ESTALE), 1, {}, ESTALE},
  };
  clock_.SkipSleeps();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = std::string("/") + std::to_string(&c - cases);
    const Fid table = cluster_.tables().MakeTable(path, {.bulk_load = true, .families = {"f"}});
    InodeRef opened = Open(path);
    // The last of the answers makes the next step fail from then on.
    faults().Add(FullImports(), Fault().AnswerWith(c.answer), c.answers - 1);
    // The failing step cannot be scripted from the start, because the load makes its first file
    // and looks up its tablet by the same requests. The last answer therefore carries the fault
    // with it.
    Fault last = Fault().AnswerWith(c.answer);
    if (c.error == EIO) {
      // Runs before the answer goes out, so the fault is in place by the time the client can take
      // its next step.
      last.Before([&] { faults().Add(c.next, Fault().Answer(EIO), standin::kAlways); });
    }
    faults().Add(FullImports(), last, 1);
    BulkLoader loader;
    ASSERT_OK(loader.Init(client(), *opened, ""));
    for (int i = 0; i < 10; ++i) ASSERT_OK(Append(loader, Key(i), "v"));
    EXPECT_EQ(loader.FinishBulkLoad(), c.error);
    EXPECT_THAT(Stored(table), SizeIs(0));
    EXPECT_EQ(HeldWrittenFiles(), 0u) << "a segment file is still held";
    faults().Clear();
  }
}

// An import whose reply is lost is sent again, and the server, which knows the file it took in,
// imports its rows once.
TEST_F(BulkLoaderTest, AnImportSentAgainAfterALostReplyImportsItsRowsOnce) {
  for (const bool incremental : {false, true}) {
    SCOPED_TRACE(incremental ? "incremental" : "full");
    const std::string path = incremental ? "/incremental" : "/full";
    const Fid table =
        cluster_.tables().MakeTable(path, {.bulk_load = !incremental, .families = {"f"}});
    if (incremental) cluster_.tables().SetPartitions(cluster_.tables().Tablets(table)[0].fid, {""});
    const standin::Match imports = incremental ? BucketImports() : FullImports();
    // The server does the import and then closes the connection instead of replying, so the client
    // cannot tell whether it was done.
    faults().Add(imports, Fault().Close(standin::When::kBeforeReply), 1);
    InodeRef opened = Open(path);
    ASSERT_OK(Load(*opened, client(), 10, 10));
    EXPECT_EQ(log().Count(imports), 2u) << "sent again";
    // Stored joins blocks, so rows taken in twice would not equal the expected ones.
    EXPECT_EQ(Stored(table), Expected(10, 10)) << "each row once";
  }
}

// An incremental import that meets a tablet which moved is sent again to where it went.
TEST_F(BulkLoaderTest, AnIncrementalImportAtAMovedTabletGoesWhereItWent) {
  const Fid table = cluster_.tables().MakeTable("/t", {.families = {"f"}});
  const Fid tablet = cluster_.tables().Tablets(table)[0].fid;
  cluster_.tables().SetPartitions(tablet, {""});
  Fid moved;
  faults().Add(BucketImports(), Fault().Before([&] {
    // The move happens as the import arrives, so the request names a tablet that has just gone.
    // The new id is kept to check where the second request went.
    auto made = cluster_.tables().Move(tablet, tablet.cid);
    ASSERT_OK(made);
    moved = *made;
  }),
               1);
  InodeRef opened = Open("/t");
  ASSERT_OK(Load(*opened, client(), 10, 10));
  EXPECT_EQ(Stored(table), Expected(10, 10));
  const auto imports = log().Messages<ImportBucketRequest>(BucketImports());
  ASSERT_THAT(imports, SizeIs(2));
  EXPECT_EQ(Fid::From(imports[1].tablet()), moved);
  EXPECT_EQ(imports[1].bucketfid().SerializeAsString(), imports[0].bucketfid().SerializeAsString())
      << "the same file";
}

// While imports are held the workers cannot take more: the appending thread waits once the bound
// of closed segments is reached, and goes on when the imports are answered.
TEST_F(BulkLoaderTest, TheAppendingThreadWaitsWhileClosedSegmentsFillTheirBound) {
  constexpr int kRows = 100;
  struct Case {
    const char* what;
    bool incremental;
    size_t held;    // Imports in flight once every worker is in one.
    int64_t bound;  // Closed segments that may wait.
  };
  const Case cases[] = {{"full", false, 2, 32}, {"incremental", true, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = std::string("/") + c.what;
    // A segment for every row: at every tablet in a full load, at every partition in the other.
    std::vector<std::string> bounds;
    // 99 bounds, Key(1) to Key(99), part the 100 rows into 100 ranges of one row each. Partitions
    // are given one entry more, for the end of the last range.
    for (int i = 1; i < kRows; ++i) bounds.push_back(Key(i));
    const Fid table = cluster_.tables().MakeTable(
        path, {.split_keys = c.incremental ? std::vector<std::string>{} : bounds,
               .bulk_load = !c.incremental,
               .families = {"f"}});
    if (c.incremental) {
      bounds.push_back("");
      cluster_.tables().SetPartitions(cluster_.tables().Tablets(table)[0].fid, bounds);
    }
    const standin::Match imports = c.incremental ? BucketImports() : FullImports();
    const auto held = faults().Hold(imports, c.held);
    const size_t before = log().Count(Creates());
    InodeRef opened = Open(path);
    BulkLoader loader;
    ASSERT_OK(loader.Init(client(), *opened, ""));
    std::atomic<int64_t> appended = 0;
    std::thread appender([&] {
      for (int i = 0; i < kRows; ++i) {
        // Blocks inside AppendRow once the bound is reached, which is why the appends need a
        // thread of their own.
        ASSERT_OK(Append(loader, Key(i), Value(i, 10)));
        ++appended;
      }
    });
    ASSERT_TRUE(held->Await(c.held)) << "every worker is in an import";
    // Each segment written is a file; the appender stops with the bound waiting and the segment
    // of its last row returned still its current one.
    const auto waiting = [&] { return appended - int64_t(log().Count(Creates()) - before) - 1; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waiting() < c.bound && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Time for an appender that does not stop to run past the bound; the check below is for
    // equality, so one segment too many fails it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(waiting(), c.bound);
    // The appender is blocked until the imports are answered, so the join must come after this.
    held->Release();
    appender.join();
    ASSERT_OK(loader.FinishBulkLoad());
    EXPECT_EQ(Stored(table).size(), size_t{kRows});
  }
}

// The bound is half the budget divided by the segment size, and at least 1: 128 MiB at 2 MiB a
// segment gives 32, at 32 MiB it gives 2, and 1 MiB still gives 1. Workers do not grow with the
// bound without end: 4096 MiB allows 1024 waiting segments, yet 32 workers are expected.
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
    // The cases state the budget in MiB and the function takes bytes, hence the shift by 20.
    const BulkLoadParameters got = BulkLoadParametersFor(c.budget_mib << 20, c.incremental);
    EXPECT_EQ(got.spillSize, c.want.spillSize) << c.budget_mib;
    EXPECT_EQ(got.pendListSize, c.want.pendListSize) << c.budget_mib;
    EXPECT_EQ(got.spillsPerRpc, c.want.spillsPerRpc) << c.budget_mib;
    EXPECT_EQ(got.numThreads, c.want.numThreads) << c.budget_mib;
  }
}

}  // namespace
}  // namespace vorn::fs
