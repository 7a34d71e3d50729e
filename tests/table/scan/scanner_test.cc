// Scans against the stand-in's table service: the walk over tablets, the sizes asked for, the two
// roads, failures and closes.

#include <functional>
#include <thread>

#include "base/status_codes.h"
#include "client/process_settings.h"
#include "file/inode/inode.h"
#include "security/identity.h"
#include "support/eventually.h"
#include "table/core/tablet_locator.h"
#include "table/put/put_buffers.h"
#include "table/put/row_encoding.h"
#include "table/put/test_row.h"
#include "table/scan/scan_fixture.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::TableCall;
using test::TestRow;
using testing::Each;
using testing::ElementsAre;

std::vector<std::string> Keys(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<std::string> keys;
  for (const auto& [first, end] : ranges) {
    for (int i = first; i < end; ++i) keys.push_back(ScanTest::Key(i));
  }
  return keys;
}

class ScannerTest : public ScanTest {
 protected:
  // Four tablets, the second empty: rows 0-249, none, 300-349 and 350-599, of 1000 bytes each.
  // The first three fetches stay in the first tablet.
  Table& FullAndEmptyTablets() {
    fid_ = cluster_.tables().MakeTable(
        "/t", {.split_keys = {Key(250), Key(300), Key(350)}, .json = true});
    Fill(fid_, 0, 250, 1000);
    Fill(fid_, 300, 300, 1000);
    return Open("/t");
  }

  Fid fid_;
};

TEST_F(ScannerTest, BothRoadsReadEveryRowInKeyOrderOverFullAndEmptyTablets) {
  Table& table = FullAndEmptyTablets();
  const std::vector<std::string> expected = Keys({{0, 250}, {300, 600}});

  const std::shared_ptr<Scanner> blocking = Start(table);
  const Read read = ReadAll(*blocking);
  EXPECT_EQ(read.err, 0);
  EXPECT_EQ(read.keys, expected);
  EXPECT_EQ(blocking->Close(), 0);

  const std::vector<ScanRequest> sent = ScanRequests();
  ASSERT_GE(sent.size(), 6u);
  std::vector<uint32_t> sizes;
  for (const ScanRequest& request : sent) {
    sizes.push_back(request.prefetchbytes());
    EXPECT_EQ(request.scannerid(), blocking->scan_id());
    EXPECT_TRUE(request.has_clientidhash());
    EXPECT_EQ(request.clientidhash(), 0);
    EXPECT_FALSE(request.has_maxrows());
    EXPECT_EQ(request.endkey(), "");
  }
  EXPECT_THAT(std::vector<uint32_t>(sizes.begin(), sizes.begin() + 3), Each(65536u));
  EXPECT_THAT(std::vector<uint32_t>(sizes.begin() + 3, sizes.end()), Each(131072u));

  const std::shared_ptr<Scanner> callback = Start(table);
  const Read again = ReadAllAsync(*callback);
  EXPECT_EQ(again.err, 0);
  EXPECT_EQ(again.keys, expected);
  CloseAsync(*callback);
}

TEST_F(ScannerTest, FromTheFifthFetchOnTheQueueIsRefilledInTheBackground) {
  Table& table = FullAndEmptyTablets();
  for (const bool callback_road : {false, true}) {
    SCOPED_TRACE(callback_road ? "call-back road" : "blocking road");
    log().Clear();
    const std::shared_ptr<Scanner> scanner = Start(table);
    std::vector<ScannedRow> rows(1000);
    GivenUpBuffers given_up;
    // Each step hands out one buffer; the fourth starts the fifth fetch.
    for (int step = 0; step < 4; ++step) {
      int returned = 0;
      const int err = NextOn(callback_road, *scanner, 1000, rows.data(), &returned, &given_up);
      ASSERT_EQ(err, 0);
      ASSERT_GT(returned, 0);
    }
    // The fifth passes over the empty tablet, in two requests.
    EXPECT_TRUE(test::Eventually([&] { return log().Count(TableCall(ScanProc)) == 6; }));
    EXPECT_TRUE(test::Eventually([&] { return scanner->num_scans() == 5; }));
    // The rows handed out stay valid in the given-up buffers.
    EXPECT_EQ(given_up.size(), 3u);
    CloseOn(callback_road, *scanner);
  }
}

TEST_F(ScannerTest, ANextThatWaitsForTheRefillIsHandedItsBufferAndKeepsEveryEarlierOne) {
  Table& table = FullAndEmptyTablets();
  const std::shared_ptr<Scanner> scanner = Start(table);
  std::vector<ScannedRow> rows(1000);
  GivenUpBuffers given_up;
  std::vector<std::string> keys;
  const auto next = [&] {
    int returned = 0;
    EXPECT_EQ(scanner->Next(1000, rows.data(), &returned, &given_up), 0);
    for (int i = 0; i < returned; ++i) keys.emplace_back(rows[i].key());
    return returned;
  };
  // The fifth step takes the buffer of the fifth fetch and starts the sixth in the background,
  // whose reply is held while the next step waits for it.
  for (int step = 0; step < 4; ++step) ASSERT_GT(next(), 0);
  ASSERT_TRUE(test::Eventually([&] { return scanner->num_scans() == 5; }));
  const std::shared_ptr<standin::HeldReplies> held = faults().Hold(TableCall(ScanProc), 1);
  ASSERT_GT(next(), 0);
  ASSERT_TRUE(held->Await());
  std::thread waiting([&] { EXPECT_GT(next(), 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // Real time: the clock stands.
  held->Release();
  waiting.join();
  while (next() > 0) {
  }
  EXPECT_EQ(keys, Keys({{0, 250}, {300, 600}}));
  // Each buffer handed out but the current one was given up once, in order, its rows readable.
  std::vector<std::string> kept;
  for (const std::unique_ptr<ScanAheadBuffer>& buffer : given_up) {
    for (const ScannedRow& row : buffer->rows) kept.emplace_back(row.key());
  }
  ASSERT_GT(given_up.size(), 5u);
  ASSERT_LT(kept.size(), keys.size());
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), keys.begin()));
  EXPECT_EQ(scanner->Close(), 0);
}

// Five blocking steps, after which the blocking road's refill queues the sixth fetch's buffer, and
// then the call-back Next or GetRowFromBuffer (with a blocking step once nothing is buffered) to
// the end. The refill leaves the records of a buffer's rows to whoever takes it: the queued buffer
// shows its rows to the view of the scanner's fill, and gives them whole to the later steps. The
// keys read; each value is checked against what the fixture put. `next_async` is the fixture's.
using NextAsyncFn = int (*)(Scanner&, int, ScannedRow*, int*, GivenUpBuffers*);
std::vector<std::string> ReadPastAQueuedBuffer(Scanner& scanner, bool by_row,
                                               NextAsyncFn next_async) {
  std::vector<ScannedRow> rows(1000);
  GivenUpBuffers given_up;
  std::vector<std::string> keys;
  const auto keep = [&](const ScannedRow& row) {
    const std::string key(row.key());
    const int n = std::stoi(key.substr(1));
    EXPECT_EQ(std::string_view(row.bytes + row.key_len, row.value_len),
              std::string(1000, static_cast<char>('a' + n % 26)))
        << key;
    keys.push_back(key);
  };
  for (int step = 0; step < 5; ++step) {
    int returned = 0;
    EXPECT_EQ(scanner.Next(1000, rows.data(), &returned, &given_up), 0);
    EXPECT_GT(returned, 0);
    for (int i = 0; i < returned; ++i) keep(rows[i]);
  }
  // The fifth step started the sixth fetch in the background, which queues its buffer.
  EXPECT_TRUE(test::Eventually([&] {
    const Scanner::Fill fill = scanner.fill();
    return fill.buffered_responses == 1 && fill.fetches_in_flight == 0;
  }));
  EXPECT_TRUE(scanner.fill().unread_rows);
  for (;;) {
    int returned = 0;
    int err = 0;
    if (by_row) {
      ScannedRow* row = nullptr;
      err = scanner.GetRowFromBuffer(&row, nullptr, &given_up);
      EXPECT_EQ(err, 0);
      if (row != nullptr) {
        keep(*row);
        scanner.AdvanceRow();
        continue;
      }
      // Nothing buffered: a blocking step fetches the rest.
      err = scanner.Next(1000, rows.data(), &returned, &given_up);
    } else {
      err = next_async(scanner, 1000, rows.data(), &returned, &given_up);
    }
    EXPECT_EQ(err, 0);
    if (err != 0 || returned == 0) return keys;
    for (int i = 0; i < returned; ++i) keep(rows[i]);
  }
}

// The same, once with each later form, on scanners of one table that `start` makes; `close_on`
// is the fixture's close of the road read on.
void ReadEachLaterFormPastAQueuedBuffer(const std::function<std::shared_ptr<Scanner>()>& start,
                                        NextAsyncFn next_async, void (*close_on)(bool, Scanner&)) {
  for (const bool by_row : {false, true}) {
    SCOPED_TRACE(by_row ? "GetRowFromBuffer" : "call-back Next");
    const std::shared_ptr<Scanner> scanner = start();
    EXPECT_EQ(ReadPastAQueuedBuffer(*scanner, by_row, next_async), Keys({{0, 250}, {300, 600}}));
    close_on(!by_row, *scanner);
  }
}

TEST_F(ScannerTest, ABufferThatTheBlockingRoadsRefillQueuedGivesItsRowsToEveryLaterStep) {
  Table& table = FullAndEmptyTablets();
  ReadEachLaterFormPastAQueuedBuffer([&] { return Start(table); }, NextAsync, CloseOn);
}

TEST_F(ScannerTest, AnIndexTableAsksForFewRowsFirstAndThenForNoCount) {
  const Fid fid = cluster_.tables().MakeTable("/t.i", {.json = true, .index = true});
  Fill(fid, 0, 3000, 100);
  Table& table = Open("/t.i");
  const Read read = ReadAll(*Start(table));
  EXPECT_EQ(read.keys, Keys({{0, 3000}}));
  std::vector<uint64_t> counts;
  for (const ScanRequest& request : ScanRequests()) {
    counts.push_back(request.has_maxrows() ? request.maxrows() : 0);
    EXPECT_EQ(request.siexpectedversion(), SIndexInfo::v6dot1);
  }
  ASSERT_GE(counts.size(), 5u);
  EXPECT_THAT(std::vector<uint64_t>(counts.begin(), counts.begin() + 5),
              ElementsAre(128u, 512u, 512u, 0u, 0u));
}

TEST_F(ScannerTest, AFetchCapMakesEveryRequestAskForThatManyRows) {
  Table& table = FullAndEmptyTablets();
  const Read read =
      ReadAll(*Start(table, {.start_key = Key(10), .stop_key = Key(14), .max_rows = 1}));
  EXPECT_EQ(read.keys, Keys({{10, 14}}));
  for (const ScanRequest& request : ScanRequests()) EXPECT_EQ(request.maxrows(), 1u);
}

TEST_F(ScannerTest, AScanFromAKeyToItselfReturnsThatRow) {
  Table& table = FullAndEmptyTablets();
  const Read read = ReadAll(*Start(table, {.start_key = Key(7), .stop_key = Key(7)}));
  EXPECT_EQ(read.keys, Keys({{7, 8}}));
  EXPECT_EQ(ScanRequests().front().endkey(), Key(7) + std::string(1, '\0'));
}

TEST_F(ScannerTest, ASplitAndAMovedTabletDuringTheScanLoseNoRow) {
  Table& table = FullAndEmptyTablets();
  clock_.SkipSleeps();
  const std::shared_ptr<Scanner> scanner = Start(table);
  std::vector<ScannedRow> rows(10);
  GivenUpBuffers given_up;
  std::vector<std::string> keys;
  int returned = 0;
  ASSERT_EQ(scanner->Next(10, rows.data(), &returned, &given_up), 0);
  for (int i = 0; i < returned; ++i) keys.emplace_back(rows[i].key());

  // The tablet being read splits; the last one moves to another container.
  const std::vector<standin::table::Tablet> tablets = cluster_.tables().Tablets(fid_);
  ASSERT_OK(cluster_.tables().Split(tablets[0].fid));
  const uint32_t other = tablets[1].fid.cid;
  ASSERT_OK(
      cluster_.tables()
          .Move(tablets.back().fid, other == tablets.back().fid.cid ? tablets[0].fid.cid : other)
          .status());
  const Read rest = ReadAll(*scanner);
  EXPECT_EQ(rest.err, 0);
  keys.insert(keys.end(), rest.keys.begin(), rest.keys.end());
  EXPECT_EQ(keys, Keys({{0, 250}, {300, 600}}));
}

TEST_F(ScannerTest, AFailedFetchEndsTheScanWithItsCodeOnEveryLaterStep) {
  Table& table = FullAndEmptyTablets();
  struct Case {
    int status;
    int result;
  };
  const Case cases[] = {
      {EACCES, -EACCES},         {EINVAL, -EINVAL}, {EFBIG, -EFBIG},
      {EOPNOTSUPP, -EOPNOTSUPP}, {ENOSYS, ENOSYS},  {EIO, EIO},
  };
  for (const Case& c : cases) {
    for (const bool callback_road : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.status << (callback_road ? " call-back" : " blocking"));
      const std::shared_ptr<Scanner> scanner = Start(table);
      std::vector<ScannedRow> rows(10);
      GivenUpBuffers given_up;
      int returned = 0;
      ASSERT_EQ(scanner->Next(10, rows.data(), &returned, &given_up), 0);  // The first buffer.
      ASSERT_EQ(returned, 10);
      // The rest of the first buffer, and then the failure.
      faults().Add(TableCall(ScanProc), Fault().Answer(c.status), standin::kAlways);
      int err = 0;
      do {
        err = NextOn(callback_road, *scanner, 10, rows.data(), &returned, &given_up);
      } while (err == 0 && returned > 0);
      EXPECT_EQ(err, c.result);
      EXPECT_EQ(returned, 0);
      const size_t sent = log().Count(TableCall(ScanProc));
      for (int again = 0; again < 3; ++again) {
        // A stream reader's fetch leaves at the gate and keeps the failure.
        bool refill = false;
        int bytes = 0;
        EXPECT_EQ(scanner->FetchData(&refill, &bytes), 0);
        ScannedRow* row = nullptr;
        EXPECT_EQ(scanner->GetRowFromBuffer(&row, nullptr, &given_up), c.result);
        EXPECT_EQ(row, nullptr);
        EXPECT_EQ(scanner->Next(10, rows.data(), &returned, &given_up), c.result);
        EXPECT_EQ(NextAsync(*scanner, 10, rows.data(), &returned, &given_up), c.result);
        EXPECT_EQ(returned, 0);
      }
      EXPECT_EQ(log().Count(TableCall(ScanProc)), sent);
      scanner->Close();
      faults().Clear();
    }
  }
}

TEST_F(ScannerTest, AReplyWhosePayloadItsRowsDoNotDescribeEndsTheScanAndTheNextScanWorks) {
  Table& table = FullAndEmptyTablets();
  faults().Add(TableCall(ScanProc), Fault().AppendPayload(3), 1);
  const Read failed = ReadAll(*Start(table));
  EXPECT_EQ(failed.err, -EINVAL);
  EXPECT_TRUE(failed.keys.empty());
  const Read read = ReadAll(*Start(table));
  EXPECT_EQ(read.err, 0);
  EXPECT_EQ(read.keys.size(), 550u);
}

// ERANGE sends the request again to the tablet looked up anew, after a pause that grows by 100 ms
// within one fetch and starts again with the next; a failure after the retries ends the scan.
TEST_F(ScannerTest, AMovedRangeIsAskedAgainAfterGrowingPausesUntilTheNextAnswer) {
  Table& table = FullAndEmptyTablets();
  clock_.SkipSleeps();
  for (const bool callback_road : {false, true}) {
    SCOPED_TRACE(callback_road ? "call-back road" : "blocking road");
    clock_.ClearSleeps();
    log().Clear();
    const std::shared_ptr<Scanner> scanner = Start(table);
    std::vector<ScannedRow> rows(1000);
    GivenUpBuffers given_up;
    int returned = 0;
    const auto next = [&] {
      return NextOn(callback_road, *scanner, 1000, rows.data(), &returned, &given_up);
    };
    faults().Add(TableCall(ScanProc), Fault().Answer(ERANGE), 3);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(rows[0].key(), Key(0));
    EXPECT_THAT(clock_.SleepsMs(), ElementsAre(100, 200, 300));
    EXPECT_EQ(log().Count(TableCall(ScanProc)), 4u);

    // The next fetch starts its pauses anew, and a failure after them is the scan's.
    faults().Add(TableCall(ScanProc), Fault().Answer(ERANGE), 2);
    faults().Add(TableCall(ScanProc), Fault().Answer(EACCES), standin::kAlways);
    EXPECT_EQ(next(), -EACCES);
    EXPECT_EQ(returned, 0);
    EXPECT_THAT(clock_.SleepsMs(), ElementsAre(100, 200, 300, 100, 200));
    EXPECT_EQ(next(), -EACCES);
    EXPECT_EQ(log().Count(TableCall(ScanProc)), 7u);
    faults().Clear();
    CloseOn(callback_road, *scanner);
  }
}

// A retry whose new lookup of the tablet fails ends the scan, on both roads, and sends no more.
TEST_F(ScannerTest, ARetryWhoseLookupFailsEndsTheScan) {
  Table& table = FullAndEmptyTablets();
  clock_.SkipSleeps();
  struct Case {
    int status;
    int result;
  };
  for (const Case& c : {Case{ESTALE, ESTALE}, Case{ERANGE, EACCES}}) {
    for (const bool callback_road : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.status << (callback_road ? " call-back" : " blocking"));
      const std::shared_ptr<Scanner> scanner = Start(table);
      std::vector<ScannedRow> rows(1000);
      GivenUpBuffers given_up;
      int returned = 0;
      const auto next = [&] {
        return NextOn(callback_road, *scanner, 1000, rows.data(), &returned, &given_up);
      };
      ASSERT_EQ(next(), 0);
      // The request layer tries a stale tablet once more itself, so ESTALE comes every time.
      faults().Add(TableCall(ScanProc), Fault().Answer(c.status),
                   c.status == ESTALE ? standin::kAlways : 1);
      faults().Add(TableCall(TabletLookupProc), Fault().Answer(EACCES), standin::kAlways);
      log().Clear();
      EXPECT_EQ(next(), c.result);
      EXPECT_EQ(returned, 0);
      EXPECT_GE(log().Count(TableCall(TabletLookupProc)), 1u);
      const size_t sent = log().Count(TableCall(ScanProc));
      EXPECT_EQ(next(), c.result);
      EXPECT_EQ(log().Count(TableCall(ScanProc)), sent);
      faults().Clear();
      CloseOn(callback_road, *scanner);
    }
  }
}

TEST_F(ScannerTest, AStaleTabletThatALookupGivesAgainEndsTheScanWithEstale) {
  Table& table = FullAndEmptyTablets();
  faults().Add(TableCall(ScanProc), Fault().Answer(ESTALE), standin::kAlways);
  EXPECT_EQ(ReadAll(*Start(table)).err, ESTALE);
}

// A scanner is used by one thread at a time, so a close meets a fetch of the background, or on the
// call-back road a Next that runs on the table's queue.
TEST_F(ScannerTest, ClosingDuringAFetchReturnsAfterIt) {
  Table& table = FullAndEmptyTablets();
  struct Case {
    const char* what;
    bool callback_road;
    bool background;
    int status = 0;  // The held reply's.
  };
  for (const Case& c : {Case{"blocking road, background fetch", false, true},
                        Case{"call-back road, background fetch", true, true},
                        Case{"call-back road, a Next that fetches", true, false},
                        Case{"call-back road, a Next whose fetch fails", true, false, EIO}}) {
    SCOPED_TRACE(c.what);
    const std::shared_ptr<Scanner> scanner = Start(table);
    std::vector<ScannedRow> rows(1000);
    GivenUpBuffers given_up;
    int returned = 0;
    const auto next = [&] {
      return NextOn(c.callback_road, *scanner, 1000, rows.data(), &returned, &given_up);
    };
    for (int step = 0; step < (c.background ? 3 : 1); ++step) ASSERT_EQ(next(), 0);
    Step pending;
    std::shared_ptr<standin::HeldReplies> held;
    if (c.background) {
      // The fourth step fetches on the caller's road and starts the fifth fetch in the
      // background, whose reply is held.
      held = faults().Hold(TableCall(ScanProc), 2);
      std::thread fourth([&] {
        ASSERT_TRUE(held->Await());
        ASSERT_TRUE(held->ReleaseOne());
      });
      ASSERT_EQ(next(), 0);
      fourth.join();
    } else {
      held = std::make_shared<standin::HeldReplies>();
      Fault fault;
      if (c.status != 0) fault.Answer(c.status);
      faults().Add(TableCall(ScanProc), fault.HoldIn(held), 1);
      scanner->Next(10, rows.data(), &returned, &given_up, Finished, &pending);
    }
    ASSERT_TRUE(test::Eventually([&] { return held->size() == 1; }));
    Event closed;
    std::thread closer([&] {
      CloseOn(c.callback_road, *scanner);
      closed.Set();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // Real time: the clock stands.
    EXPECT_FALSE(closed.IsSet());
    held->Release();
    closed.Wait();
    closer.join();
    if (!c.background) {
      pending.done.Wait();
      EXPECT_EQ(pending.err, c.status);
      EXPECT_EQ(returned, c.status == 0 ? 10 : 0);
    }
    EXPECT_EQ(scanner->MemoryUsage(), 0u);
    EXPECT_EQ(scanner->Close(), 0);  // Closed already.
  }
}

// The flush before the first fetch sends what the table's buffers hold, so the scan sees it; a
// failure recorded before stays for the application, and a row that was not sent is not seen.
TEST_F(ScannerTest, TheFlushBeforeTheFirstFetchSendsBufferedRowsAndLeavesARecordedFailure) {
  cluster_.tables().MakeTable("/p", {.families = {"f"}});
  Table& table = Open("/p");
  PutBuffers& buffers = table.inode().Attached<PutBuffers>();
  for (const bool callback_road : {false, true}) {
    SCOPED_TRACE(callback_road ? "call-back road" : "blocking road");
    const std::string key = callback_road ? "b" : "a";
    test::RowLog sent;
    TestRow* row = TestRow::Simple(key, "v", put_kind::kPutAsync, &sent);
    ASSERT_OK(buffers.PutRow(row, EncodedSizeBound(*row)));
    const std::shared_ptr<Scanner> scanner = Start(table, {.flush_before_fetch = true});
    const Read read = callback_road ? ReadAllAsync(*scanner) : ReadAll(*scanner);
    EXPECT_EQ(read.err, 0);
    EXPECT_EQ(read.keys.back(), key);
    EXPECT_EQ(sent.callbacks, 1);
    EXPECT_EQ(sent.status, 0);
  }

  for (const bool callback_road : {false, true}) {
    SCOPED_TRACE(callback_road ? "call-back road, a failure recorded"
                               : "blocking road, a failure recorded");
    test::RowLog unsent;
    TestRow* row = TestRow::Simple(callback_road ? "d" : "c", "v", put_kind::kPutAsync, &unsent);
    ASSERT_OK(buffers.PutRow(row, EncodedSizeBound(*row)));
    table.set_periodic_flush_failed(EACCES);
    const std::shared_ptr<Scanner> scanner = Start(table, {.flush_before_fetch = true});
    const Read read = callback_road ? ReadAllAsync(*scanner) : ReadAll(*scanner);
    EXPECT_EQ(read.err, 0);
    EXPECT_THAT(read.keys, ElementsAre("a", "b"));
    EXPECT_EQ(unsent.callbacks, 1);
    EXPECT_EQ(unsent.status, EACCES);
    EXPECT_EQ(table.periodic_flush_failure(), EACCES);
    // The next put is told, and the row stays the caller's.
    const std::unique_ptr<TestRow> next(TestRow::Simple("e", "v"));
    EXPECT_EQ(buffers.PutRow(next.get(), EncodedSizeBound(*next)), Status(EIO));
    EXPECT_EQ(table.periodic_flush_failure(), 0);
  }
}

// Credentials that cannot be made are the start's failure: no request goes out empty-handed.
TEST_F(ScannerTest, AScanAsAUserWhoCannotBeResolvedDoesNotStart) {
  Table& table = FullAndEmptyTablets();
  auto scanner = std::make_shared<Scanner>();
  {
    const ScopedIdentity unknown(Identity({.uid = 7999}));
    EXPECT_EQ(scanner->Init(table, {}), Status(EINVAL));
  }
  EXPECT_EQ(scanner->Close(), 0);
  CloseAsync(*scanner);
  EXPECT_EQ(log().Count(TableCall(ScanProc)), 0u);
}

TEST_F(ScannerTest, ScanIdsCountOnInTheLowBitsAboveTheClientsId) {
  const uint64_t client_id = 0x1234567800010000ull;
  const uint64_t first = Scanner::NextScanId(client_id);
  const uint64_t second = Scanner::NextScanId(client_id);
  EXPECT_EQ(first & ~uint64_t{0xffff}, client_id);
  EXPECT_EQ(second & ~uint64_t{0xffff}, client_id);
  EXPECT_EQ((second - first) & 0xffff, 1u);
}

// A protected table on a secure cluster: every reply comes sealed under a key of its own.
class SealedScanTest : public ScanTest {
 protected:
  SealedScanTest() : ScanTest({.secure = true}) {}

  // The rows of ScannerTest's four tablets, in a table whose traffic is encrypted.
  Table& ProtectedTable() {
    const Fid fid = cluster_.tables().MakeTable(
        "/t", {.split_keys = {Key(250), Key(300), Key(350)}, .json = true});
    Fill(fid, 0, 250, 1000);
    Fill(fid, 300, 300, 1000);
    files().SetWireSecurity("/t", true);
    return Open("/t");
  }

  // Every row to the end of the scan or its first failure, each checked against what Fill put.
  static Read ReadChecked(Scanner& scanner, bool callback_road) {
    Read read;
    std::vector<ScannedRow> rows(50);
    GivenUpBuffers given_up;
    for (;;) {
      int returned = 0;
      read.err = NextOn(callback_road, scanner, 50, rows.data(), &returned, &given_up);
      for (int i = 0; i < returned; ++i) {
        const std::string key(rows[i].key());
        const int n = std::stoi(key.substr(1));
        EXPECT_EQ(std::string_view(rows[i].bytes + rows[i].key_len, rows[i].value_len),
                  std::string(1000, static_cast<char>('a' + n % 26)))
            << key;
        read.keys.push_back(key);
      }
      if (read.err != 0 || returned == 0) return read;
    }
  }
};

// Sealed replies are opened before their rows are handed out, also those of the refills that run
// while the caller reads. One that fails its check ends the scan at its rows with the decryption's
// failure, on every later step, whether it answered the first fetch or a refill.
TEST_F(SealedScanTest, EachReplyIsOpenedBeforeItsRowsAndOneThatFailsItsCheckEndsTheScan) {
  Table& table = ProtectedTable();
  const std::vector<std::string> expected = Keys({{0, 250}, {300, 600}});
  size_t replies = 0;
  for (const bool callback_road : {false, true}) {
    SCOPED_TRACE(callback_road ? "call-back" : "blocking");
    log().Clear();
    const std::shared_ptr<Scanner> scanner = Start(table);
    const Read read = ReadChecked(*scanner, callback_road);
    EXPECT_EQ(read.err, 0);
    EXPECT_EQ(read.keys, expected);
    CloseOn(callback_road, *scanner);
    replies = log().Count(TableCall(ScanProc));
  }
  ASSERT_GT(replies, 7u);

  // The first, the second, a refill's, and the last, which ends the scan.
  for (const size_t failing : {size_t{1}, size_t{2}, size_t{7}, replies}) {
    for (const bool callback_road : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "reply " << failing << (callback_road ? " call-back" : " blocking"));
      if (failing > 1) faults().Add(TableCall(ScanProc), Fault(), failing - 1);
      faults().Add(TableCall(ScanProc), Fault().FlipPayloadByte(100), 1);
      const std::shared_ptr<Scanner> scanner = Start(table);
      const Read read = ReadChecked(*scanner, callback_road);
      EXPECT_EQ(read.err, EIO);
      // What came before the damaged reply, and nothing of it or after it.
      ASSERT_LE(read.keys.size(), expected.size());
      EXPECT_EQ(read.keys,
                std::vector<std::string>(expected.begin(), expected.begin() + read.keys.size()));
      EXPECT_EQ(read.keys.empty(), failing == 1);
      EXPECT_LT(read.keys.size(), expected.size());
      std::vector<ScannedRow> rows(10);
      GivenUpBuffers given_up;
      int returned = 0;
      EXPECT_EQ(scanner->Next(10, rows.data(), &returned, &given_up), EIO);
      EXPECT_EQ(NextAsync(*scanner, 10, rows.data(), &returned, &given_up), EIO);
      EXPECT_EQ(returned, 0);
      EXPECT_EQ(scanner->error(), EIO);
      CloseOn(callback_road, *scanner);
      faults().Clear();
    }
  }
}

// A sealed buffer that the blocking road's refill queued is recorded and opened by the later step
// that takes it, whichever form that is.
TEST_F(SealedScanTest, ABufferThatTheBlockingRoadsRefillQueuedIsOpenedForEveryLaterStep) {
  Table& table = ProtectedTable();
  ReadEachLaterFormPastAQueuedBuffer([&] { return Start(table); }, NextAsync, CloseOn);
}

}  // namespace
}  // namespace vorn::fs
