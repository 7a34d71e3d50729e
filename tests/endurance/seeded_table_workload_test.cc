// Several threads put, delete, increment, append, get, multi-get and scan rows of one table through
// the table C interface, while the stand-in disturbs the table service's requests and splits,
// merges and moves the table's tablets. Each thread owns its rows (their keys name the thread) and
// checks every answer against a model of them. A call may fail, but only openly, with a code: a
// mutation that failed so may still have been carried out, as one that is sent again after a lost
// reply may, so the model then keeps both outcomes of each cell it touched until the next read
// settles them. What succeeded must be read back: no put whose call-back said so is lost, no read
// returns a cell that is wrong or stale, every call-back comes exactly once, and nothing hangs.
// Puts of one cell that a thread buffers together are read back as the last one sent, also when
// another thread's flush takes some of them on their way first.
//
// VORN_ENDURANCE_SEED picks the seed (1 by default) and VORN_ENDURANCE_SECONDS how long each
// variant runs (3 seconds by default). The operations of each thread follow from the seed; which
// requests the stand-in disturbs also depends on how the threads interleave.

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "endurance/passing_time.h"
#include "endurance/run_settings.h"
#include "endurance/table_workload.h"
#include "endurance/watchdog.h"
#include "standin/disturbances.h"
#include "standin/table/table_service.h"
#include "support/cluster_test.h"
#include "support/tablet_changes.h"
#include "vorn/table.h"

namespace vorn::test {
namespace {

constexpr int kThreads = 4;
constexpr int kRowsPerThread = 16;
constexpr int kBuckets = 4;  // The first byte of a key, so that each thread's rows span tablets.
constexpr uint64_t kDisturbOneIn = 8;
constexpr auto kGrace = std::chrono::seconds(120);  // Beyond the run, before it counts as a hang.
constexpr char kTable[] = "/endurance/table";

// The columns, as "family:qualifier". Plain cells take puts, "f:a" appends as well, and "g:n" is a
// counter that only increments and deletes change.
constexpr std::array<const char*, 4> kPlainColumns = {"f:p0", "f:p1", "f:p2", "g:p3"};
constexpr char kAppended[] = "f:a";
constexpr char kCounter[] = "g:n";

struct Variant {
  const char* name;
  bool secure;
};

// For gtest's messages, which would otherwise show its bytes.
void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

const byte_t* Bytes(const std::string& text) {
  return reinterpret_cast<const byte_t*>(text.data());
}

std::string Text(const byte_t* bytes, size_t length) {
  return {reinterpret_cast<const char*>(bytes), length};
}

// A counter's value as the servers store it, least significant byte first.
std::string CounterBytes(int64_t value) {
  std::string bytes(8, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(static_cast<uint64_t>(value) >> (8 * i));
  }
  return bytes;
}

int64_t CounterValue(const std::string& bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes.size(); ++i)
    value |= uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
  return static_cast<int64_t>(value);
}

// The end of one asynchronous call: its status, the result it was given, and how often it was
// called back, which must be once. Kept until the end of the run, so that a late second call-back
// still finds it.
struct Outcome {
  std::atomic<int> calls = 0;
  int status = 0;
  std::vector<hb_result_t> results;
};

// What one thread expects of its rows: for each cell, the values it may hold (nothing for none).
using Possible = std::vector<std::optional<std::string>>;
using Row = std::map<std::string, Possible>;

class Worker {
 public:
  Worker(hb_client_t client, int index, uint64_t seed)
      : client_(client), index_(index), random_(seed * 1000 + index) {}

  // One operation at random. False, with the reason in `failure`, if the client misbehaved.
  bool Step() {
    kept_.clear();  // The last operation has been called back.
    const int row = static_cast<int>(Pick(kRowsPerThread));
    switch (Pick(12)) {
      case 0:
      case 1:
        return Put(row, /*buffered=*/false);
      case 2:
      case 3:
        return BufferedPuts();
      case 4:
        return Delete(row);
      case 5:
        return Increment(row);
      case 6:
        return Append(row);
      case 7:
      case 8:
        return Get(row);
      case 9:
        return MultiGet();
      default:
        return Scan();
    }
  }

  // Reads back every row of the model.
  bool CheckAll() { return MultiGet(/*all=*/true); }

  // Every call-back came exactly once.
  bool CalledBackOnce() {
    for (const Outcome& outcome : outcomes_) {
      if (outcome.calls != 1) {
        failure_ = fs::StrFormat("a call-back came %d times", outcome.calls.load());
        return false;
      }
    }
    return true;
  }

  uint64_t operations() const { return operations_; }
  const std::map<std::string, uint64_t>& failures() const { return failures_; }
  const std::string& failure() const { return failure_; }

 private:
  // The interface keeps pointers to the bytes of keys and cells until the call-back: these stay
  // for the operation.
  const byte_t* Keep(std::string bytes) { return Bytes(kept_.emplace_back(std::move(bytes))); }

  size_t Pick(size_t below) { return std::uniform_int_distribution<size_t>(0, below - 1)(random_); }

  std::string Key(int row) const {
    return fs::StrFormat("%c-t%d-r%02d", 'a' + row % kBuckets, index_, row);
  }

  std::string Value() {
    std::string value(1 + Pick(64), '\0');
    for (char& byte : value) byte = static_cast<char>(Pick(256));
    return value;
  }

  static std::pair<std::string, std::string> Split(const std::string& column) {
    const size_t colon = column.find(':');
    return {column.substr(0, colon), column.substr(colon + 1)};
  }

  Possible& Cell(int row, const std::string& column) {
    Possible& possible = model_[row][column];
    if (possible.empty()) possible.emplace_back();  // Never written: absent.
    return possible;
  }

  static void Add(Possible& possible, std::optional<std::string> value) {
    if (std::ranges::find(possible, value) == possible.end()) possible.push_back(std::move(value));
  }

  // --- Waiting for call-backs ---

  Outcome& NewOutcome() { return outcomes_.emplace_back(); }

  void Finish(Outcome& outcome, int status, std::vector<hb_result_t> results) {
    {
      std::lock_guard lock(mutex_);
      if (outcome.calls++ == 0) {
        outcome.status = status;
        outcome.results = std::move(results);
      } else {
        for (hb_result_t result : results) hb_result_destroy(result);
      }
    }
    called_.notify_all();
  }

  void Wait(const Outcome& outcome) {
    std::unique_lock lock(mutex_);
    called_.wait(lock, [&outcome] { return outcome.calls > 0; });
  }

  struct Extra {
    Worker* worker;
    Outcome* outcome;
    size_t rows = 0;  // Of a multi-get.
  };

  Extra* Expecting(Outcome& outcome) { return &extras_.emplace_back(Extra{this, &outcome}); }

  static void OnMutation(int32_t status, hb_client_t, hb_mutation_t, hb_result_t result,
                         void* extra) {
    auto* e = static_cast<Extra*>(extra);
    std::vector<hb_result_t> results;
    if (result != nullptr) results.push_back(result);
    e->worker->Finish(*e->outcome, status, std::move(results));
  }

  static void OnGet(int32_t status, hb_client_t, hb_get_t, hb_result_t result, void* extra) {
    OnMutation(status, nullptr, nullptr, result, extra);
  }

  static void OnFlush(int32_t status, hb_client_t, void* extra) {
    OnMutation(status, nullptr, nullptr, nullptr, extra);
  }

  static void OnScan(int32_t status, hb_scanner_t, hb_result_t* results, size_t count,
                     void* extra) {
    auto* e = static_cast<Extra*>(extra);
    e->worker->Finish(*e->outcome, status, std::vector<hb_result_t>(results, results + count));
  }

  // Counts a failure that was reported openly.
  void Failed(const char* what, int status) { ++failures_[fs::StrFormat("%s %d", what, status)]; }

  bool Wrong(const std::string& what) {
    failure_ = fs::StrFormat("thread %d, after %u operations: %s", index_, operations_, what);
    return false;
  }

  static void Release(Outcome& outcome) {
    for (hb_result_t result : outcome.results) hb_result_destroy(result);
    outcome.results.clear();
  }

  // --- Mutations ---

  hb_mutation_t Prepared(hb_mutation_t mutation, bool buffered) {
    hb_mutation_set_table(mutation, kTable, std::strlen(kTable));
    hb_mutation_set_bufferable(mutation, buffered);
    return mutation;
  }

  // Sends the mutation and waits for its call-back. Its status, or -1 when the send was refused.
  // A buffered one is flushed.
  int SendAndWait(hb_mutation_t mutation, Outcome& outcome, bool buffered = false) {
    if (hb_mutation_send(client_, mutation, OnMutation, Expecting(outcome)) != 0) return -1;
    if (buffered && !Flush()) return -1;
    Wait(outcome);
    return outcome.status;
  }

  // Flushes the client, and waits for the flush's call-back.
  bool Flush() {
    Outcome& flushed = NewOutcome();
    if (hb_client_flush(client_, OnFlush, Expecting(flushed)) != 0) return false;
    Wait(flushed);
    return true;
  }

  // A put of some plain cells of the row, and sometimes the appended one.
  struct PutCells {
    int row;
    std::vector<std::pair<std::string, std::string>> cells;
  };

  PutCells MakeCells(int row) {
    PutCells put{row, {}};
    for (const char* column : kPlainColumns) {
      if (Pick(2) == 0) put.cells.emplace_back(column, Value());
    }
    if (Pick(4) == 0) put.cells.emplace_back(kAppended, Value());
    if (put.cells.empty()) put.cells.emplace_back(kPlainColumns[0], Value());
    return put;
  }

  hb_mutation_t MakePut(const PutCells& put, bool buffered) {
    hb_put_t mutation = nullptr;
    const std::string key = Key(put.row);
    hb_put_create(Keep(key), key.size(), &mutation);
    Prepared(mutation, buffered);
    for (const auto& [column, value] : put.cells) {
      const auto [family, qualifier] = Split(column);
      hb_put_add_column(mutation, Keep(family), family.size(), Keep(qualifier), qualifier.size(),
                        Keep(value), value.size());
    }
    return mutation;
  }

  void Settle(const PutCells& put, int status) {
    for (const auto& [column, value] : put.cells) {
      Possible& possible = Cell(put.row, column);
      if (status == 0) possible.clear();
      Add(possible, value);
    }
    if (status != 0) Failed("put", status);
  }

  bool Put(int row, bool buffered) {
    ++operations_;
    const PutCells put = MakeCells(row);
    hb_mutation_t mutation = MakePut(put, buffered);
    Outcome& outcome = NewOutcome();
    const int status = SendAndWait(mutation, outcome);
    Release(outcome);
    hb_mutation_destroy(mutation);
    if (status < 0) return Wrong("a put was refused");
    Settle(put, status);
    return true;
  }

  // A few buffered puts, which a flush of the client sends: each is called back, once it was
  // flushed, and the flush after them all.
  bool BufferedPuts() {
    ++operations_;
    std::vector<PutCells> puts;
    std::vector<hb_mutation_t> mutations;
    std::vector<Outcome*> outcomes;
    for (size_t n = 1 + Pick(6); n > 0; --n) {
      puts.push_back(MakeCells(static_cast<int>(Pick(kRowsPerThread))));
      mutations.push_back(MakePut(puts.back(), /*buffered=*/true));
      outcomes.push_back(&NewOutcome());
      if (hb_mutation_send(client_, mutations.back(), OnMutation, Expecting(*outcomes.back())) !=
          0) {
        return Wrong("a buffered put was refused");
      }
    }
    if (!Flush()) return Wrong("a flush was refused");
    for (size_t i = 0; i < puts.size(); ++i) {
      Wait(*outcomes[i]);
      Release(*outcomes[i]);
      hb_mutation_destroy(mutations[i]);
      Settle(puts[i], outcomes[i]->status);
    }
    return true;
  }

  // Of the whole row, of one family, or of one column, all versions up to now.
  bool Delete(int row) {
    ++operations_;
    const std::string key = Key(row);
    hb_delete_t mutation = nullptr;
    hb_delete_create(Keep(key), key.size(), &mutation);
    std::vector<std::string> columns;
    const size_t kind = Pick(3);
    const std::string family = Pick(2) == 0 ? "f" : "g";
    for (const auto& [column, possible] : model_[row]) {
      if (kind == 0 || (kind == 1 && Split(column).first == family)) columns.push_back(column);
    }
    if (kind == 1) {
      hb_delete_add_column(mutation, Keep(family), family.size(), nullptr, 0, INT64_MAX);
    } else if (kind == 2) {
      const std::string column = Pick(3) == 0 ? kCounter : kPlainColumns[Pick(4)];
      const auto [f, q] = Split(column);
      hb_delete_add_column(mutation, Keep(f), f.size(), Keep(q), q.size(), INT64_MAX);
      columns = {column};
    }
    const bool buffered = Pick(2) == 0;
    Prepared(mutation, buffered);
    Outcome& outcome = NewOutcome();
    int status = SendAndWait(mutation, outcome, buffered);
    Release(outcome);
    hb_mutation_destroy(mutation);
    if (status < 0) return Wrong("a delete was refused");
    for (const std::string& column : columns) {
      Possible& possible = Cell(row, column);
      if (status == 0) possible.clear();
      Add(possible, std::nullopt);
    }
    if (status != 0) Failed("delete", status);
    return true;
  }

  // Mutations whose result gives the new values: it must follow from one of the cell's possible
  // values, and then settles it.
  bool Increment(int row) {
    ++operations_;
    const std::string key = Key(row);
    const int64_t amount = static_cast<int64_t>(Pick(1000)) - 300;
    hb_increment_t mutation = nullptr;
    hb_increment_create(Keep(key), key.size(), &mutation);
    const auto [family, qualifier] = Split(kCounter);
    hb_cell_t cell = {};
    cell.family = const_cast<byte_t*>(Keep(family));
    cell.family_len = family.size();
    cell.qualifier = const_cast<byte_t*>(Keep(qualifier));
    cell.qualifier_len = qualifier.size();
    cell.ts = INT64_MAX;
    hb_increment_add_column(mutation, &cell, amount);
    Prepared(mutation, false);
    Outcome& outcome = NewOutcome();
    const int status = SendAndWait(mutation, outcome);
    Possible& possible = Cell(row, kCounter);
    Possible after;
    for (const auto& value : possible) {
      after.push_back(CounterBytes((value ? CounterValue(*value) : 0) + amount));
    }
    bool kept = true;
    if (status == 0) {
      const std::optional<std::string> got = NewValue(outcome, kCounter);
      if (!got || got->size() != 8) {
        kept = Wrong(fs::StrFormat("an increment of %s gave no counter", key));
      } else {
        int64_t native = 0;
        std::memcpy(&native, got->data(), 8);  // In the machine's byte order.
        const std::string stored = CounterBytes(native);
        if (std::ranges::find(after, stored) == after.end()) {
          kept = Wrong(fs::StrFormat("an increment of %s by %d gave %d", key, amount, native));
        }
        possible = {stored};
      }
    } else if (status > 0) {
      Failed("increment", status);
      for (auto& value : after) Add(possible, std::move(value));
    }
    Release(outcome);
    hb_mutation_destroy(mutation);
    return status < 0 ? Wrong("an increment was refused") : kept;
  }

  bool Append(int row) {
    ++operations_;
    const std::string key = Key(row);
    const std::string added = Value();
    hb_append_t mutation = nullptr;
    hb_append_create(Keep(key), key.size(), &mutation);
    const auto [family, qualifier] = Split(kAppended);
    hb_cell_t cell = {};
    cell.family = const_cast<byte_t*>(Keep(family));
    cell.family_len = family.size();
    cell.qualifier = const_cast<byte_t*>(Keep(qualifier));
    cell.qualifier_len = qualifier.size();
    cell.value = const_cast<byte_t*>(Keep(added));
    cell.value_len = added.size();
    cell.ts = INT64_MAX;
    hb_append_add_column(mutation, &cell);
    Prepared(mutation, false);
    Outcome& outcome = NewOutcome();
    const int status = SendAndWait(mutation, outcome);
    Possible& possible = Cell(row, kAppended);
    Possible after;
    for (const auto& value : possible) after.push_back(value.value_or("") + added);
    bool kept = true;
    if (status == 0) {
      const std::optional<std::string> got = NewValue(outcome, kAppended);
      if (!got || std::ranges::find(after, got) == after.end()) {
        kept = Wrong(fs::StrFormat("an append to %s gave %s", key,
                                   got ? fs::StrFormat("%u bytes", got->size()) : "nothing"));
      }
      possible = {got};
    } else if (status > 0) {
      Failed("append", status);
      for (auto& value : after) Add(possible, std::move(value));
    }
    Release(outcome);
    hb_mutation_destroy(mutation);
    return status < 0 ? Wrong("an append was refused") : kept;
  }

  static std::optional<std::string> NewValue(const Outcome& outcome, const std::string& column) {
    if (outcome.results.empty()) return std::nullopt;
    const auto [family, qualifier] = Split(column);
    const hb_cell_t* cell = nullptr;
    if (hb_result_get_cell(outcome.results[0], Bytes(family), family.size(), Bytes(qualifier),
                           qualifier.size(), &cell) != 0) {
      return std::nullopt;
    }
    return Text(cell->value, cell->value_len);
  }

  // --- Reads ---

  // Checks a row as read against the model, and settles it. With `family`, only that family was
  // read.
  bool Check(int row, hb_result_t result, const std::string& family = "") {
    const std::string key = Key(row);
    std::map<std::string, std::string> cells;
    if (result != nullptr) {
      size_t count = 0;
      hb_result_get_cell_count(result, &count);
      for (size_t i = 0; i < count; ++i) {
        const hb_cell_t* cell = nullptr;
        hb_result_get_cell_at(result, i, &cell);
        if (Text(cell->row, cell->row_len) != key) return Wrong("a cell of another row, in " + key);
        const std::string column =
            Text(cell->family, cell->family_len) + ":" + Text(cell->qualifier, cell->qualifier_len);
        if (!cells.emplace(column, Text(cell->value, cell->value_len)).second) {
          return Wrong(fs::StrFormat("two versions of %s of %s", column, key));
        }
      }
    }
    for (const auto& [column, value] : cells) {
      if (!family.empty() && Split(column).first != family) {
        return Wrong(fs::StrFormat("%s of %s, outside the family read", column, key));
      }
      Possible& possible = Cell(row, column);
      if (std::ranges::find(possible, value) == possible.end()) {
        std::string sizes;
        for (const auto& p : possible) sizes += p ? fs::StrFormat(" %u", p->size()) : " none";
        return Wrong(fs::StrFormat(
            "%s of %s holds %u bytes that were never or no longer put (it may hold:%s)", column,
            key, value.size(), sizes));
      }
      possible = {value};
    }
    for (auto& [column, possible] : model_[row]) {
      if (cells.contains(column) || (!family.empty() && Split(column).first != family)) continue;
      if (std::ranges::find(possible, std::optional<std::string>()) == possible.end()) {
        return Wrong(fs::StrFormat("%s of %s is lost", column, key));
      }
      possible = {std::nullopt};
    }
    return true;
  }

  bool Get(int row) {
    ++operations_;
    const std::string key = Key(row);
    hb_get_t get = nullptr;
    hb_get_create(Bytes(key), key.size(), &get);
    hb_get_set_table(get, kTable, std::strlen(kTable));
    const std::string family = Pick(3) == 0 ? (Pick(2) == 0 ? "f" : "g") : "";
    if (!family.empty()) hb_get_add_column(get, Bytes(family), family.size(), nullptr, 0);
    Outcome& outcome = NewOutcome();
    if (hb_get_send(client_, get, OnGet, Expecting(outcome)) != 0) return Wrong("a get refused");
    Wait(outcome);
    bool kept = true;
    if (outcome.status == 0) {
      kept = Check(row, outcome.results.empty() ? nullptr : outcome.results[0], family);
    } else {
      Failed("get", outcome.status);
    }
    Release(outcome);
    hb_get_destroy(get);
    return kept;
  }

  // Rows of several tablets at once: a few at random, or all.
  bool MultiGet(bool all = false) {
    ++operations_;
    std::vector<int> rows;
    for (int row = 0; row < kRowsPerThread; ++row) {
      if (all || Pick(3) == 0) rows.push_back(row);
    }
    if (rows.empty()) rows.push_back(static_cast<int>(Pick(kRowsPerThread)));
    std::vector<std::string> keys;
    for (const int row : rows) keys.push_back(Key(row));
    std::vector<const byte_t*> pointers;
    std::vector<size_t> lengths;
    for (const std::string& key : keys) {
      pointers.push_back(Bytes(key));
      lengths.push_back(key.size());
    }
    hb_multiget_t get = nullptr;
    hb_multiget_create(pointers.data(), lengths.data(), static_cast<uint32_t>(keys.size()), &get);
    hb_multiget_set_table(get, kTable, std::strlen(kTable));
    Outcome& outcome = NewOutcome();
    Extra* extra = Expecting(outcome);
    extra->rows = keys.size();
    if (hb_multiget_send(client_, get, OnMultiGet, extra) != 0) {
      return Wrong("a multi-get was refused");
    }
    Wait(outcome);
    bool kept = true;
    if (outcome.status == 0) {
      for (size_t i = 0; i < rows.size() && kept; ++i) {
        kept = Check(rows[i], i < outcome.results.size() ? outcome.results[i] : nullptr);
      }
    } else {
      Failed("multi-get", outcome.status);
      if (all) kept = Wrong(fs::StrFormat("the last read failed (%d)", outcome.status));
    }
    Release(outcome);
    hb_multiget_destroy(get);
    return kept;
  }

  static void OnMultiGet(int32_t status, hb_client_t, hb_multiget_t, hb_result_t* results,
                         void* extra) {
    auto* e = static_cast<Extra*>(extra);
    std::vector<hb_result_t> kept;
    if (status == 0 && results != nullptr) kept.assign(results, results + e->rows);
    e->worker->Finish(*e->outcome, status, std::move(kept));
  }

  // The rows of one bucket, through a filter that keeps those of one tens digit, in batches of a
  // few rows.
  bool Scan() {
    ++operations_;
    const int bucket = static_cast<int>(Pick(kBuckets));
    const std::string start = fs::StrFormat("%c-t%d-", 'a' + bucket, index_);
    const std::string end = fs::StrFormat("%c-t%d.", 'a' + bucket, index_);
    const int tens = static_cast<int>(Pick(2));
    const std::string filter = fs::StrFormat("PrefixFilter('%sr%d')", start, tens);
    hb_scanner_t scanner = nullptr;
    hb_scanner_create(client_, &scanner);
    hb_scanner_set_table(scanner, kTable, std::strlen(kTable));
    hb_scanner_set_start_row(scanner, Bytes(start), start.size());
    hb_scanner_set_end_row(scanner, Bytes(end), end.size());
    hb_scanner_set_num_max_rows(scanner, static_cast<int32_t>(1 + Pick(3)));
    if (hb_scanner_set_filter(scanner, filter.data(), static_cast<int32_t>(filter.size())) != 0) {
      return Wrong("a filter that does not parse: " + filter);
    }
    std::map<int, hb_result_t> seen;
    std::vector<Outcome*> batches;
    bool kept = true;
    bool failed = false;
    std::string last;
    for (;;) {
      Outcome& batch = NewOutcome();
      batches.push_back(&batch);
      if (hb_scanner_next(scanner, OnScan, Expecting(batch)) != 0) {
        kept = Wrong("a scan's next batch was refused");
        break;
      }
      Wait(batch);
      if (batch.status != 0) {
        Failed("scan", batch.status);
        failed = true;
        break;
      }
      if (batch.results.empty()) break;
      for (hb_result_t result : batch.results) {
        const byte_t* key = nullptr;
        size_t length = 0;
        hb_result_get_key(result, &key, &length);
        const std::string text = Text(key, length);
        const auto row = RowOf(text);
        if (!row || *row / 10 != tens || *row % kBuckets != bucket) {
          kept = Wrong("a scan returned the row " + text + " that its range and filter exclude");
        } else if (text <= last) {
          kept = Wrong("a scan returned " + text + " after " + last);
        }
        if (!kept) break;
        last = text;
        seen[*row] = result;
      }
      if (!kept) break;
    }
    if (kept && !failed) {
      for (int row = tens * 10; row < std::min(kRowsPerThread, tens * 10 + 10) && kept; ++row) {
        if (row % kBuckets != bucket) continue;
        const auto found = seen.find(row);
        kept = Check(row, found == seen.end() ? nullptr : found->second);
      }
    }
    for (Outcome* batch : batches) Release(*batch);
    hb_scanner_destroy(scanner, nullptr, nullptr);
    return kept;
  }

  std::optional<int> RowOf(const std::string& key) const {
    int row = -1;
    char bucket = 0;
    int thread = -1;
    if (std::sscanf(key.c_str(), "%c-t%d-r%d", &bucket, &thread, &row) != 3) return std::nullopt;
    if (thread != index_ || row < 0 || row >= kRowsPerThread || Key(row) != key) {
      return std::nullopt;
    }
    return row;
  }

  hb_client_t client_;
  const int index_;
  std::mt19937_64 random_;
  std::map<int, Row> model_;
  std::mutex mutex_;
  std::condition_variable called_;
  std::deque<Outcome> outcomes_;
  std::deque<Extra> extras_;
  std::deque<std::string> kept_;
  uint64_t operations_ = 0;
  std::map<std::string, uint64_t> failures_;  // By call and status.
  std::string failure_;
};

// Destroys `client` once every operation of it has called back.
int32_t DestroyClient(hb_client_t client) {
  std::promise<void> destroyed;
  const int32_t refused = hb_client_destroy(
      client,
      [](int32_t, hb_client_t, void* promise) {
        static_cast<std::promise<void>*>(promise)->set_value();
      },
      &destroyed);
  if (refused == 0) destroyed.get_future().wait();
  return refused;
}

class SeededTableWorkloadTest : public ClusterTest, public testing::WithParamInterface<Variant> {
 protected:
  SeededTableWorkloadTest() : ClusterTest(standin::ClusterOptions{.secure = GetParam().secure}) {}
};

TEST_P(SeededTableWorkloadTest, LosesNothingAndReadsRightUnderDisturbances) {
  const auto run = std::chrono::seconds(EnvNumber("VORN_ENDURANCE_SECONDS", 3));
  const uint64_t seed = AnnouncedSeed();
  SCOPED_TRACE(fs::StrFormat("seed %u: rerun with VORN_ENDURANCE_SEED=%u", seed, seed));
  const Watchdog watchdog(fs::StrFormat("seed %u: the table workload hangs", seed), run + kGrace);
  const PassingTime passing(clock_, PassingTime::kWorkloadStepEvery);

  cluster_.files().MakeDirectory("/endurance");
  const fs::Fid table =
      cluster_.tables().MakeTable(kTable, {.split_keys = {"b", "c", "d"}, .families = {"f", "g"}});
  hb_connection_t connection = nullptr;
  ASSERT_EQ(hb_connection_create(nullptr, nullptr, &connection), 0);
  hb_client_t client = nullptr;
  ASSERT_EQ(hb_client_create(connection, &client), 0);

  const auto disturbances = standin::Disturbances::Start(cluster_, seed, kDisturbOneIn,
                                                         std::nullopt, standin::TableCall());
  std::deque<Worker> workers;  // Which stay where they are made.
  for (int t = 0; t < kThreads; ++t) workers.emplace_back(client, t, seed);
  const int changes = StepWhileTabletsChange(workers, run, cluster_.tables(), table);

  // Undisturbed, every row reads back as the model holds it.
  cluster_.faults().Clear();
  for (Worker& worker : workers) {
    if (worker.failure().empty()) worker.CheckAll();
  }
  ASSERT_EQ(DestroyClient(client), 0);
  for (Worker& worker : workers) {
    if (worker.failure().empty()) worker.CalledBackOnce();
    EXPECT_EQ(worker.failure(), "");
  }
  EXPECT_EQ(hb_connection_destroy(connection), 0);

  ReportRun(seed, GetParam().name, workers, changes, *disturbances);
  ExpectDisturbed(*disturbances);
}

// Why the workloads let the library's time pass: a call whose reply is lost on a connection that
// stays open is ended by its time-out alone, which a clock held still never reaches.
class WorkloadClockTest : public ClusterTest {};

TEST_F(WorkloadClockTest, AGetWhoseReplyIsLostEndsOnlyOnceTimePasses) {
  SetProperty("fs.vorn.rpc.timeout", "30");
  cluster_.files().MakeDirectory("/endurance");
  cluster_.tables().MakeTable(kTable, {.families = {"f"}});
  hb_connection_t connection = nullptr;
  ASSERT_EQ(hb_connection_create(nullptr, nullptr, &connection), 0);
  hb_client_t client = nullptr;
  ASSERT_EQ(hb_client_create(connection, &client), 0);
  faults().Add(standin::TableCall(fs::GetProc), standin::Fault().LoseReply(), 1);

  const std::string key = "a-row";
  hb_get_t get = nullptr;
  hb_get_create(Bytes(key), key.size(), &get);
  hb_get_set_table(get, kTable, std::strlen(kTable));
  std::promise<int32_t> answered;
  ASSERT_EQ(hb_get_send(
                client, get,
                [](int32_t status, hb_client_t, hb_get_t, hb_result_t result, void* promise) {
                  if (result != nullptr) hb_result_destroy(result);
                  static_cast<std::promise<int32_t>*>(promise)->set_value(status);
                },
                &answered),
            0);
  std::future<int32_t> status = answered.get_future();
  ASSERT_TRUE(log().Await(standin::TableCall(fs::GetProc)));
  EXPECT_EQ(status.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  {
    const PassingTime passing(clock_, PassingTime::kWorkloadStepEvery);
    ASSERT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
  EXPECT_EQ(status.get(), 0);
  EXPECT_EQ(log().Count(standin::TableCall(fs::GetProc)), 2u);  // Sent again after its time-out.

  hb_get_destroy(get);
  ASSERT_EQ(DestroyClient(client), 0);
  EXPECT_EQ(hb_connection_destroy(connection), 0);
}

INSTANTIATE_TEST_SUITE_P(Variants, SeededTableWorkloadTest,
                         testing::Values(Variant{"Plain", false}, Variant{"Secure", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::test
