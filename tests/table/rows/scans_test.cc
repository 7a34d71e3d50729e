// Scans into result objects against the stand-in: the rows of several tablets in key order, the
// blocking and the call-back step, and the code of a document table's failed step.

#include "table/rows/scans.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "dispatch/event.h"
#include "proto/dbserver.pb.h"
#include "standin/net/fault.h"
#include "support/log_capture.h"
#include "support/test_clock.h"
#include "table/rows/c_result.h"
#include "table/rows/rows_fixture.h"
#include "table/rows/scan_work_area.h"
#include "table/rows/writes.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::TableCall;
using testing::ElementsAre;

// A scan of a range with every version, as the C interface's would be.
class TestScan : public ApiCommonScan {
 public:
  TestScan(std::string start, std::string stop) : start_(std::move(start)), stop_(std::move(stop)) {
    // Ten is more than the versions any row here is given, so the limit hides none of them.
    constraint_.maxVersionsSet = true;
    constraint_.maxVersions = 10;
  }
  ApiCommonRowConstraint* getRowConstraint() override { return &constraint_; }
  void releaseRowConstraint(ApiCommonRowConstraint*) override { ++released; }
  FilterMsg* getFilterMsg() override { return nullptr; }
  // A null filter, the only one getFilterMsg gives, counts 1 like the other releases. Any other
  // pointer counts 100, which takes the sum far past the 4 that ScanAll expects.
  void releaseFilterMsg(FilterMsg* filter) override { released += filter == nullptr ? 1 : 100; }
  std::string_view getStartKey() override { return start_; }
  std::string_view getStopKey() override { return stop_; }
  void releaseStartKey(std::string_view) override { ++released; }
  void releaseStopKey(std::string_view) override { ++released; }
  bool getShouldFlush() override { return false; }
  bool getShouldDecompress() override { return false; }

  int released = 0;

 private:
  std::string start_, stop_;
  VornCRowConstraint constraint_;
};

class ScansTest : public test::RowsTest {
 protected:
  // The results of one step: owned keeps them alive and list holds the bare pointers that the
  // calls take. Both have the same order, so the row at an index of one is the row at that index
  // of the other.
  struct Results {
    // The vector starts with n null pointers, which the loop replaces before their addresses go
    // into list.
    explicit Results(size_t n) : owned(n) {
      for (auto& result : owned) {
        result = std::make_unique<VornCResult>();
        result->isRowcolCF = true;
        list.push_back(result.get());
      }
    }
    std::vector<std::unique_ptr<VornCResult>> owned;
    std::vector<ApiCommonResult*> list;
  };

  // Each row scanned, as "key cell cell ...".
  std::vector<std::string> ScanAll(std::string start = "", std::string stop = "") {
    TestScan scan(std::move(start), std::move(stop));
    std::shared_ptr<Scanner> scanner = apiCommonGetScanner(&scan, *table_);
    EXPECT_NE(scanner, nullptr);
    // One release each for the constraint, the filter, the start key and the stop key makes 4, and
    // it is reached before the first row is fetched.
    EXPECT_EQ(scan.released, 4);
    std::vector<std::string> rows;
    for (;;) {
      // Each step gets fresh results, so no cell of an earlier batch can show up in a later row.
      Results results(3);
      int returned = 0;
      EXPECT_EQ(apiCommonScanNext(results.list, *table_, *scanner, &returned), 0);
      // Only a step without rows ends the loop. One with fewer than the three asked for does not,
      // so a short batch in the middle of the scan loses nothing.
      if (returned == 0) break;
      for (int i = 0; i < returned; ++i) {
        std::string row(results.owned[i]->key);
        for (const std::string& cell : CellsOf(results.owned[i].get())) row += " " + cell;
        rows.push_back(row);
      }
    }
    scanner->Close();
    return rows;
  }

  // The code that one call-back step of a new scan of the whole table completes with.
  int AsyncStepOfANewScan() {
    // Everything the step writes to lives on this stack frame, so the method must not return while
    // a started step is still running.
    TestScan scan("", "");
    std::shared_ptr<Scanner> scanner = apiCommonGetScanner(&scan, *table_);
    // The same -1 that err starts with, so a missing scanner is not taken for a step that
    // succeeded with 0.
    if (scanner == nullptr) return -1;
    struct Done {
      Event event;
      int err = -1;
    } done;
    ClientScanWA_ wa;
    Results results(2);
    int returned = 0;
    const int started = apiCommonAsyncScan(
        &results.list, *table_, *scanner, &returned,
        [](void* arg, int err) {
          auto* d = static_cast<Done*>(arg);
          d->err = err;
          d->event.Set();
        },
        &done, &wa);
    // Waits only for a step that started; after a refused start the event might never be set. The
    // start's own code is then returned in place of the call-back's.
    if (started == 0) done.event.Wait();
    scanner->Close();
    return started != 0 ? started : done.err;
  }
};

TEST_F(ScansTest, RowsOfEveryTabletComeInKeyOrderWithAllTheirVersions) {
  Open({.split_keys = {"m"}});
  // Put out of key order and on both sides of the split at m, so the sorted result cannot come
  // from the order of writing.
  for (const char* key : {"z", "a", "n", "b"}) {
    Put(key, {{.qualifier = "q", .value = key, .time = 10}});
  }
  // A second version of row a, at time 20 above the first at 10: the scan gives both, the newer
  // first.
  Put("a", {{.qualifier = "q", .value = "again", .time = 20}});
  EXPECT_THAT(ScanAll(), ElementsAre("a 1:q=again 1:q=a", "b 1:q=b", "n 1:q=n", "z 1:q=z"));
  // The start key belongs to the range and the stop key does not: b is returned and z is left out.
  EXPECT_THAT(ScanAll("b", "z"), ElementsAre("b 1:q=b", "n 1:q=n"));
}

TEST_F(ScansTest, DeletesLeaveInAScanWhatTheyLeaveInAGet) {
  Open();
  Put("row", {{.qualifier = "a", .value = "1", .time = 10},
              {.qualifier = "a", .value = "2", .time = 20},
              {.qualifier = "b", .value = "b", .time = 10}});
  // Names column a at time 20 alone, so its version of time 10 and column b must stay.
  std::unique_ptr<VornCPut> exact = MakePut("row", {{.qualifier = "a", .time = 20}}, 28);
  // MakePut adds its cells as values; the mark that makes one a delete has to be set afterwards.
  exact->families.families[0]->kvs[0]->isDelete = true;
  std::vector<ApiCommonPut*> list = {exact.get()};
  ASSERT_EQ(apiCommonPutOrDelete(list, *table_, true, true, false), 0);
  EXPECT_THAT(ScanAll(), ElementsAre("row 1:a=1 1:b=b"));
}

TEST_F(ScansTest, ADocumentTableThatRefusesTheScanIsAskedAgain) {
  Open({.json = true});
  TestScan scan("", "");
  std::shared_ptr<Scanner> scanner = apiCommonGetScanner(&scan, *table_);
  ASSERT_NE(scanner, nullptr);
  faults().Add(TableCall(ScanProc), Fault().Answer(EINVAL));
  Results results(2);
  int returned = 0;
  EXPECT_EQ(apiCommonScanNext(results.list, *table_, *scanner, &returned), EAGAIN);
  scanner->Close();

  // So is its call-back step, without the line of a step that the server asked to wait.
  test::LogCapture log(Module::Global, TraceLevel::kInfo);
  // A fault added without kAlways answers one request, and the blocking step has used up the
  // first. The capture above starts after that step, so the log holds only what the call-back step
  // writes.
  faults().Add(TableCall(ScanProc), Fault().Answer(EINVAL));
  EXPECT_EQ(AsyncStepOfANewScan(), EAGAIN);
  EXPECT_FALSE(log.Contains("Scanner failed to get"));
}

TEST_F(ScansTest, TheCallBackStepDecodesItsRowsBeforeItCompletes) {
  Open();
  for (const char* key : {"a", "b"}) Put(key, {{.qualifier = "q", .value = key}});
  TestScan scan("", "");
  std::shared_ptr<Scanner> scanner = apiCommonGetScanner(&scan, *table_);
  ASSERT_NE(scanner, nullptr);
  struct Done {
    Event event;
    int err = -1;
    int calls = 0;
  } done;
  auto wa = std::make_unique<ClientScanWA_>();
  // Room for five rows where the table has two: returned, not the size of the list, tells how many
  // were filled.
  Results results(5);
  int returned = 0;
  ASSERT_EQ(apiCommonAsyncScan(
                &results.list, *table_, *scanner, &returned,
                [](void* arg, int err) {
                  auto* d = static_cast<Done*>(arg);
                  d->err = err;
                  ++d->calls;
                  d->event.Set();
                },
                &done, wa.get()),
            0);
  done.event.Wait();
  EXPECT_EQ(done.err, 0);
  EXPECT_EQ(done.calls, 1);
  ASSERT_EQ(returned, 2);
  EXPECT_THAT(CellsOf(results.owned[1].get()), ElementsAre("1:q=b"));
  // Looked at as soon as the call-back has signalled, so the work area has to be given back before
  // the call-back runs, not after it.
  EXPECT_FALSE(wa->inUse);
  scanner->Close();
}

// A scanner whose every fetch the server answers with EAGAIN: the first of its asynchronous steps
// is told at once, then one line for every 101 more, or for those of more than a minute.
TEST_F(ScansTest, ThePausesOfAsynchronousStepsAreToldSparingly) {
  Open();
  test::TestClock clock;
  test::LogCapture log(Module::Global, TraceLevel::kInfo);
  faults().Add(TableCall(ScanProc), Fault().Answer(EAGAIN), standin::kAlways);
  // The 2 is the number of results that AsyncStepOfANewScan asks for; a change there must be made
  // here as well.
  const std::string line = StrFormat("Scanner failed to get 2 rows error = %d", EAGAIN);
  // Counts the places where the text occurs in the whole log. A line that ends in "hit 101 times"
  // starts with the plain text, so it is counted under both.
  const auto lines = [&](std::string_view text) {
    const std::string all = log.Text();
    int count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  };
  EXPECT_EQ(AsyncStepOfANewScan(), EAGAIN);
  EXPECT_EQ(lines(line), 1);
  // With the step above this makes 150. The first is told at once, steps 2 to 102 are the 101 that
  // bring the second line, and 103 to 150 leave 48 untold. Each step has a scanner of its own, so
  // the count must outlive a scanner.
  for (int i = 1; i < 150; ++i) ASSERT_EQ(AsyncStepOfANewScan(), EAGAIN);
  EXPECT_EQ(lines(line), 2);
  EXPECT_EQ(lines(line + " hit 101 times"), 1);
  // The count began again after the 102nd step: 48 steps later a minute passes.
  clock.Advance(Millis(60001));
  // The 151st step is told for the time passed, not the number: 48 untold steps and this one make
  // the 49 in the line.
  EXPECT_EQ(AsyncStepOfANewScan(), EAGAIN);
  EXPECT_EQ(lines(line + " hit 49 times"), 1);
  EXPECT_EQ(lines(line), 3);
}

}  // namespace
}  // namespace vorn::fs
