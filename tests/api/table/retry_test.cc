#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/table/table_c_test.h"
#include "standin/net/held_replies.h"
#include "table/core/table_ops.h"

namespace vorn::test {
namespace {

using fs::GetProc;
using fs::PutProc;
using standin::Fault;
using standin::TableCall;

const byte_t* B(const char* text) { return reinterpret_cast<const byte_t*>(text); }

struct Outcome {
  Called called;
  static void OnMutation(int32_t status, hb_client_t, hb_mutation_t, hb_result_t result,
                         void* self) {
    if (result != nullptr) hb_result_destroy(result);
    static_cast<Outcome*>(self)->called.Set(status);
  }
  static void OnGet(int32_t status, hb_client_t, hb_get_t, hb_result_t result, void* self) {
    if (result != nullptr) hb_result_destroy(result);
    static_cast<Outcome*>(self)->called.Set(status);
  }
};

class StaleRetryTest : public TableCTest {
 protected:
  hb_put_t MakePut(const char* table = "/t") {
    hb_put_t put = nullptr;
    EXPECT_EQ(hb_put_create(B("r"), 1, &put), 0);
    EXPECT_EQ(hb_mutation_set_table(put, table, std::strlen(table)), 0);
    EXPECT_EQ(hb_mutation_set_bufferable(put, false), 0);
    EXPECT_EQ(hb_put_add_column(put, B("cf1"), 3, B("q"), 1, B("v"), 1), 0);
    return put;
  }

  int Get() {
    hb_get_t get = nullptr;
    EXPECT_EQ(hb_get_create(B("r"), 1, &get), 0);
    EXPECT_EQ(hb_get_set_table(get, "/t", 2), 0);
    Outcome outcome;
    EXPECT_EQ(hb_get_send(client_, get, Outcome::OnGet, &outcome), 0);
    const int status = outcome.called.Wait();
    EXPECT_EQ(hb_get_destroy(get), 0);
    return status;
  }
};

TEST_F(StaleRetryTest, AStaleGetIsRetriedOnceAndASecondStaleReachesTheCallBack) {
  const LogCapture log(fs::Module::LibTableApi, fs::TraceLevel::kDebug);
  faults().Add(TableCall(GetProc), Fault().Answer(ESTALE), standin::kAlways);
  EXPECT_EQ(Get(), ESTALE);
  EXPECT_TRUE(log.Contains("First try for get failed with error: Stale File handle(116)"));
  faults().Clear();
  EXPECT_EQ(Get(), 0);  // A new handle has its own retry.
}

TEST_F(StaleRetryTest, AStalePutIsRetriedOnceAndCallsBackOnce) {
  const LogCapture log(fs::Module::LibTableApi, fs::TraceLevel::kDebug);
  faults().Add(TableCall(PutProc), Fault().Answer(ESTALE), standin::kAlways);
  hb_put_t put = MakePut();
  Outcome stale;
  ASSERT_EQ(hb_mutation_send(client_, put, Outcome::OnMutation, &stale), 0);
  EXPECT_EQ(stale.called.Wait(), ESTALE);
  EXPECT_TRUE(log.Contains("First try for flush failed with error: Stale File handle(116)"));
  EXPECT_TRUE(log.Contains("expireInode: expiring Inode for /t"));
  const size_t bothRuns = cluster_.log().Count(TableCall(PutProc));
  ASSERT_EQ(bothRuns % 2, 0U);

  // Stale only for the first run: the retry writes the row.
  faults().Clear();
  faults().Add(TableCall(PutProc), Fault().Answer(ESTALE), bothRuns / 2);
  hb_put_t again = MakePut();
  Outcome retried;
  ASSERT_EQ(hb_mutation_send(client_, again, Outcome::OnMutation, &retried), 0);
  EXPECT_EQ(retried.called.Wait(), 0);
  EXPECT_EQ(hb_mutation_destroy(put), 0);
  EXPECT_EQ(hb_mutation_destroy(again), 0);
}

// Two workers and a queue of four, in a process of their own.
class SendQueueTest : public StaleRetryTest {
  void Configure() override {
    SetProperty("fs.vorn.pool.threads", "2");
    SetProperty("fs.vorn.pool.queue.max_size", "4");
  }
};

TEST_F(SendQueueTest, SendsGetEnobufsAtOnceAndStaleRetriesStillFinish) {
  const LogCapture log(fs::Module::LibTableApi, fs::TraceLevel::kDebug);
  auto held = std::make_shared<standin::HeldReplies>();
  // The first answers are stale and held, so that the workers wait and the queue fills; the
  // retries then go past its bound.
  auto answered = std::make_shared<std::atomic<int>>(0);
  faults().Add(TableCall(GetProc), [held, answered](const standin::Request&) {
    return ++*answered <= 12 ? Fault().Answer(ESTALE).HoldIn(held) : Fault();
  });
  constexpr int kQueued = 6;  // Two running, four waiting.
  std::vector<hb_get_t> gets(kQueued + 1);
  std::vector<Outcome> outcomes(kQueued + 1);
  for (int i = 0; i <= kQueued; ++i) {
    ASSERT_EQ(hb_get_create(B("r"), 1, &gets[i]), 0);
    ASSERT_EQ(hb_get_set_table(gets[i], "/t", 2), 0);
  }
  constexpr int kWorkers = 2;
  for (int i = 0; i < kQueued; ++i) {
    ASSERT_EQ(hb_get_send(client_, gets[i], Outcome::OnGet, &outcomes[i]), 0);
    // Each worker takes one of the first two, and waits, before the others fill the queue.
    if (i < kWorkers) {
      ASSERT_TRUE(Eventually([&] { return held->size() == static_cast<size_t>(i + 1); }));
    }
  }
  ASSERT_EQ(hb_get_send(client_, gets[kQueued], Outcome::OnGet, &outcomes[kQueued]), 0);
  EXPECT_TRUE(outcomes[kQueued].called.done());  // Refused on this thread, without waiting.
  EXPECT_EQ(outcomes[kQueued].called.Wait(), ENOBUFS);

  EXPECT_TRUE(Eventually([&] {
    held->Release();
    for (int i = 0; i < kQueued; ++i) {
      if (!outcomes[i].called.done()) return false;
    }
    return true;
  }));
  for (int i = 0; i < kQueued; ++i) {
    EXPECT_THAT(outcomes[i].called.Wait(), testing::AnyOf(0, ESTALE));
  }
  EXPECT_TRUE(log.Contains("First try for get failed"));
  for (hb_get_t get : gets) EXPECT_EQ(hb_get_destroy(get), 0);
}

}  // namespace
}  // namespace vorn::test
