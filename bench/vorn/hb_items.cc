// The C table door through its installed header: one-row gets and puts waiting for their
// call-backs, bufferable puts from four threads with a flush, and a scan batch by batch.

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/check.h"
#include "items.h"
#include "vorn/table.h"

namespace vorn::bench {
namespace {

// Times the hb_ calls against two tables that one Door makes on its first use. Each sample takes
// that Door, starts its clock, sends operations whose call-backs count on a Latch, and waits on
// the latch before it leaves the stack. The puts write one table; the gets and the scan read the
// other, which the Door fills once and no sample writes. Latencies are microseconds per operation,
// rates are rows per microsecond.
constexpr int kSingles = 2000;
constexpr int kPuts = 100000;
constexpr int kThreads = 4;
// Also the number of keys the Door makes, so kPuts and kSingles, which index the same keys, must
// not exceed it.
constexpr int kScanRows = 100000;
constexpr int kBatch = 100;

// Borrows the string's bytes without a copy or an end mark: the pointer holds only while the
// string lives unchanged, and the length travels separately.
const byte_t* Bytes(const std::string& text) {
  return reinterpret_cast<const byte_t*>(text.data());
}

std::string KeyOf(int i) {
  // Three letters, 13 digits and the closing null fill the 17 bytes: 42 gives row0000000000042.
  // The zero padding makes byte order the same as number order.
  char key[17];
  std::snprintf(key, sizeof key, "row%013d", i);
  return key;
}

// A count of call-backs that a thread waits on.
struct Latch {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  // Failed call-backs are in count as well, so a failure ends the wait and shows up in the check
  // after it.
  int failures = 0;

  // Notifies with the lock still held. The latch is often on the waiter's stack, and the waiter
  // cannot leave WaitFor and destroy it until this call lets go of the mutex.
  void Add(int status) {
    const std::lock_guard lock(mutex);
    ++count;
    failures += status != 0 ? 1 : 0;
    changed.notify_all();
  }
  void WaitFor(int wanted) {
    std::unique_lock lock(mutex);
    // Testing the count covers call-backs that came before the wait began, as well as spurious
    // wake-ups.
    changed.wait(lock, [&] { return count >= wanted; });
  }
};

// A send that found the pool's queue full is told so at once, on the sending thread, which then
// sends the same mutation again.
thread_local bool refused = false;

// Takes the outcome of one put. A refusal neither destroys the mutation nor counts on the latch,
// because PutAll still needs the mutation for its next try; each put is therefore counted once, at
// its final outcome.
void OnMutation(int32_t status, hb_client_t, hb_mutation_t mutation, hb_result_t result,
                void* latch) {
  if (status == ENOBUFS) {
    refused = true;
    return;
  }
  if (result != nullptr) hb_result_destroy(result);
  // From an accepted send on, the mutation belongs to this call-back, so the senders do not touch
  // it afterwards.
  hb_mutation_destroy(mutation);
  static_cast<Latch*>(latch)->Add(status);
}

void OnClient(int32_t status, hb_client_t, void* latch) { static_cast<Latch*>(latch)->Add(status); }

// The door's connection and client, and the two tables of the run, made once.
struct Door {
  // Makes the connection and client, creates both tables, then fills the scanned one. The fill
  // relies on keys, value and client, so it has to come last.
  explicit Door(Session& session)
      : table(session.directory + "/hb-bench"), scanned(session.directory + "/hb-scan") {
    VORN_CHECK(hb_connection_create(nullptr, nullptr, &connection) == 0);
    VORN_CHECK(hb_client_create(connection, &client) == 0);
    hb_admin_t admin = nullptr;
    VORN_CHECK(hb_admin_create(connection, &admin) == 0);
    for (const std::string* path : {&table, &scanned}) {
      hb_columndesc family = nullptr;
      VORN_CHECK(hb_coldesc_create(Bytes("f"), 1, &family) == 0);
      VORN_CHECK(hb_admin_table_create(admin, nullptr, path->c_str(), &family, 1) == 0);
      hb_coldesc_destroy(family);
    }
    // Destroying the admin is answered by a call-back that writes to this latch, so the
    // constructor waits for it before the latch goes out of scope.
    Latch gone;
    VORN_CHECK(hb_admin_destroy(
                   admin,
                   [](int32_t, hb_admin_t, void* latch) { static_cast<Latch*>(latch)->Add(0); },
                   &gone) == 0);
    gone.WaitFor(1);
    for (int i = 0; i < kScanRows; ++i) keys.push_back(KeyOf(i));
    Latch done;
    PutAll(scanned, 0, kScanRows, done);
    Flush();
    done.WaitFor(kScanRows);  // Already there: the flush answers after them.
    VORN_CHECK(done.failures == 0);
  }

  // Sends the puts of keys [first, last), each again while the queue refuses it. Bufferable, they
  // call back once a flush has pushed them out.
  void PutAll(const std::string& path, int first, int last, Latch& done) {
    for (int i = first; i < last; ++i) {
      hb_put_t put = nullptr;
      VORN_CHECK(hb_put_create(Bytes(keys[i]), keys[i].size(), &put) == 0);
      VORN_CHECK(hb_mutation_set_table(put, path.c_str(), path.size()) == 0);
      VORN_CHECK(hb_put_add_column(put, Bytes("f"), 1, Bytes("q"), 1, Bytes(value), value.size()) ==
                 0);
      // Starts as true only to enter the loop. It is cleared before each send, since a refusal
      // sets it during the send; if it is still false afterwards, the put was accepted and the
      // loop ends.
      for (refused = true; refused;) {
        refused = false;
        VORN_CHECK(hb_mutation_send(client, put, OnMutation, &done) == 0);
        // A short pause lets the queue drain instead of spinning on it.
        if (refused) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }

  // Blocks until the flush has called back, which also keeps the latch alive for that call-back.
  void Flush() {
    Latch flushed;
    VORN_CHECK(hb_client_flush(client, OnClient, &flushed) == 0);
    flushed.WaitFor(1);
  }

  hb_connection_t connection = nullptr;
  hb_client_t client = nullptr;
  const std::string table;
  const std::string scanned;
  // Filled by the constructor and only read afterwards, so the threads of ManyPuts index it
  // without a lock.
  std::vector<std::string> keys;
  std::string value = std::string(100, 'v');
};

Door& DoorOf(Session& session) {
  // Built by the first call alone; later calls get the same Door whatever session they pass.
  // Samples call this before starting their clocks, so creating and filling the tables is not
  // timed.
  static Door door(session);
  return door;
}

std::vector<double> OnePuts(Session& session) {
  Door& door = DoorOf(session);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kSingles; ++i) {
    Latch done;
    hb_put_t put = nullptr;
    VORN_CHECK(hb_put_create(Bytes(door.keys[i]), door.keys[i].size(), &put) == 0);
    VORN_CHECK(hb_mutation_set_table(put, door.table.c_str(), door.table.size()) == 0);
    // A bufferable put calls back only after a flush, and this loop makes none before it waits.
    VORN_CHECK(hb_mutation_set_bufferable(put, false) == 0);
    VORN_CHECK(hb_put_add_column(put, Bytes("f"), 1, Bytes("q"), 1, Bytes(door.value),
                                 door.value.size()) == 0);
    VORN_CHECK(hb_mutation_send(door.client, put, OnMutation, &done) == 0);
    done.WaitFor(1);
    VORN_CHECK(done.failures == 0);
  }
  // The mean over the run: 2,000 puts in 8,000 microseconds give 4.0.
  return {MicrosecondsSince(start) / kSingles};
}

// Reads the rows that the Door itself wrote, so it does not depend on a put item having run.
std::vector<double> OneGets(Session& session) {
  Door& door = DoorOf(session);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kSingles; ++i) {
    Latch done;
    hb_get_t get = nullptr;
    VORN_CHECK(hb_get_create(Bytes(door.keys[i]), door.keys[i].size(), &get) == 0);
    VORN_CHECK(hb_get_set_table(get, door.scanned.c_str(), door.scanned.size()) == 0);
    VORN_CHECK(hb_get_send(
                   door.client, get,
                   [](int32_t status, hb_client_t, hb_get_t, hb_result_t result, void* latch) {
                     size_t cells = 0;
                     const bool found = result != nullptr &&
                                        hb_result_get_cell_count(result, &cells) == 0 && cells == 1;
                     if (result != nullptr) hb_result_destroy(result);
                     // A missing row, or one without exactly one cell, is turned into ENOENT, so
                     // that it counts as a failure even when the status is 0.
                     static_cast<Latch*>(latch)->Add(found ? status : ENOENT);
                   },
                   &done) == 0);
    done.WaitFor(1);
    VORN_CHECK(done.failures == 0);
    // Unlike a mutation, the get is destroyed here and not in its call-back, once the wait has
    // shown that the call-back is done with it.
    hb_get_destroy(get);
  }
  return {MicrosecondsSince(start) / kSingles};
}

std::vector<double> ManyPuts(Session& session) {
  Door& door = DoorOf(session);
  const Clock::time_point start = Clock::now();
  Latch done;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&door, &done, t] {
      // Splits the keys into adjoining ranges without overlap: thread 1 sends 25,000 up to but not
      // including 50,000.
      door.PutAll(door.table, t * kPuts / kThreads, (t + 1) * kPuts / kThreads, done);
    });
  }
  // Every put must have been sent before the flush starts, or the flush could miss some.
  for (std::thread& thread : threads) thread.join();
  door.Flush();  // Answers after every put's call-back.
  const double micros = MicrosecondsSince(start);
  done.WaitFor(kPuts);  // Already there.
  VORN_CHECK(done.failures == 0);
  return {kPuts / micros};
}

struct ScanState {
  Latch done;
  // Needs no lock: one batch is asked for at a time, and Scan reads the total only after the latch
  // has been signalled.
  int rows = 0;
};

// Drives the scan as a chain: each batch that holds rows asks for the next, and an empty or failed
// one ends it. The 100,000 rows take at least 1,000 batches of 100 before the empty one.
void OnBatch(int32_t status, hb_scanner_t scanner, hb_result_t* results, size_t count,
             void* state) {
  auto* scan = static_cast<ScanState*>(state);
  for (size_t i = 0; i < count; ++i) hb_result_destroy(results[i]);
  scan->rows += static_cast<int>(count);
  if (status == 0 && count != 0) {
    VORN_CHECK(hb_scanner_next(scanner, OnBatch, state) == 0);
    return;
  }
  // The last use of the state, which sits on Scan's stack and may vanish once the latch is
  // signalled.
  scan->done.Add(status);
}

std::vector<double> Scan(Session& session) {
  Door& door = DoorOf(session);
  hb_scanner_t scanner = nullptr;
  VORN_CHECK(hb_scanner_create(door.client, &scanner) == 0);
  VORN_CHECK(hb_scanner_set_table(scanner, door.scanned.c_str(), door.scanned.size()) == 0);
  VORN_CHECK(hb_scanner_set_num_max_rows(scanner, kBatch) == 0);
  ScanState state;
  const Clock::time_point start = Clock::now();
  VORN_CHECK(hb_scanner_next(scanner, OnBatch, &state) == 0);
  state.done.WaitFor(1);
  const double micros = MicrosecondsSince(start);
  // The row total catches a scan that ended early without an error.
  VORN_CHECK(state.done.failures == 0 && state.rows == kScanRows);
  Latch closed;
  VORN_CHECK(hb_scanner_destroy(
                 scanner,
                 [](int32_t status, hb_scanner_t, void* latch) {
                   static_cast<Latch*>(latch)->Add(status);
                 },
                 &closed) == 0);
  closed.WaitFor(1);
  return {kScanRows / micros};
}

}  // namespace

std::vector<Item> HbItems() {
  const auto prepare = [](Session& session) { DoorOf(session); };
  return {
      {.name = "hb-get",
       .work = "hb_get_send of one row of 100 bytes, waiting for its call-back, one at a time",
       .figures = {{"get", Scale::kLatency, Bar{.value = 3.0, .at_most = true}}},
       .prepare = prepare,
       .sample = OneGets},
      {.name = "hb-put",
       .work =
           "a non-bufferable put of one 100-byte cell, waiting for its call-back, one at a time",
       .figures = {{"put", Scale::kLatency, Bar{.value = 4.0, .at_most = true}}},
       .prepare = prepare,
       .sample = OnePuts},
      {.name = "hb-puts",
       .work = "4 threads send 100,000 bufferable puts of one 100-byte cell, then hb_client_flush",
       .figures = {{"rows", Scale::kRate, Bar{.value = 20}}},
       .prepare = prepare,
       .sample = ManyPuts},
      {.name = "hb-scan",
       .work =
           "a scan of 100,000 rows of 100 bytes in batches of 100, each next from the call-back",
       .figures = {{"rows", Scale::kRate, Bar{.value = 10}}},
       .prepare = prepare,
       .sample = Scan},
  };
}

}  // namespace vorn::bench
