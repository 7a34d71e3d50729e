/*
 * Scans a table through the C scanner calls and checks which row keys come in which batch. PutRows
 * fills the table and remembers the keys, a scanner is asked for one batch at a time, and an empty
 * batch marks the end. Batches asks for the next batch from inside its own call-back, while
 * NextBatch waits for a single one and so can run either the asynchronous or the blocking call.
 * Only one batch may be outstanding, most settings tried here belong before the first one, and the
 * scanner is destroyed with a call-back that must be waited for.
 */
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/table/scan_handle.h"
#include "api/table/table_c_test.h"
#include "proto/dbserver.pb.h"
#include "standin/net/held_replies.h"
#include "vorn/table_host.h"

namespace vorn::test {
namespace {

using testing::ElementsAre;

const byte_t* B(const char* text) { return reinterpret_cast<const byte_t*>(text); }

// The batches that a scan delivered, as the row keys of each.
struct Batches {
  // Guards keys, which the call-back fills while the test may still be looking at them. Once done
  // has been waited for, no further batch comes and the tests read keys without the lock.
  std::mutex mutex;
  std::vector<std::vector<std::string>> keys;
  Called done;  // Set with the status of the first failure, or 0 after the empty batch.
  hb_scanner_t scanner = nullptr;

  // Asks for the next batch from within the call-back, until the empty one.
  static void OnBatch(int32_t status, hb_scanner_t scanner, hb_result_t* results, size_t count,
                      void* self) {
    auto* batches = static_cast<Batches*>(self);
    std::vector<std::string> keys;
    for (size_t i = 0; i < count; ++i) {
      const byte_t* key = nullptr;
      size_t len = 0;
      EXPECT_EQ(hb_result_get_key(results[i], &key, &len), 0);
      // The key is copied before its result is destroyed on the next line.
      keys.emplace_back(reinterpret_cast<const char*>(key), len);
      EXPECT_EQ(hb_result_destroy(results[i]), 0);
    }
    {
      const std::lock_guard lock(batches->mutex);
      batches->keys.push_back(keys);
    }
    // The batch was recorded first, so a complete scan leaves an empty list as the last entry.
    // After Set this must not touch the object again, because the waiting test may already be
    // leaving its scope.
    if (status != 0 || count == 0) {
      batches->done.Set(status);
      return;
    }
    EXPECT_EQ(hb_scanner_next(scanner, OnBatch, self), 0);
  }
};

class ScannerTest : public TableCTest {
 protected:
  void SetUp() override {
    TableCTest::SetUp();
    // Rows below k125 fall in one tablet and the rest in the other, so 250 rows from k000 to k249
    // make a scan cross the boundary.
    cluster_.tables().MakeTable("/split", {.split_keys = {"k125"}, .families = {"cf1"}});
  }

  // Puts rows k000 ... of one cell each into "/split", buffered, then flushes.
  void PutRows(int count) {
    // Sized once before the loop, so that no string moves while puts hold pointers into it.
    // Growing the vector step by step would move the short strings along with their bytes.
    keys_.resize(count);
    std::vector<hb_put_t> puts;
    for (int i = 0; i < count; ++i) {
      char key[16];
      // Padding with zeroes makes byte order equal number order: k009 sorts before k010. This
      // holds up to 999 rows, and the tests rely on keys_ being in scan order.
      std::snprintf(key, sizeof key, "k%03d", i);
      keys_[i] = key;
      hb_put_t put = nullptr;
      ASSERT_EQ(hb_put_create(B(keys_[i].c_str()), keys_[i].size(), &put), 0);
      ASSERT_EQ(hb_mutation_set_table(put, "/split", 6), 0);
      ASSERT_EQ(hb_put_add_column(put, B("cf1"), 3, B("q"), 1, B("v"), 1), 0);
      ASSERT_EQ(
          hb_mutation_send(
              client_, put,
              [](int32_t status, hb_client_t, hb_mutation_t mutation, hb_result_t result, void*) {
                EXPECT_EQ(status, 0);
                // Nothing here waits for the single puts, so each call-back frees its own result
                // and mutation.
                if (result != nullptr) hb_result_destroy(result);
                hb_mutation_destroy(mutation);
              },
              nullptr),
          0);
    }
    Called flushed;
    ASSERT_EQ(hb_client_flush(client_, Called::OnClient, &flushed), 0);
    ASSERT_EQ(flushed.Wait(), 0);
  }

  hb_scanner_t NewScanner() {
    hb_scanner_t scanner = nullptr;
    EXPECT_EQ(hb_scanner_create(client_, &scanner), 0);
    EXPECT_EQ(hb_scanner_set_table(scanner, "/split", 6), 0);
    return scanner;
  }

  void Destroy(hb_scanner_t scanner) {
    // Lives on the stack, so the wait at the end is needed for more than the status: the call-back
    // writes to it.
    Called destroyed;
    ASSERT_EQ(hb_scanner_destroy(
                  scanner,
                  [](int32_t status, hb_scanner_t, void* self) {
                    static_cast<Called*>(self)->Set(status);
                  },
                  &destroyed),
              0);
    EXPECT_EQ(destroyed.Wait(), 0);
  }

  std::vector<std::string> keys_;
};

TEST_F(ScannerTest, ReadsTwoTabletsInBatchesOfAtMostAHundredInKeyOrder) {
  PutRows(250);
  hb_scanner_t scanner = NewScanner();
  // Asks for 250 rows a batch, more than the hundred that a batch is expected to hold, so the
  // limit and not this number shapes the batches.
  ASSERT_EQ(hb_scanner_set_num_max_rows(scanner, 250), 0);
  // The first fetch's reply is held, so that the first batch is still outstanding when the
  // second is asked for.
  const auto held = faults().Hold(standin::TableCall(fs::ScanProc));
  Batches batches;
  ASSERT_EQ(hb_scanner_next(scanner, Batches::OnBatch, &batches), 0);
  ASSERT_TRUE(held->Await());
  // Asked again before the call-back: refused through its own call-back, the first goes on.
  Called second;
  ASSERT_EQ(hb_scanner_next(
                scanner,
                [](int32_t status, hb_scanner_t, hb_result_t*, size_t count, void* self) {
                  EXPECT_EQ(count, 0U);
                  static_cast<Called*>(self)->Set(status);
                },
                &second),
            0);
  // The refusal arrives while the first fetch is still held, so it does not wait its turn behind
  // it. The checks below see that the first batch is neither finished nor delivered yet.
  EXPECT_EQ(second.Wait(), EINVAL);
  EXPECT_EQ(hb_scanner_set_num_max_rows(scanner, 5), EINVAL);  // Started.
  EXPECT_FALSE(batches.done.done());
  {
    const std::lock_guard lock(batches.mutex);
    EXPECT_THAT(batches.keys, testing::IsEmpty());
  }
  held->Release();
  ASSERT_EQ(batches.done.Wait(), 0);

  std::vector<std::string> all;
  for (const auto& batch : batches.keys) {
    // Sizes are only bounded, since the tablet boundary may also end a batch early; the joined
    // keys must still equal all 250 in order.
    EXPECT_LE(batch.size(), 100U);
    all.insert(all.end(), batch.begin(), batch.end());
  }
  EXPECT_TRUE(batches.keys.back().empty());
  EXPECT_EQ(all, keys_);
  Destroy(scanner);
}

TEST_F(ScannerTest, APrefixFilterNarrowsTheRows) {
  PutRows(30);
  hb_scanner_t scanner = NewScanner();
  const char filter[] = "PrefixFilter('k02')";
  ASSERT_EQ(hb_scanner_set_filter(scanner, filter, sizeof filter - 1), 0);
  // The broken filter is refused, and a good one can still be set after it. 13 is the length of
  // the text without its terminator.
  EXPECT_EQ(hb_scanner_set_filter(scanner, "NoSuchFilter(", 13), EINVAL);
  ASSERT_EQ(hb_scanner_set_filter(scanner, filter, sizeof filter - 1), 0);
  Batches batches;
  ASSERT_EQ(hb_scanner_next(scanner, Batches::OnBatch, &batches), 0);
  ASSERT_EQ(batches.done.Wait(), 0);
  std::vector<std::string> all;
  for (const auto& batch : batches.keys) all.insert(all.end(), batch.begin(), batch.end());
  // The prefix k02 matches k020 to k029, which are the entries from index 20 to the end of the 30.
  EXPECT_EQ(all, std::vector<std::string>(keys_.begin() + 20, keys_.end()));
  Destroy(scanner);
}

// Once a batch's call-back is due the scanner is no longer busy: another thread may destroy it at
// once, and the delivery reads nothing of it after that.
TEST_F(ScannerTest, AScannerDestroyedOnAnotherThreadAsItsBatchIsDeliveredIsNotReadAgain) {
  PutRows(10);
  hb_scanner_t scanner = NewScanner();
  Called delivered;
  ASSERT_EQ(hb_scanner_next(
                scanner,
                [](int32_t status, hb_scanner_t, hb_result_t* results, size_t count, void* self) {
                  for (size_t i = 0; i < count; ++i) EXPECT_EQ(hb_result_destroy(results[i]), 0);
                  static_cast<Called*>(self)->Set(status);
                },
                &delivered),
            0);
  std::thread destroyer([&] {
    // Watched without a pause, so that the destroy comes as early as the scanner allows.
    const db::ZedaZOScanHandle& handle = *db::Scan(scanner);
    // The limit keeps a scanner that stays busy from spinning this thread forever; after 30
    // seconds the destroy is tried anyway.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (handle.busy() && std::chrono::steady_clock::now() < limit) {
    }
    Destroy(scanner);
  });
  // Joined before the wait, as the thread refers to locals of this test. The delivery must still
  // report success though its scanner may already be gone.
  destroyer.join();
  EXPECT_EQ(delivered.Wait(), 0);
}

// One batch asked for through `next` (either road): its keys, or the status when it failed.
std::vector<std::string> NextBatch(hb_scanner_t scanner,
                                   int32_t (*next)(hb_scanner_t, hb_scanner_cb, void*)) {
  struct Batch {
    Called done;
    std::vector<std::string> keys;
  } batch;
  EXPECT_EQ(next(
                scanner,
                [](int32_t status, hb_scanner_t, hb_result_t* results, size_t count, void* self) {
                  auto* batch = static_cast<Batch*>(self);
                  for (size_t i = 0; i < count; ++i) {
                    const byte_t* key = nullptr;
                    size_t len = 0;
                    EXPECT_EQ(hb_result_get_key(results[i], &key, &len), 0);
                    batch->keys.emplace_back(reinterpret_cast<const char*>(key), len);
                    EXPECT_EQ(hb_result_destroy(results[i]), 0);
                  }
                  // Last, because the Batch is on the stack of NextBatch, which may return as soon
                  // as this is set.
                  batch->done.Set(status);
                },
                &batch),
            0);
  if (const int status = batch.done.Wait(); status != 0) {
    // A failure gives one entry that looks like no key, for example "status 22", so callers do not
    // take it for the empty batch that ends a scan.
    return {"status " + std::to_string(status)};
  }
  return batch.keys;
}

// The blocking road reads what the asynchronous one reads: the named column, one version, in
// batches of the size asked for, and its destroy calls back.
TEST_F(ScannerTest, TheBlockingRoadReadsTheNamedColumnInBatches) {
  PutRows(12);
  hb_scanner_t scanner = NewScanner();
  ASSERT_EQ(hb_scanner_set_namespace(scanner, "ns", 2), 0);
  ASSERT_EQ(hb_scanner_add_column(scanner, B("cf1"), 3, B("q"), 1), 0);
  ASSERT_EQ(hb_scanner_set_num_versions(scanner, 1), 0);
  ASSERT_EQ(hb_scanner_set_num_max_rows(scanner, 5), 0);
  std::vector<std::vector<std::string>> batches;
  for (auto batch = NextBatch(scanner, db::mdb_scanner_next_old); !batch.empty();
       batch = NextBatch(scanner, db::mdb_scanner_next_old)) {
    batches.push_back(batch);
    // Twelve rows in fives make three batches, 5, 5 and 2. A scan that never gives an empty batch
    // fails here instead of looping on.
    ASSERT_LE(batches.size(), 3U);
  }
  EXPECT_THAT(batches, ElementsAre(ElementsAre("k000", "k001", "k002", "k003", "k004"),
                                   ElementsAre("k005", "k006", "k007", "k008", "k009"),
                                   ElementsAre("k010", "k011")));
  Called destroyed;
  ASSERT_EQ(
      db::mdb_scanner_destroy_old(
          scanner,
          [](int32_t status, hb_scanner_t, void* self) { static_cast<Called*>(self)->Set(status); },
          &destroyed),
      0);
  EXPECT_EQ(destroyed.Wait(), 0);
}

// On either road, and without delivering a row twice when the fetch from that row comes.
class ScannerSkipTest
    : public ScannerTest,
      public testing::WithParamInterface<int32_t (*)(hb_scanner_t, hb_scanner_cb, void*)> {};

// Every TEST_P of the suite runs twice, once with each next function, and must behave the same.
INSTANTIATE_TEST_SUITE_P(Roads, ScannerSkipTest,
                         testing::Values(hb_scanner_next, db::mdb_scanner_next_old));

TEST_P(ScannerSkipTest, AStartedScanMovedOnToARowPassesOverTheRowsBeforeIt) {
  const auto next = GetParam();
  PutRows(20);
  hb_scanner_t scanner = NewScanner();
  ASSERT_EQ(hb_scanner_set_num_max_rows(scanner, 5), 0);
  {
    const LogCapture log;
    // Before the first batch there is no started scan to move, so the call fails and logs why. The
    // scanner itself stays usable, as the next batch shows.
    EXPECT_EQ(mdb_scanner_set_next_row(scanner, B("k012"), 4), EINVAL);
    EXPECT_THAT(log.Text(), testing::HasSubstr("scanner in scanner handle is NULL"));
  }
  EXPECT_THAT(NextBatch(scanner, next), ElementsAre("k000", "k001", "k002", "k003", "k004"));
  EXPECT_EQ(mdb_scanner_set_next_row(scanner, B("k012"), 0), EINVAL);
  // The first batch ended at k004, so k005 to k011 are passed over and the scan goes on with k012
  // itself.
  ASSERT_EQ(mdb_scanner_set_next_row(scanner, B("k012"), 4), 0);
  std::vector<std::string> rest;
  for (auto batch = NextBatch(scanner, next); !batch.empty(); batch = NextBatch(scanner, next)) {
    rest.insert(rest.end(), batch.begin(), batch.end());
    // The table has 20 rows, so a scan that kept delivering the same ones would stop here.
    ASSERT_LE(rest.size(), 20U) << testing::PrintToString(rest);
  }
  EXPECT_EQ(rest, std::vector<std::string>(keys_.begin() + 12, keys_.end()));
  Destroy(scanner);
}

TEST_F(ScannerTest, ADestroyOfAScannerThatNeverStartedAsksNothing) {
  hb_scanner_t scanner = NewScanner();
  // The end of a range is excluded, so 5 to 5 would hold nothing and is refused.
  EXPECT_EQ(hb_scanner_set_timerange(scanner, 5, 5), EINVAL);
  EXPECT_EQ(hb_scanner_set_timestamp(scanner, INT64_MAX), EINVAL);
  // Though no batch was ever asked for, the destroy must still call back, with status 0.
  Destroy(scanner);
}

}  // namespace
}  // namespace vorn::test
