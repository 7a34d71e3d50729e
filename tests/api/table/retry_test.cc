#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/table/get_handle.h"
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
  bool keepResult = false;
  hb_result_t result = nullptr;
  static void OnMutation(int32_t status, hb_client_t, hb_mutation_t, hb_result_t result,
                         void* self) {
    if (result != nullptr) hb_result_destroy(result);
    static_cast<Outcome*>(self)->called.Set(status);
  }
  static void OnGet(int32_t status, hb_client_t, hb_get_t, hb_result_t result, void* self) {
    auto* outcome = static_cast<Outcome*>(self);
    if (outcome->keepResult) {
      outcome->result = result;
    } else if (result != nullptr) {
      hb_result_destroy(result);
    }
    outcome->called.Set(status);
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

TEST_F(StaleRetryTest, ALongTablePathIsReopenedWhole) {
  std::string path;
  for (const char* part : {"a", "b", "c"}) {
    path += "/" + std::string(96, *part);
    files().MakeDirectory(path);
  }
  path += "/tables-0";
  ASSERT_EQ(path.size(), 300U);
  cluster_.tables().MakeTable(path, {.families = {"cf1"}});
  const LogCapture log(fs::Module::LibTableApi, fs::TraceLevel::kDebug);
  faults().Add(TableCall(PutProc), Fault().Answer(ESTALE), standin::kAlways);
  hb_put_t put = MakePut(path.c_str());
  Outcome stale;
  ASSERT_EQ(hb_mutation_send(client_, put, Outcome::OnMutation, &stale), 0);
  ASSERT_EQ(stale.called.Wait(), ESTALE);
  const size_t bothRuns = cluster_.log().Count(TableCall(PutProc));
  faults().Clear();
  faults().Add(TableCall(PutProc), Fault().Answer(ESTALE), bothRuns / 2);
  Outcome retried;
  ASSERT_EQ(hb_mutation_send(client_, put, Outcome::OnMutation, &retried), 0);
  EXPECT_EQ(retried.called.Wait(), ESTALE);  // The handle has used its one retry.
  hb_put_t again = MakePut(path.c_str());
  faults().Clear();
  faults().Add(TableCall(PutProc), Fault().Answer(ESTALE), bothRuns / 2);
  Outcome reopened;
  ASSERT_EQ(hb_mutation_send(client_, again, Outcome::OnMutation, &reopened), 0);
  EXPECT_EQ(reopened.called.Wait(), 0);
  // The retry wrote to the table of the whole path: a cut one names no table.
  hb_get_t get = nullptr;
  ASSERT_EQ(hb_get_create(B("r"), 1, &get), 0);
  ASSERT_EQ(hb_get_set_table(get, path.c_str(), path.size()), 0);
  Outcome read;
  read.keepResult = true;
  ASSERT_EQ(hb_get_send(client_, get, Outcome::OnGet, &read), 0);
  ASSERT_EQ(read.called.Wait(), 0);
  size_t cells = 0;
  ASSERT_EQ(hb_result_get_cell_count(read.result, &cells), 0);
  EXPECT_EQ(cells, 1U);
  EXPECT_EQ(hb_result_destroy(read.result), 0);
  EXPECT_EQ(hb_get_destroy(get), 0);
  EXPECT_EQ(hb_mutation_destroy(put), 0);
  EXPECT_EQ(hb_mutation_destroy(again), 0);
}

// Once the get is no longer in flight, another thread may destroy it at once, though its call-back
// is still to come: its run reads nothing of the handle after that.
TEST_F(StaleRetryTest, ASecondSendOrADestroyInFlightIsRefusedAndTheFirstRunGoesOn) {
  auto held = faults().Hold(TableCall(GetProc));
  hb_get_t get = nullptr;
  ASSERT_EQ(hb_get_create(B("r"), 1, &get), 0);
  ASSERT_EQ(hb_get_set_table(get, "/t", 2), 0);
  Outcome first;
  ASSERT_EQ(hb_get_send(client_, get, Outcome::OnGet, &first), 0);
  ASSERT_TRUE(Eventually([&] { return held->size() == 1; }));
  Outcome second;
  ASSERT_EQ(hb_get_send(client_, get, Outcome::OnGet, &second), 0);
  EXPECT_TRUE(second.called.done());
  EXPECT_EQ(second.called.Wait(), EINVAL);
  EXPECT_EQ(hb_get_destroy(get), EINVAL);
  std::thread destroyer([get] {
    // Watched without a pause, so that the destroy comes as early as the handle allows.
    const auto& inFlight = static_cast<db::ZedaZOGetHandle*>(get)->inFlight;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (inFlight && std::chrono::steady_clock::now() < limit) {
    }
    EXPECT_EQ(hb_get_destroy(get), 0);
  });
  held->Release();
  destroyer.join();
  EXPECT_EQ(first.called.Wait(), 0);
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

// A mutation that the full queue refuses was counted while it was handed over: it leaves nothing
// behind for a flush to wait for, and the destroy of the client answers once the gets are done.
TEST_F(SendQueueTest, AMutationTheQueueRefusesHoldsUpNoFlush) {
  auto held = faults().Hold(TableCall(GetProc), 2);
  constexpr int kGets = 6;  // Two running, four waiting.
  std::vector<hb_get_t> gets(kGets);
  std::vector<Outcome> outcomes(kGets);
  for (int i = 0; i < kGets; ++i) {
    ASSERT_EQ(hb_get_create(B("r"), 1, &gets[i]), 0);
    ASSERT_EQ(hb_get_set_table(gets[i], "/t", 2), 0);
    ASSERT_EQ(hb_get_send(client_, gets[i], Outcome::OnGet, &outcomes[i]), 0);
    if (i < 2) {
      ASSERT_TRUE(held->Await(i + 1));  // Each worker takes one and waits.
    }
  }
  hb_put_t put = MakePut();
  Outcome refused;
  ASSERT_EQ(hb_mutation_send(client_, put, Outcome::OnMutation, &refused), 0);
  EXPECT_EQ(refused.called.Wait(), ENOBUFS);

  Called flushed;
  ASSERT_EQ(hb_client_flush(client_, Called::OnClient, &flushed), 0);
  EXPECT_TRUE(flushed.done());  // Nothing sent before it is outstanding.
  EXPECT_EQ(flushed.Wait(), 0);
  held->Release();
  for (Outcome& outcome : outcomes) EXPECT_EQ(outcome.called.Wait(), 0);
  for (hb_get_t get : gets) EXPECT_EQ(hb_get_destroy(get), 0);
  EXPECT_EQ(hb_mutation_destroy(put), 0);
  DestroyClient();
}

}  // namespace
}  // namespace vorn::test
