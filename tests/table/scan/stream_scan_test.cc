// What the scanner does for the readers of streams: tablets passed over by time, a next row that
// moves a started scan on, decompressed values, replies that a reader fetched itself, and polls.

#include "rowfmt/byte_writer.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_compression.h"
#include "rowfmt/doc/document_writer.h"
#include "table/scan/scan_fixture.h"

namespace vorn::fs {
namespace {

using standin::TableCall;
using testing::ElementsAre;

// Counts the rows it sees, and goes on polling after the last key with a zero byte appended.
class CountingDecoder : public ScanRowDecoder {
 public:
  explicit CountingDecoder(int* decoded) : decoded_(decoded) {}
  int Decode(Table&, Arena&, ScannedRow& row) override {
    ++*decoded_;
    return row.decoder_result;
  }
  std::string Successor(std::string_view key) override {
    return std::string(key) + std::string(1, '\0');
  }

 private:
  int* decoded_;
};

class StreamScanTest : public ScanTest {
 protected:
  Fid StreamTable(const std::string& path, std::vector<std::string> splits) {
    return cluster_.tables().MakeTable(
        path, {.split_keys = std::move(splits), .json = true, .stream = true});
  }

  void Put(const Fid& table, std::initializer_list<const char*> keys) {
    for (const char* key : keys) cluster_.tables().PutRow(table, key, std::string("v") + key);
  }
};

TEST_F(StreamScanTest, TabletsOlderThanTheScansMinimumTimeArePassedOverAndTheLastEndsTheScan) {
  // Three tablets: the middle one too old, the last one either too old or not.
  for (const bool last_too_old : {true, false}) {
    SCOPED_TRACE(last_too_old ? "last too old" : "last in time");
    const std::string path = last_too_old ? "/old" : "/new";
    const Fid fid = StreamTable(path, {"g", "p"});
    Put(fid, {"a", "h", "q"});
    const std::vector<standin::table::Tablet> tablets = cluster_.tables().Tablets(fid);
    cluster_.tables().SetTimeRange(tablets[0].fid, 100, 300);
    cluster_.tables().SetTimeRange(tablets[1].fid, 100, 150);
    cluster_.tables().SetTimeRange(tablets[2].fid, 100, last_too_old ? 199 : 200);
    Table& table = Open(path);
    log().Clear();
    ScanOptions options;
    options.constraint.set_minstamp(200);
    const Read read = ReadAll(*Start(table, std::move(options)));
    EXPECT_EQ(read.err, 0);
    if (last_too_old) {
      EXPECT_THAT(read.keys, ElementsAre("a"));
    } else {
      EXPECT_THAT(read.keys, ElementsAre("a", "q"));
    }
    std::vector<Fid> asked;
    for (const ScanRequest& request : ScanRequests()) {
      asked.push_back(Fid::From(request.tablet()));
      EXPECT_TRUE(request.isstream());
    }
    if (last_too_old) {
      EXPECT_THAT(asked, ElementsAre(tablets[0].fid));
    } else {
      EXPECT_THAT(asked, ElementsAre(tablets[0].fid, tablets[2].fid));
    }
  }
}

// Passing over a tablet that reaches the stop key leaves nothing to read.
TEST_F(StreamScanTest, ATooOldTabletThatReachesTheStopKeyEndsTheScan) {
  const Fid fid = StreamTable("/s", {"g", "p"});
  Put(fid, {"a", "h", "q"});
  const std::vector<standin::table::Tablet> tablets = cluster_.tables().Tablets(fid);
  cluster_.tables().SetTimeRange(tablets[1].fid, 100, 150);
  Table& table = Open("/s");
  for (const char* stop : {"k", "p"}) {
    SCOPED_TRACE(stop);
    log().Clear();
    ScanOptions options;
    options.stop_key = stop;
    options.constraint.set_minstamp(200);
    const Read read = ReadAll(*Start(table, std::move(options)));
    EXPECT_EQ(read.err, 0);
    EXPECT_THAT(read.keys, ElementsAre("a"));
    std::vector<Fid> asked;
    for (const ScanRequest& request : ScanRequests()) asked.push_back(Fid::From(request.tablet()));
    EXPECT_THAT(asked, ElementsAre(tablets[0].fid));
  }
}

TEST_F(StreamScanTest, ANextRowPassesOverShorterKeysAndGoesOnIntoAQueuedBuffer) {
  const Fid fid = StreamTable("/s", {});
  Put(fid, {"a", "b", "m", "mm", "n"});
  Table& table = Open("/s");
  const std::shared_ptr<Scanner> scanner =
      Start(table, {.max_buffers = 2, .max_buffered_bytes = 1 << 20, .max_rows = 3});
  ScannedRow rows[10];
  GivenUpBuffers given_up;
  int returned = 0;
  ASSERT_EQ(NextAsync(*scanner, 1, rows, &returned, &given_up), 0);
  ASSERT_EQ(returned, 1);
  EXPECT_EQ(rows[0].key(), "a");
  // The rest of the table waits in a second buffer, and the scan has no more to fetch.
  bool refill = true;
  int bytes = 0;
  ASSERT_EQ(scanner->FetchData(&refill, &bytes), 0);
  EXPECT_GT(bytes, 0);
  EXPECT_TRUE(refill);

  scanner->SetNextRowLocked("mm");
  ASSERT_EQ(NextAsync(*scanner, 10, rows, &returned, &given_up), 0);
  std::vector<std::string> keys;
  for (int i = 0; i < returned; ++i) keys.emplace_back(rows[i].key());
  EXPECT_THAT(keys, ElementsAre("mm", "n"));
  EXPECT_EQ(log().Count(TableCall(ScanProc)), 2u);
  CloseAsync(*scanner);
}

TEST_F(StreamScanTest, AValueThatFailsToDecompressIsHandedOutAsItCameWithTheFailure) {
  // A document compressed whole, and a damaged one that states less than its own size.
  Arena arena;
  Document* root = Document::NewRoot(arena);
  const std::string value(20000, 'x');  // The document points into it.
  ASSERT_OK(root->setBinary("a", value));
  std::string plain;
  ByteWriter writer(AppendBytes(&plain));
  ASSERT_OK(RowColSerialize(*root, writer));
  Result<std::string_view> packed = CompressSerializedDoc(plain, 1, arena);
  ASSERT_OK(packed.status());
  ASSERT_LT(packed->size(), plain.size());
  std::string damaged(*packed);
  // The header and the chunk table stay; the compressed bytes after them do not.
  for (size_t i = 24; i < damaged.size(); ++i) damaged[i] = '\xff';
  damaged.append(plain.size() * 2, '\xee');

  const Fid fid = StreamTable("/s", {});
  cluster_.tables().PutRow(fid, "bad", damaged);
  cluster_.tables().PutRow(fid, "good", std::string(*packed));
  Table& table = Open("/s");
  int decoded = 0;
  ScanOptions options{.decompress = true, .decoder = std::make_unique<CountingDecoder>(&decoded)};
  const std::shared_ptr<Scanner> scanner = Start(table, std::move(options));
  ScannedRow rows[4];
  GivenUpBuffers given_up;
  int returned = 0;
  ASSERT_EQ(scanner->Next(4, rows, &returned, &given_up), 0);
  ASSERT_EQ(returned, 2);
  EXPECT_EQ(decoded, 2);

  const ScannedRow& bad = rows[0];
  EXPECT_EQ(bad.key(), "bad");
  EXPECT_NE(bad.decoder_result, 0);
  ASSERT_EQ(bad.num_families, 1);
  EXPECT_EQ(bad.value_len, damaged.size());
  EXPECT_TRUE(std::string_view(bad.bytes + bad.key_len, bad.value_len) == damaged);

  const ScannedRow& good = rows[1];
  EXPECT_EQ(good.decoder_result, 0);
  EXPECT_TRUE(std::string_view(good.bytes + good.key_len, good.value_len) == plain);
  scanner->Close();
}

TEST_F(StreamScanTest, AReaderFeedsItsOwnRepliesAndPollsRowsWithoutWaiting) {
  const Fid fid = StreamTable("/s", {});
  Table& table = Open("/s");
  int decoded = 0;
  const std::shared_ptr<Scanner> scanner =
      Start(table, {.start_key = "a",
                    .stream_fetch = true,
                    .max_buffers = 8,
                    .client_id_hash = 77,
                    .decoder = std::make_unique<CountingDecoder>(&decoded)});

  // An empty table: the reader keeps polling from where it stands.
  bool refill = false;
  int bytes = -1;
  ASSERT_EQ(scanner->FetchData(&refill, &bytes), 0);
  EXPECT_EQ(bytes, 0);
  EXPECT_TRUE(refill);
  ScannedRow* row = nullptr;
  int freed = -1;
  GivenUpBuffers given_up;
  EXPECT_EQ(scanner->GetRowFromBuffer(&row, &freed, &given_up), 0);
  EXPECT_EQ(row, nullptr);
  Put(fid, {"b"});
  ASSERT_EQ(scanner->FetchData(&refill, &bytes), 0);
  EXPECT_GT(bytes, 0);
  const ScanRequest sent = log().Last(TableCall(ScanProc)).As<ScanRequest>();
  EXPECT_TRUE(sent.msgfetch());
  EXPECT_EQ(sent.clientidhash(), 77);
  EXPECT_EQ(sent.startkey(), "a");

  // A reply of the reader's own, with two rows and no next key.
  ScanResponse reply;
  for (int i = 0; i < 2; ++i) {  // The rows c and d.
    ScanRow* described = reply.add_rows();
    described->set_keylen(1);
    FamilyValueIndex* family = described->add_families();
    family->set_cfid(1);
    family->set_cflen(2);
  }
  auto payload = std::make_unique<char[]>(6);
  std::memcpy(payload.get(), "cvcdvd", 6);
  EXPECT_EQ(scanner->UpdateScanAheadBuffer(reply, &payload, 5, &refill, &bytes), EINVAL);
  ASSERT_EQ(scanner->UpdateScanAheadBuffer(reply, &payload, 6, &refill, &bytes), 0);
  EXPECT_EQ(payload, nullptr);
  EXPECT_GT(scanner->MemoryUsage(), 6u);

  std::vector<std::string> keys;
  for (;;) {
    ASSERT_EQ(scanner->GetRowFromBuffer(&row, &freed, &given_up), 0);
    if (row == nullptr) break;
    keys.emplace_back(row->key());
    scanner->AdvanceRow();
  }
  EXPECT_THAT(keys, ElementsAre("b", "c", "d"));
  EXPECT_EQ(decoded, 3);
  EXPECT_GT(freed, 0);
  EXPECT_EQ(scanner->MemoryUsage(), 0u);

  // The next fetch starts after the last row the reader was given.
  ASSERT_EQ(scanner->FetchData(&refill, &bytes), 0);
  EXPECT_EQ(log().Last(TableCall(ScanProc)).As<ScanRequest>().startkey(),
            std::string("d") + std::string(1, '\0'));
  scanner->Close();
}

// A reply of `rows` one-byte keys, each with a value of `value_len` bytes, and its payload.
ScanResponse Reply(int rows, int value_len, std::unique_ptr<char[]>* payload, size_t* length) {
  ScanResponse reply;
  *length = static_cast<size_t>(rows) * (1 + value_len);
  *payload = std::make_unique<char[]>(*length);
  for (int i = 0; i < rows; ++i) {
    ScanRow* described = reply.add_rows();
    described->set_keylen(1);
    FamilyValueIndex* family = described->add_families();
    family->set_cfid(1);
    family->set_cflen(value_len);
    (*payload)[static_cast<size_t>(i) * (1 + value_len)] = static_cast<char>('k' + i);
  }
  return reply;
}

TEST_F(StreamScanTest, AReaderSeesTheTemplateAndHowFullTheScannerIs) {
  StreamTable("/s", {});
  Table& table = Open("/s");
  int decoded = 0;
  FilterMsg filter;
  filter.set_id("e2d7ba40");
  const std::shared_ptr<Scanner> scanner =
      Start(table, {.start_key = "a",
                    .stop_key = "z",
                    .filter = filter,
                    .stream_fetch = true,
                    .max_buffers = 2,
                    .max_buffered_bytes = 100,
                    .client_id_hash = 99,
                    .decoder = std::make_unique<CountingDecoder>(&decoded)});
  ScanRequest sent;
  scanner->CopyRequestTemplate(&sent);
  EXPECT_EQ(sent.startkey(), "a");
  EXPECT_EQ(sent.endkey(), "z");
  EXPECT_EQ(sent.filter().id(), "e2d7ba40");
  EXPECT_EQ(sent.scannerid(), scanner->scan_id());
  EXPECT_EQ(sent.clientidhash(), 99);
  EXPECT_TRUE(sent.msgfetch());
  EXPECT_TRUE(sent.isstream());
  EXPECT_TRUE(sent.has_creds());

  Scanner::Fill fill = scanner->fill();
  EXPECT_EQ(fill.last_payload, 0u);  // A partition not read yet costs the least.
  EXPECT_TRUE(fill.has_room());
  EXPECT_FALSE(fill.unread_rows);

  // Empty replies count in a row; one with rows ends the run and moves the start key on.
  std::unique_ptr<char[]> payload;
  size_t length = 0;
  bool refill = false;
  int bytes = 0;
  const auto update = [&](int rows, int value_len) {
    const ScanResponse reply = Reply(rows, value_len, &payload, &length);
    return scanner->UpdateScanAheadBuffer(reply, &payload, length, &refill, &bytes);
  };
  ASSERT_EQ(update(0, 0), 0);
  ASSERT_EQ(update(0, 0), 0);
  EXPECT_EQ(scanner->fill().empty_scans, 2);
  ASSERT_EQ(update(2, 19), 0);
  fill = scanner->fill();
  EXPECT_EQ(fill.empty_scans, 0);
  EXPECT_EQ(fill.last_payload, 40u);
  EXPECT_EQ(fill.buffered_responses, 1);
  EXPECT_EQ(fill.buffered_bytes, 40u);
  EXPECT_TRUE(fill.unread_rows);
  EXPECT_TRUE(refill);
  EXPECT_EQ(scanner->start_key(), std::string("l") + std::string(1, '\0'));

  // The byte limit ends the room before the response limit does.
  ASSERT_EQ(update(3, 20), 0);
  EXPECT_FALSE(refill);
  fill = scanner->fill();
  EXPECT_EQ(fill.buffered_responses, 2);
  EXPECT_EQ(fill.buffered_bytes, 103u);
  EXPECT_FALSE(fill.has_room());

  // A failure stored by the reader stays with the rows already buffered.
  ASSERT_TRUE(scanner->TryLock());
  EXPECT_FALSE(scanner->TryLock());
  scanner->Unlock();
  scanner->set_error(EACCES);
  EXPECT_EQ(scanner->error(), EACCES);
  EXPECT_TRUE(scanner->fill().unread_rows);
  scanner->Close();
}

}  // namespace
}  // namespace vorn::fs
