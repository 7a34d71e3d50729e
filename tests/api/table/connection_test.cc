/*
 * Exercises the table client's C calls and the C++ handles behind them, above all the cache of
 * open tables that a connection keeps. A lookup with getVornTableInode takes a reference on an
 * entry and releaseVornTableInode gives it back. The cache tests count opens and closes in the
 * captured trace, so they depend on the exact wording of those log lines. A flusher closes tables
 * in the background, which is why the tests poll for closes with Eventually.
 */
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/table/client_handle.h"
#include "api/table/coldesc_handle.h"
#include "api/table/connection_handle.h"
#include "api/table/result_handle.h"
#include "api/table/table_c_test.h"
#include "base/trace.h"
#include "proto/dbserver.pb.h"
#include "standin/net/held_replies.h"
#include "table/core/table_ops.h"
#include "table/rows/c_result.h"
#include "table/rows/table_admin.h"

namespace vorn::test {
namespace {

using testing::HasSubstr;

class ConnectionTest : public TableCTest {};

// A result on `path` as an operation makes one: under a reference that is dropped at once.
db::ZedaZOResultHandle* MakeResult(hb_client_t client, const char* path) {
  db::ZedaZOConnectionHandle& connection = *db::Client(client)->connection();
  db::ZedaZOTableInode* entry = nullptr;
  EXPECT_EQ(connection.getVornTableInode(path, &entry), 0);
  // A failed expectation does not leave the function, so a failed lookup ends here and the caller
  // asserts on the null.
  if (entry == nullptr) return nullptr;
  auto* result =
      new db::ZedaZOResultHandle(db::Client(client), entry, std::make_unique<fs::VornCResult>());
  // From here on only the reference that the result took for itself keeps the table open.
  connection.releaseVornTableInode(entry);
  return result;
}

// Counts plain substrings, so a path also matches longer ones: "/t" would be found in "/t1". The
// search resumes one character after each hit, so overlapping matches count as well.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST_F(ConnectionTest, RefusesMissingArgumentsWithTheirLine) {
  hb_columndesc descriptor = nullptr;
  const byte_t family[] = "cf1";
  const struct {
    // Gives the lambdas with and without captures one type, so that they fit in one array.
    std::function<int32_t()> call;
    const char* line;
  } cases[] = {
      {[] { return hb_connection_create(nullptr, nullptr, nullptr); },
       "connection handle pointer is NULL"},
      {[] { return hb_connection_destroy(nullptr); }, "connection handle is NULL"},
      {[] { return hb_client_create(nullptr, nullptr); }, "connection handle is NULL"},
      {[&] { return hb_coldesc_create(nullptr, 3, &descriptor); }, "family name is NULL"},
      {[&] { return hb_coldesc_create(family, 0, &descriptor); }, "family name len is 0"},
      {[&] { return hb_coldesc_create(family, 3, nullptr); },
       "column descriptor handle pointer is NULL"},
      {[] { return hb_coldesc_set_ttl(nullptr, 1); }, "column descriptor handle is NULL"},
      {[] { return hb_client_flush(nullptr, nullptr, nullptr); }, "callback is NULL"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that a line logged by an earlier case cannot satisfy this
    // one.
    const LogCapture log;
    EXPECT_EQ(c.call(), EINVAL) << c.line;
    EXPECT_THAT(log.Text(), HasSubstr(c.line));
  }
  // The refused calls must not have written a handle through the pointer they were given.
  EXPECT_EQ(descriptor, nullptr);
  // Here the connection is valid and the missing client pointer alone brings the error.
  EXPECT_EQ(hb_client_create(connection_, nullptr), EINVAL);
}

// With a callback to report through, the call itself returns 0 and EINVAL arrives as the
// callback's status. Without one, the error can only be the return value, as the last check shows.
TEST_F(ConnectionTest, FlushOrDestroyOfNoClientCallsBackWithEinval) {
  Called flushed;
  Called destroyed;
  EXPECT_EQ(hb_client_flush(nullptr, Called::OnClient, &flushed), 0);
  EXPECT_EQ(hb_client_destroy(nullptr, Called::OnClient, &destroyed), 0);
  EXPECT_EQ(flushed.Wait(), EINVAL);
  EXPECT_EQ(destroyed.Wait(), EINVAL);
  EXPECT_EQ(hb_client_destroy(client_, nullptr, nullptr), EINVAL);  // The client lives on.
}

TEST_F(ConnectionTest, FlushWithNothingSentAnswersAtOnce) {
  Called flushed;
  ASSERT_EQ(hb_client_flush(client_, Called::OnClient, &flushed), 0);
  // Must be read before Wait(), which would also accept a callback that came later.
  EXPECT_TRUE(flushed.done());  // On this thread, before the call returned.
  EXPECT_EQ(flushed.Wait(), 0);
}

TEST_F(ConnectionTest, ColumnDescriptorSettingsReachTheFamily) {
  const byte_t name[] = "cf1xyz";
  hb_columndesc descriptor = nullptr;
  // The length decides, not the terminator: 3 bytes of "cf1xyz" make the family "cf1".
  ASSERT_EQ(hb_coldesc_create(name, 3, &descriptor), 0);
  ASSERT_EQ(hb_coldesc_set_maxversions(descriptor, 5), 0);
  ASSERT_EQ(hb_coldesc_set_minversions(descriptor, 2), 0);
  ASSERT_EQ(hb_coldesc_set_ttl(descriptor, 3600), 0);
  // Uses 7 to check that a nonzero value other than 1 also ends up as true.
  ASSERT_EQ(hb_coldesc_set_inmemory(descriptor, 7), 0);
  const db::ZedaZOColDescHandle& made = *db::ColDesc(descriptor);
  EXPECT_EQ(made.name, "cf1");
  const fs::SchemaFamily& family = made.attributes->schfamily();
  EXPECT_EQ(family.maxversions(), 5);
  EXPECT_EQ(family.minversions(), 2);
  // The family holds the setting times 1000: 3600 becomes 3600000.
  EXPECT_EQ(family.ttl(), 3600000);
  EXPECT_TRUE(family.inmemory());
  EXPECT_EQ(hb_coldesc_destroy(descriptor), 0);
}

TEST_F(ConnectionTest, ConcurrentUsersOfOneTableOpenItOnce) {
  const LogCapture log(fs::Module::LibTableApi, fs::TraceLevel::kDebug);
  db::ZedaZOConnectionHandle& connection = *db::Connection(connection_);
  constexpr int kUsers = 16;
  // Sized before the threads start, so each one writes an element of its own and the vector needs
  // no lock.
  std::vector<db::ZedaZOTableInode*> entries(kUsers);
  std::vector<std::thread> users;
  for (int i = 0; i < kUsers; ++i) {
    users.emplace_back([&, i] { EXPECT_EQ(connection.getVornTableInode("/t", &entries[i]), 0); });
  }
  for (std::thread& user : users) user.join();
  EXPECT_EQ(Occurrences(log.Text(), "getVornTableInode: Opening table /t"), 1U);
  for (db::ZedaZOTableInode* entry : entries) {
    ASSERT_EQ(entry, entries[0]);
  }
  // One reference for each user and none for the cache itself: 16 lookups give 16.
  EXPECT_EQ(entries[0]->refs, static_cast<uint64_t>(kUsers));
  for (db::ZedaZOTableInode* entry : entries) connection.releaseVornTableInode(entry);
}

// There is nothing to release after a failed lookup, since the entry pointer stays null.
TEST_F(ConnectionTest, AFailedOpenGivesItsErrorAndNoEntry) {
  db::ZedaZOTableInode* entry = nullptr;
  EXPECT_EQ(db::Connection(connection_)->getVornTableInode("/nothing", &entry), ENOENT);
  EXPECT_EQ(entry, nullptr);
}

// A cache of at most three tables, over the tables /t1 to /t4.
class BoundedCacheTest : public TableCTest {
 protected:
  void Configure() override { SetProperty("fs.vorn.pool.queue.max_size", "3"); }
  void SetUp() override {
    TableCTest::SetUp();
    for (const char* path : {"/t1", "/t2", "/t3", "/t4"}) {
      cluster_.tables().MakeTable(path, {.families = {"cf1"}});
    }
  }

  // Takes a reference on the table and lets go of it.
  void use(const char* path) {
    db::ZedaZOConnectionHandle& connection = *db::Connection(connection_);
    db::ZedaZOTableInode* entry = nullptr;
    ASSERT_EQ(connection.getVornTableInode(path, &entry), 0);
    connection.releaseVornTableInode(entry);
  }

  // A flusher run logs its closes before it ends, and until it has ended a lookup queues no other.
  void awaitFlusher() {
    ASSERT_TRUE(Eventually([&] { return !db::Connection(connection_)->flusherPending(); }));
  }
};

TEST_F(BoundedCacheTest, AFourthTableClosesTheOneReleasedLongestAgo) {
  const LogCapture log(fs::Module::LibTableApi, fs::TraceLevel::kDebug);
  // Nothing holds a reference after use(), so when /t4 exceeds the limit of three, /t1 is the
  // first candidate.
  for (const char* path : {"/t1", "/t2", "/t3", "/t4"}) use(path);
  EXPECT_TRUE(Eventually([&] { return log.Contains("InodeFlusher: Closing Inode /t1"); }))
      << log.Text();
  // The order matters: /t2 is still cached and must be looked up first. Opening /t1 again makes
  // four tables once more and may close the oldest, which could be /t2 if it had not just been
  // used.
  use("/t2");
  use("/t1");
  const std::string text = log.Text();
  EXPECT_EQ(Occurrences(text, "Opening table /t1"), 2U);
  EXPECT_EQ(Occurrences(text, "Opening table /t2"), 1U);
}

TEST_F(BoundedCacheTest, ATableThatAResultHoldsStaysOpenAndTheNextOneGoes) {
  const LogCapture log(fs::Module::LibTableApi, fs::TraceLevel::kDebug);
  // Makes /t1 the oldest of the four tables, yet one in use, so the flusher has to pass over it
  // and take /t2.
  db::ZedaZOResultHandle* result = MakeResult(client_, "/t1");
  ASSERT_NE(result, nullptr);
  for (const char* path : {"/t2", "/t3", "/t4"}) use(path);
  EXPECT_TRUE(Eventually([&] { return log.Contains("InodeFlusher: Closing Inode /t2"); }))
      << log.Text();
  EXPECT_FALSE(log.Contains("Closing Inode /t1"));
  EXPECT_TRUE(fs::apiCommonGetFamilyId(*result->table->get(), "cf1").ok());
  EXPECT_EQ(hb_result_destroy(result), 0);
  awaitFlusher();
  // With /t1, /t3 and /t4 still open, this makes four again and queues a new flusher run, which
  // the wait above allows. Now /t1 can go, although its last reference was dropped after /t3 and
  // /t4 were released.
  use("/t2");
  EXPECT_TRUE(Eventually([&] { return log.Contains("InodeFlusher: Closing Inode /t1"); }))
      << log.Text();
}

// Results made and freed on many threads while the table is expired over and over: every result
// finds its table open, and every expired table is closed once, when its last result has gone.
TEST_F(ConnectionTest, ResultsKeepExpiredTablesOpenWithoutTheConnectionsMutex) {
  const LogCapture log(fs::Module::LibTableApi, fs::TraceLevel::kDebug);
  db::ZedaZOConnectionHandle& connection = *db::Connection(connection_);
  constexpr int kMakers = 4;
  constexpr int kFreers = 4;
  constexpr int kEach = 150;
  // Guards only the deque of results; the counters are atomic.
  std::mutex mutex;
  std::deque<db::ZedaZOResultHandle*> alive;
  std::atomic<int> making = kMakers;
  std::atomic<int> freed = 0;
  std::atomic<bool> opened = false;
  std::atomic<int> expiries = 0;  // Of the open table.
  std::vector<std::thread> threads;
  for (int i = 0; i < kMakers; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < kEach; ++n) {
        // Half of the results come after the open table expired at least once.
        while (n == kEach / 2 && expiries == 0) std::this_thread::yield();
        db::ZedaZOResultHandle* result = MakeResult(client_, "/t");
        ASSERT_NE(result, nullptr);
        // Set only once a result exists, so whoever sees it true knows that the table has been
        // opened.
        opened = true;
        const std::lock_guard lock(mutex);
        alive.push_back(result);
      }
      // Follows this maker's last push, so once the count is 0 the deque can only shrink and the
      // freers may empty it.
      --making;
    });
  }
  for (int i = 0; i < kFreers; ++i) {
    threads.emplace_back([&] {
      // Four makers with 150 results each make 600 to free before the loop ends.
      while (freed < kMakers * kEach) {
        db::ZedaZOResultHandle* result = nullptr;
        {
          // Held only to take a result out. The checks and the destroy run without it, so that
          // they overlap with lookups and expiries.
          const std::lock_guard lock(mutex);
          // Some results outlive several expiries.
          if (alive.size() > 8 || (making == 0 && !alive.empty())) {
            result = alive.front();
            alive.pop_front();
          }
        }
        if (result == nullptr) {
          std::this_thread::yield();
          continue;
        }
        ASSERT_NE(result->table->get(), nullptr);
        EXPECT_TRUE(fs::apiCommonGetFamilyId(*result->table->get(), "cf2").ok());
        EXPECT_EQ(hb_result_destroy(result), 0);
        ++freed;
      }
    });
  }
  threads.emplace_back([&] {
    while (making != 0) {
      // Read before the expiry: if it were read afterwards, an expiry that came before the first
      // open could be counted, and the makers would pass their halfway wait too early.
      const bool open = opened;
      connection.expireTable("/t");
      if (open) ++expiries;
      std::this_thread::yield();
    }
  });
  for (std::thread& thread : threads) thread.join();
  // Expired tables are closed by the flusher that a later use of the cache queues.
  EXPECT_TRUE(Eventually([&] {
    db::ZedaZOTableInode* entry = nullptr;
    EXPECT_EQ(connection.getVornTableInode("/t", &entry), 0);
    connection.releaseVornTableInode(entry);
    const std::string text = log.Text();
    // The lookup above leaves the table open in the cache, so opens exceed closes by one: five
    // opens go with four closes. While an expired table is still unclosed the counts differ by
    // more, and the next poll looks it up again.
    return Occurrences(text, "InodeFlusher: Closing Inode /t") + 1 ==
           Occurrences(text, "getVornTableInode: Opening table /t");
  })) << Occurrences(log.Text(), "getVornTableInode: Opening table /t");
  // The halfway wait puts further lookups after an expiry of the open table, so at least one of
  // them had to open it anew.
  EXPECT_GT(Occurrences(log.Text(), "getVornTableInode: Opening table /t"), 1U);
}

// With a threshold of 5 seconds, advancing the clock by 4 must leave a waiter waiting, and a few
// more one-second steps must end its wait.
class StalledOpenTest : public TableCTest {
  void Configure() override { SetProperty("db.vorn.table.threshold.sec", "5"); }
};

TEST_F(StalledOpenTest, AWaiterGivesUpAfterTheOpenThreshold) {
  const LogCapture log(fs::Module::LibTableApi, fs::TraceLevel::kDebug);
  // Stalls the opener in the middle of its open by keeping back the reply to this call.
  auto held = faults().Hold(standin::TableCall(fs::ColumnFamilyScanProc));
  db::ZedaZOConnectionHandle& connection = *db::Connection(connection_);
  db::ZedaZOTableInode* opened = nullptr;
  std::thread opener([&] { EXPECT_EQ(connection.getVornTableInode("/t", &opened), 0); });
  // Once the call is held, the opener is known to be the one opening, so the second lookup can
  // only wait for it.
  ASSERT_TRUE(Eventually([&] { return held->size() == 1; }));
  // Stays -1 until the waiter's lookup has returned.
  std::atomic<int> waited = -1;
  db::ZedaZOTableInode* none = nullptr;
  std::thread waiter([&] { waited = connection.getVornTableInode("/t", &none); });
  // The waiter logs its lookup under the connection's mutex and lets go of it only in its wait,
  // so once the mutex is free again the wait has its deadline and the clock may move.
  ASSERT_TRUE(Eventually([&] { return Occurrences(log.Text(), "getVornTableInode: /t") == 2; }));
  // Names no table of this test; the call serves only to take the connection's mutex, which it
  // gets once the waiter is in its wait.
  connection.expireTable("/none");
  clock_.Advance(std::chrono::seconds(4));
  // Real time, in which a waiter woken too early could return and be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(waited, -1);  // Still within the threshold.
  ASSERT_TRUE(clock_.AdvanceUntil(std::chrono::seconds(1), [&] { return waited != -1; }));
  EXPECT_EQ(waited, ETIMEDOUT);
  // Can be read before the join, because the waiter stores its atomic status after the lookup has
  // finished with this pointer.
  EXPECT_EQ(none, nullptr);
  // The waiter's timeout does not cancel the open, which succeeds for the opener as soon as the
  // reply is let through.
  held->Release();
  opener.join();
  waiter.join();
  ASSERT_NE(opened, nullptr);
  // Only the opener's reference counts; the waiter that gave up left none behind.
  EXPECT_EQ(opened->refs, 1U);
  connection.releaseVornTableInode(opened);
}

}  // namespace
}  // namespace vorn::test
