#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/table/table_c_test.h"
#include "dispatch/handle_pool.h"
#include "dispatch/vorn_thread_pool.h"
#include "proto/dbserver.pb.h"
#include "standin/net/held_replies.h"
#include "table/core/table_ops.h"

namespace vorn::test {
namespace {

using fs::GetProc;
using fs::PutProc;
using fs::TabletLookupProc;
using standin::Fault;
using standin::TableCall;
using testing::ElementsAre;

const byte_t* B(const char* text) { return reinterpret_cast<const byte_t*>(text); }

struct Outcome {
  Called called;
  static void OnMutation(int32_t status, hb_client_t, hb_mutation_t mutation, hb_result_t result,
                         void* self) {
    if (result != nullptr) hb_result_destroy(result);
    hb_mutation_destroy(mutation);
    static_cast<Outcome*>(self)->called.Set(status);
  }
  static void OnGet(int32_t status, hb_client_t, hb_get_t, hb_result_t result, void* self) {
    if (result != nullptr) hb_result_destroy(result);
    static_cast<Outcome*>(self)->called.Set(status);
  }
};

// One worker, in a process of its own, so that what is sent while it waits is taken at once.
class PutRunTest : public TableCTest {
 protected:
  void Configure() override { SetProperty("fs.vorn.pool.threads", "1"); }
  void SetUp() override {
    TableCTest::SetUp();
    cluster_.tables().MakeTable("/u", {.families = {"cf1"}});
  }

  void SendPut(const char* table, const char* key, const char* value, Outcome* outcome,
               bool bufferable = true) {
    hb_put_t put = nullptr;
    ASSERT_EQ(hb_put_create(B(key), std::strlen(key), &put), 0);
    ASSERT_EQ(hb_mutation_set_table(put, table, std::strlen(table)), 0);
    ASSERT_EQ(hb_mutation_set_bufferable(put, bufferable), 0);
    if (value != nullptr) {
      ASSERT_EQ(hb_put_add_column(put, B("cf1"), 3, B("q"), 1, B(value), std::strlen(value)), 0);
    }
    ASSERT_EQ(hb_mutation_send(client_, put, Outcome::OnMutation, outcome), 0);
  }

  // A get of another table, served once a worker's short wait for a put is over.
  void ExpectAGetServedSoon() {
    hb_get_t get = nullptr;
    ASSERT_EQ(hb_get_create(B("r"), 1, &get), 0);
    ASSERT_EQ(hb_get_set_table(get, "/u", 2), 0);
    Outcome read;
    ASSERT_EQ(hb_get_send(client_, get, Outcome::OnGet, &read), 0);
    ASSERT_TRUE(
        clock_.AdvanceUntil(std::chrono::milliseconds(1), [&] { return read.called.done(); }));
    EXPECT_EQ(read.called.Wait(), 0);
    EXPECT_EQ(hb_get_destroy(get), 0);
  }

  std::vector<std::string> Read(const char* table, const char* key) {
    hb_get_t get = nullptr;
    EXPECT_EQ(hb_get_create(B(key), std::strlen(key), &get), 0);
    EXPECT_EQ(hb_get_set_table(get, table, std::strlen(table)), 0);
    std::vector<std::string> values;
    struct Read {
      Called called;
      std::vector<std::string>* values;
    } read{.values = &values};
    EXPECT_EQ(hb_get_send(
                  client_, get,
                  [](int32_t status, hb_client_t, hb_get_t, hb_result_t result, void* self) {
                    auto* reading = static_cast<Read*>(self);
                    const hb_cell_t** cells = nullptr;
                    size_t count = 0;
                    if (result != nullptr && hb_result_get_cells(result, &cells, &count) == 0) {
                      for (size_t i = 0; i < count; ++i) {
                        reading->values->emplace_back(
                            reinterpret_cast<const char*>(cells[i]->value), cells[i]->value_len);
                      }
                    }
                    if (result != nullptr) hb_result_destroy(result);
                    reading->called.Set(status);
                  },
                  &read),
              0);
    EXPECT_EQ(read.called.Wait(), 0);
    EXPECT_EQ(hb_get_destroy(get), 0);
    return values;
  }
};

// While the worker waits for a get, puts of two tables and one without cells queue up; the worker
// then takes them all at once. Each puts its row in the order sent and calls back once.
TEST_F(PutRunTest, PutsTakenTogetherKeepTheirOrderAndEachCallsBackOnce) {
  auto held = faults().Hold(TableCall(GetProc));
  hb_get_t get = nullptr;
  ASSERT_EQ(hb_get_create(B("r"), 1, &get), 0);
  ASSERT_EQ(hb_get_set_table(get, "/t", 2), 0);
  Outcome waiting;
  ASSERT_EQ(hb_get_send(client_, get, Outcome::OnGet, &waiting), 0);
  ASSERT_TRUE(held->Await());

  struct Sent {
    const char* table;
    const char* key;
    const char* value;  // Null: a put without cells.
  };
  const std::vector<Sent> sent = {{"/t", "r", "first"},  {"/t", "s", "one"},   {"/t", "e", nullptr},
                                  {"/t", "r", "second"}, {"/u", "r", "other"}, {"/t", "s", "two"}};
  std::vector<Outcome> outcomes(sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    SendPut(sent[i].table, sent[i].key, sent[i].value, &outcomes[i]);
  }
  // The empty put, its run not yet taken, has not called back.
  EXPECT_FALSE(outcomes[2].called.done());
  held->Release();
  ASSERT_EQ(waiting.called.Wait(), 0);
  EXPECT_EQ(outcomes[2].called.Wait(), 0);

  Called flushed;
  ASSERT_EQ(hb_client_flush(client_, Called::OnClient, &flushed), 0);
  EXPECT_EQ(flushed.Wait(), 0);
  for (Outcome& outcome : outcomes) {
    EXPECT_TRUE(outcome.called.done());  // Before the flush's.
    EXPECT_EQ(outcome.called.Wait(), 0);
  }
  EXPECT_THAT(Read("/t", "r"), ElementsAre("second"));
  EXPECT_THAT(Read("/t", "s"), ElementsAre("two"));
  EXPECT_THAT(Read("/t", "e"), ElementsAre());
  EXPECT_THAT(Read("/u", "r"), ElementsAre("other"));
  EXPECT_EQ(hb_get_destroy(get), 0);
}

// A flush's call-back that is still running when the client is destroyed from another thread
// holds the destroy's call-back back until it has returned: once the destroy has called back, a
// caller may free what its call-backs use.
TEST_F(PutRunTest, TheDestroyCallsBackOnlyOnceARunningFlushCallBackHasReturned) {
  auto held = faults().Hold(TableCall(PutProc));
  Outcome put;
  SendPut("/t", "r", "v", &put);
  struct Flush {
    std::atomic<bool> entered = false;
    std::atomic<bool> release = false;
    std::atomic<bool> returned = false;
  } flush;
  ASSERT_EQ(hb_client_flush(
                client_,
                [](int32_t, hb_client_t, void* self) {
                  auto* f = static_cast<Flush*>(self);
                  f->entered = true;
                  while (!f->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  f->returned = true;
                },
                &flush),
            0);
  ASSERT_TRUE(held->Await());
  held->Release();
  ASSERT_TRUE(Eventually([&] { return flush.entered.load(); }));
  EXPECT_EQ(put.called.Wait(), 0);

  struct Destroy {
    Called called;
    Flush* flush;
    std::atomic<bool> after_flush = false;
  } destroy{.flush = &flush};
  ASSERT_EQ(hb_client_destroy(
                client_,
                [](int32_t status, hb_client_t, void* self) {
                  auto* d = static_cast<Destroy*>(self);
                  d->after_flush = d->flush->returned.load();
                  d->called.Set(status);
                },
                &destroy),
            0);
  client_ = nullptr;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(destroy.called.done());
  flush.release = true;
  EXPECT_EQ(destroy.called.Wait(), 0);
  EXPECT_TRUE(destroy.after_flush);
}

// The one worker waits only a short while for the answer to a put that it flushed: a put that the
// server holds leaves the worker free for a get, and calls back once when it is answered.
TEST_F(PutRunTest, APutHeldAtTheServerHoldsUpNoWorker) {
  auto held = faults().Hold(TableCall(PutProc));
  Outcome written;
  SendPut("/t", "r", "v", &written, /*bufferable=*/false);
  ASSERT_TRUE(held->Await());

  // Served while the put is held.
  ExpectAGetServedSoon();
  EXPECT_FALSE(written.called.done());
  held->Release();
  EXPECT_EQ(written.called.Wait(), 0);
  EXPECT_THAT(Read("/t", "r"), ElementsAre("v"));
}

// Two workers. The worker that takes a put while the other is idle flushes it itself and stands
// in for its round trip; the other, left alone, only waits a short while for a second put. So two
// puts held at the server still leave a worker for a get, and both call back once answered.
class PutRunPairTest : public PutRunTest {
 protected:
  void Configure() override { SetProperty("fs.vorn.pool.threads", "2"); }
};

TEST_F(PutRunPairTest, PutsHeldAtTheServerLeaveAWorkerForAGet) {
  fs::HandlePool& pool = *fs::VornThreadPool::GetInstance();
  ASSERT_TRUE(Eventually([&] { return pool.idleWorkers() == 2; }));
  auto held = faults().Hold(TableCall(PutProc), 2);
  const char* const keys[] = {"a", "b"};
  std::vector<Outcome> written(2);
  for (size_t i = 0; i < written.size(); ++i) {
    SendPut("/t", keys[i], keys[i], &written[i], /*bufferable=*/false);
    ASSERT_TRUE(held->Await(i + 1));
  }

  ExpectAGetServedSoon();
  for (Outcome& outcome : written) EXPECT_FALSE(outcome.called.done());
  held->Release();
  for (Outcome& outcome : written) EXPECT_EQ(outcome.called.Wait(), 0);
  EXPECT_THAT(Read("/t", "a"), ElementsAre("a"));
  EXPECT_THAT(Read("/t", "b"), ElementsAre("b"));
}

// Two workers, and put buffers that are flushed once they hold more than 1 MiB.
class PutRunRetryTest : public PutRunTest {
 protected:
  void Configure() override {
    SetProperty("fs.vorn.pool.threads", "2");
    SetProperty("db.vorn.putbuffer.threshold.mb", "1");
  }
  void SetUp() override {
    PutRunTest::SetUp();
    table_ = cluster_.tables().MakeTable("/s", {.split_keys = {"m", "t"}, .families = {"cf1"}});
  }

  fs::Fid table_;
};

// A row of a run is flushed, found stale and run again on the other worker while the run's worker
// still waits for the tablet of a later row. The retried row tells its own pick-up; the run must
// not tell it again, or the client handle would count it twice and never answer a flush.
TEST_F(PutRunRetryTest, ARowRetriedWhileItsRunGoesOnIsPickedUpOnce) {
  const std::string half(512 << 10, 'n');
  const std::string more(700 << 10, 'a');
  fs::HandlePool& pool = *fs::VornThreadPool::GetInstance();
  Outcome early;
  SendPut("/s", "n", half.c_str(), &early);  // Buffered on a tablet of its own.
  ASSERT_TRUE(Eventually([&] { return pool.queued() == 0 && pool.idleWorkers() == 2; }));

  // Each worker in turn takes a get of the first tablet, whose lookup is then cached, and waits.
  auto gets = faults().Hold(TableCall(GetProc), 2);
  std::vector<hb_get_t> held(2);
  std::vector<Outcome> got(2);
  for (size_t i = 0; i < held.size(); ++i) {
    ASSERT_EQ(hb_get_create(B("a"), 1, &held[i]), 0);
    ASSERT_EQ(hb_get_set_table(held[i], "/s", 2), 0);
    ASSERT_EQ(hb_get_send(client_, held[i], Outcome::OnGet, &got[i]), 0);
    ASSERT_TRUE(gets->Await(i + 1));
  }

  // The lookup of the last tablet is held; puts are stale until the first row is queued again,
  // and those that the first tablet takes are counted.
  auto lookup = std::make_shared<standin::HeldReplies>();
  auto heldOnce = std::make_shared<std::atomic<bool>>(false);
  faults().Add(TableCall(TabletLookupProc), [lookup, heldOnce](const standin::Request& request) {
    if (request.As<fs::TabletLookupRequest>().key() != "z" || heldOnce->exchange(true)) {
      return Fault();
    }
    return Fault().HoldIn(lookup);
  });
  const fs::Fid first = cluster_.tables().Tablets(table_).front().fid;
  auto stale = std::make_shared<std::atomic<bool>>(true);
  auto taken = std::make_shared<std::atomic<int>>(0);
  faults().Add(TableCall(PutProc), [stale, first, taken](const standin::Request& request) {
    if (stale->load()) return Fault().Answer(ESTALE);
    if (fs::Fid::From(request.As<fs::PutRequest>().tablet()) == first) ++*taken;
    return Fault();
  });

  // The run: the large row goes to the first tablet's buffer; the next one, of a tablet not yet
  // known, flushes it for room and then waits for the lookup.
  Outcome retried;
  Outcome last;
  SendPut("/s", "a", more.c_str(), &retried);
  SendPut("/s", "z", "z", &last);
  ASSERT_TRUE(gets->ReleaseOne());
  ASSERT_TRUE(lookup->Await());
  // The stale flush queues the first row again. Its table is opened anew, which may queue the
  // connection's flusher of expired tables first: the queue holds one or two handles.
  ASSERT_TRUE(Eventually([&] { return pool.queued() != 0; }));
  stale->store(false);
  // The other worker, once its get is done, puts the row again and flushes it while the run waits.
  gets->Release();
  ASSERT_TRUE(Eventually(
      [&] { return taken->load() == 1 && pool.queued() == 0 && pool.idleWorkers() == 1; }));
  EXPECT_FALSE(retried.called.done());  // Its first run has not finished.
  lookup->Release();

  Called flushed;
  ASSERT_EQ(hb_client_flush(client_, Called::OnClient, &flushed), 0);
  EXPECT_EQ(flushed.Wait(), 0);
  for (Outcome* outcome : {&early, &retried, &last}) {
    EXPECT_TRUE(outcome->called.done());  // Before the flush's.
    EXPECT_EQ(outcome->called.Wait(), 0);
  }
  EXPECT_THAT(Read("/s", "a"), ElementsAre(more));
  EXPECT_THAT(Read("/s", "z"), ElementsAre("z"));
  EXPECT_EQ(taken->load(), 1) << "the row is put once after its stale answers";
  for (Outcome& outcome : got) EXPECT_EQ(outcome.called.Wait(), 0);
  for (hb_get_t get : held) EXPECT_EQ(hb_get_destroy(get), 0);
}

// A flush made once every row before it is picked up pushes the put buffers out on its caller's
// thread. A row sent and picked up while that push is on its way does not hold the flush up, and
// stays buffered.
TEST_F(PutRunTest, AFlushThatPushesTheBuffersIsAnsweredForTheRowsSentBeforeIt) {
  auto held = faults().Hold(TableCall(PutProc));
  fs::HandlePool& pool = *fs::VornThreadPool::GetInstance();
  const auto allPutAway = [&] { return pool.queued() == 0 && pool.idleWorkers() == 1; };
  Outcome before;
  SendPut("/t", "a", "one", &before);
  ASSERT_TRUE(Eventually(allPutAway));
  Called flushed;
  std::thread flusher([&] { EXPECT_EQ(hb_client_flush(client_, Called::OnClient, &flushed), 0); });
  const bool pushed = held->Await();
  Outcome during;
  SendPut("/t", "b", "two", &during);
  const bool putAway = Eventually(allPutAway);
  held->Release();
  flusher.join();
  ASSERT_TRUE(pushed);
  ASSERT_TRUE(putAway);
  EXPECT_EQ(flushed.Wait(), 0);
  EXPECT_EQ(before.called.Wait(), 0);
  EXPECT_FALSE(during.called.done());

  Called again;
  ASSERT_EQ(hb_client_flush(client_, Called::OnClient, &again), 0);
  EXPECT_EQ(again.Wait(), 0);
  EXPECT_EQ(during.called.Wait(), 0);
  EXPECT_THAT(Read("/t", "b"), ElementsAre("two"));
}

// One worker of the high-priority pool, so that the rows of one flush are delivered in one run, in
// key order.
class DeliveryRunTest : public PutRunTest {
 protected:
  void Configure() override {
    PutRunTest::Configure();
    SetProperty("fs.vorn.highpri.pool.threads", "1");
  }
};

// Bufferable puts of one flush, whose call-backs each try to destroy and to send the next put, and
// send their own again with a second cell.
struct Deliveries {
  static constexpr int kRows = 40;
  struct Row {
    Deliveries* all = nullptr;
    int index = 0;
    hb_mutation_t mutation = nullptr;
    Called first;
    Called second;
    int nextDestroyed = 0;
    Called nextSent;
  };

  static void OnFirst(int32_t status, hb_client_t client, hb_mutation_t mutation,
                      hb_result_t result, void* self) {
    auto* row = static_cast<Row*>(self);
    if (result != nullptr) hb_result_destroy(result);
    if (row->index + 1 < kRows) {
      Row& next = row->all->rows[row->index + 1];
      row->nextDestroyed = hb_mutation_destroy(next.mutation);
      EXPECT_EQ(hb_mutation_send(client, next.mutation, OnNextSent, &next), 0);
    }
    ++row->all->firstDone;
    row->first.Set(status);
    EXPECT_EQ(hb_put_add_column(mutation, B("cf1"), 3, B("r"), 1, B("two"), 3), 0);
    EXPECT_EQ(hb_mutation_send(client, mutation, OnSecond, row), 0);
  }
  static void OnNextSent(int32_t status, hb_client_t, hb_mutation_t, hb_result_t, void* self) {
    static_cast<Row*>(self)->nextSent.Set(status);
  }
  static void OnSecond(int32_t status, hb_client_t, hb_mutation_t mutation, hb_result_t result,
                       void* self) {
    if (result != nullptr) hb_result_destroy(result);
    EXPECT_EQ(hb_mutation_destroy(mutation), 0);
    static_cast<Row*>(self)->second.Set(status);
  }

  std::vector<Row> rows = std::vector<Row>(kRows);
  std::atomic<int> firstDone = 0;
};

// The rows of one flush are answered together. Until its own call-back has run, a mutation stays
// in flight for every call-back before it, which can neither destroy nor send it; each call-back
// may send its own mutation again. Every call-back runs once, a flush answers after those of the
// mutations sent before it, and the second cells are stored.
TEST_F(DeliveryRunTest, EachMutationOfARunOfDeliveriesStaysInFlightUntilItsOwnCallBack) {
  Deliveries all;
  std::vector<std::string> keys;
  keys.reserve(Deliveries::kRows);  // A put keeps its key's pointer.
  for (Deliveries::Row& row : all.rows) {
    row.all = &all;
    row.index = static_cast<int>(keys.size());
    const std::string& key = keys.emplace_back("k" + std::to_string(100 + row.index));
    ASSERT_EQ(hb_put_create(B(key.c_str()), key.size(), &row.mutation), 0);
    ASSERT_EQ(hb_mutation_set_table(row.mutation, "/t", 2), 0);
    ASSERT_EQ(hb_put_add_column(row.mutation, B("cf1"), 3, B("q"), 1, B("one"), 3), 0);
  }
  auto held = faults().Hold(TableCall(PutProc));
  // Sent once all are made: a call-back touches the next one.
  for (Deliveries::Row& row : all.rows) {
    ASSERT_EQ(hb_mutation_send(client_, row.mutation, Deliveries::OnFirst, &row), 0);
  }
  // Every row is in the put buffers and its send recorded before the flush goes out: then all 40
  // complete on the high-priority worker, in order, and a call-back may touch the next row, whose
  // own call-back comes after it. (A row answered before its worker recorded the send completes on
  // that worker: mutations of one client handle may finish in any order.)
  fs::HandlePool& pool = *fs::VornThreadPool::GetInstance();
  ASSERT_TRUE(Eventually([&] { return pool.queued() == 0 && pool.idleWorkers() == 1; }));
  struct Flush {
    Called called;
    std::atomic<int>* done;
    int seen = -1;
  } flush{.done = &all.firstDone};
  const auto onFlush = [](int32_t status, hb_client_t, void* self) {
    auto* f = static_cast<Flush*>(self);
    f->seen = f->done->load();
    f->called.Set(status);
  };
  // With every row picked up, the flush pushes the buffers out and waits for them on its caller's
  // thread.
  std::thread flusher([&] { EXPECT_EQ(hb_client_flush(client_, onFlush, &flush), 0); });
  const bool sent = held->Await();
  held->Release();
  flusher.join();
  ASSERT_TRUE(sent);
  EXPECT_EQ(flush.called.Wait(), 0);
  EXPECT_EQ(flush.seen, Deliveries::kRows);
  for (Deliveries::Row& row : all.rows) {
    EXPECT_EQ(row.first.Wait(), 0) << row.index;
    if (row.index + 1 < Deliveries::kRows) {
      EXPECT_EQ(row.nextDestroyed, EINVAL) << row.index;
    }
    if (row.index > 0) {
      EXPECT_EQ(row.nextSent.Wait(), EINVAL) << row.index;
    }
  }

  Called again;
  ASSERT_EQ(hb_client_flush(client_, Called::OnClient, &again), 0);
  EXPECT_EQ(again.Wait(), 0);
  for (Deliveries::Row& row : all.rows) {
    EXPECT_TRUE(row.second.done()) << row.index;  // Before the flush's.
    EXPECT_EQ(row.second.Wait(), 0) << row.index;
  }
  for (const std::string& key : keys) {
    EXPECT_THAT(Read("/t", key.c_str()), ElementsAre("one", "two"));
  }
}

}  // namespace
}  // namespace vorn::test
