// Several threads put, replace, delete (by field and whole), get and scan the documents of one JSON
// table through the row layer's document operations, while the stand-in disturbs the table
// service's requests and splits, merges and moves the table's tablets. Each thread owns its
// documents (their ids name the thread) and checks every answer against a model of them, field by
// field: a call may fail, but only openly, with a code, and the fields that it touched then may
// hold what they held or what the call gave them, until the next read settles them. What was told
// stored must be read back: no document whose put was called back with success is lost, no get
// or scan returns a field that is wrong or stale, every document's outcome comes exactly once,
// and nothing hangs.
//
// VORN_ENDURANCE_SEED picks the seed (1 by default) and VORN_ENDURANCE_SECONDS how long each
// variant runs (3 seconds by default).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/arena.h"
#include "base/format.h"
#include "endurance/passing_time.h"
#include "endurance/run_settings.h"
#include "endurance/table_workload.h"
#include "endurance/watchdog.h"
#include "proto/dbfilters.pb.h"
#include "rowfmt/doc/document.h"
#include "standin/disturbances.h"
#include "standin/table/table_service.h"
#include "support/cluster_test.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/json/json_conditions.h"
#include "table/json/json_ops.h"
#include "table/json/json_record.h"
#include "table/rows/table_admin.h"
#include "table/scan/scanner.h"

namespace vorn::test {
namespace {

constexpr int kThreads = 4;
constexpr int kDocsPerThread = 12;
// The first byte of an id, so that each thread's documents span tablets.
constexpr int kBuckets = 4;
constexpr uint64_t kDisturbOneIn = 8;
constexpr auto kGrace = std::chrono::seconds(120);  // Beyond the run, before it counts as a hang.
constexpr char kTable[] = "/endurance/documents";

// The fields of a document: two in the default family, two in the family "m" at "meta". The
// number is what the scans' conditions look at.
constexpr std::array<const char*, 4> kFields = {"x", "y", "meta.s", "meta.n"};
constexpr char kNumber[] = "meta.n";
constexpr int64_t kNumbers = 8;     // A number field holds 0 to kNumbers - 1.
constexpr size_t kRemembered = 40;  // Writes of a thread that its failure's message shows.

struct Variant {
  const char* name;
  bool secure;
};

// For gtest's messages, which would otherwise show its bytes.
void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

// What a field may hold: each possible value as text (a number in decimal), or nothing.
using Value = std::optional<std::string>;
using Possible = std::vector<Value>;
using Doc = std::map<std::string, Possible>;

void Add(Possible& possible, Value value) {
  if (std::ranges::find(possible, value) == possible.end()) possible.push_back(std::move(value));
}

std::string Show(const Value& value) { return value ? "\"" + *value + "\"" : "nothing"; }

std::string Show(const Possible& possible) {
  std::string text;
  for (const Value& value : possible) text += (text.empty() ? "" : " or ") + Show(value);
  return text;
}

// The outcomes of one asynchronous put or delete, by the document's position in the call.
class Outcomes {
 public:
  static void Done(void* arg, int* errors, int* indexes, int count) {
    auto* self = static_cast<Outcomes*>(arg);
    {
      std::lock_guard lock(self->mutex_);
      for (int i = 0; i < count; ++i) self->codes_[indexes[i]].push_back(errors[i]);
      self->told_ += static_cast<size_t>(count);
    }
    self->changed_.notify_all();
  }

  // Every outcome of `n` documents; a late second one still counts, since the state lives on.
  void WaitFor(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return told_ >= n; });
  }

  std::map<int, std::vector<int>> codes() {
    std::lock_guard lock(mutex_);
    return codes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, std::vector<int>> codes_;  // Guarded by mutex_.
  size_t told_ = 0;                        // Guarded by mutex_.
};

// A change that a put carries: a field's new value, or its removal.
struct Change {
  std::string field;
  Value value;
};

class Worker {
 public:
  Worker(fs::Inode& table, int index, uint64_t seed)
      : table_(table), index_(index), random_(seed * 1000 + index) {}

  // One operation at random. False, with the reason in `failure`, if the client misbehaved.
  bool Step() {
    ++operations_;
    switch (Pick(10)) {
      case 0:
      case 1:
        return Puts(Kind::kPut);
      case 2:
        return Puts(Kind::kReplace);
      case 3:
        return Puts(Kind::kDeleteFields);
      case 4:
        return Delete();
      case 5:
      case 6:
        return Get();
      default:
        return Scan();
    }
  }

  // Reads back every document of the model.
  bool CheckAll() {
    for (int doc = 0; doc < kDocsPerThread; ++doc) {
      if (!Get(doc)) return false;
    }
    return true;
  }

  // Every document's outcome came exactly once.
  bool ToldOnce() {
    for (auto& outcomes : outcomes_) {
      for (const auto& [index, codes] : outcomes->codes()) {
        if (codes.size() != 1) {
          return Wrong(
              fs::StrFormat("document %d of a call was told %u outcomes", index, codes.size()));
        }
      }
    }
    return true;
  }

  uint64_t operations() const { return operations_; }
  const std::map<std::string, uint64_t>& failures() const { return failures_; }
  const std::string& failure() const { return failure_; }

 private:
  enum class Kind { kPut, kReplace, kDeleteFields };

  size_t Pick(size_t below) { return std::uniform_int_distribution<size_t>(0, below - 1)(random_); }

  std::string Id(int doc) const {
    return fs::StrFormat("%c-t%d-d%02d", 'a' + doc % kBuckets, index_, doc);
  }

  Possible& Field(int doc, const std::string& field) {
    Possible& possible = model_[doc][field];
    if (possible.empty()) possible.emplace_back();  // Never written: absent.
    return possible;
  }

  void Failed(const char* what, int status) { ++failures_[fs::StrFormat("%s %d", what, status)]; }

  bool Wrong(const std::string& what) {
    failure_ = fs::StrFormat("thread %d, after %u operations: %s", index_, operations_, what);
    for (const std::string& write : recent_) failure_ += "\n  " + write;
    return false;
  }

  std::string Text() {
    std::string text(1 + Pick(24), '\0');
    for (char& c : text) c = static_cast<char>('!' + Pick(94));
    return text;
  }

  // --- Writes ---

  // The changes of one put: some fields set, some (in a replace) removed, or (deleting fields)
  // only removed. A replace sets at least one field.
  std::vector<Change> MakeChanges(Kind kind) {
    std::vector<Change> changes;
    for (const char* field : kFields) {
      const size_t dice = Pick(kind == Kind::kReplace ? 3 : 2);
      if (dice == 0) continue;
      if (kind == Kind::kDeleteFields || dice == 2) {
        changes.push_back({field, std::nullopt});
      } else if (field == std::string(kNumber)) {
        changes.push_back({field, std::to_string(Pick(kNumbers))});
      } else {
        changes.push_back({field, Text()});
      }
    }
    if (kind != Kind::kDeleteFields && !Sets(changes)) {
      changes.push_back({kFields[0], Text()});
    } else if (changes.empty()) {
      changes.push_back({kFields[0], std::nullopt});
    }
    return changes;
  }

  fs::JsonRecord* MakeRecord(fs::Arena& arena, int doc, Kind kind,
                             const std::vector<Change>& changes) {
    fs::JsonRecord* record = fs::JsonRecord::New(arena, Id(doc));
    fs::Document& document = record->EnsureDocument();
    if (kind == Kind::kReplace) (void)record->deleteField({});
    for (const Change& change : changes) {
      const std::string_view field = arena.Copy(change.field);
      fs::Status status;
      if (!change.value) {
        status = document.setDelete(field);
      } else if (field == kNumber) {
        status = record->set(field, static_cast<int64_t>(std::stoll(*change.value)));
      } else {
        status = record->setString(field, arena.Copy(*change.value));
      }
      if (!status.ok()) Wrong("a document could not be built: " + change.field);
    }
    return record;
  }

  // What a put of `changes` leaves of the document: on success exactly that, else either. A put
  // stores a share of the document in each family that it reaches. That share replaces what the
  // family held, but a share of the default family that only removes fields, which leaves the
  // others: only a set, or a replace, gives a document's root the delete time that replaces.
  void Settle(int doc, Kind kind, const std::vector<Change>& changes, int status) {
    std::map<std::string, Value> after;
    for (const Change& change : changes) after[change.field] = change.value;
    Remember(fs::StrFormat("%s %s, %d:", KindName(kind), Id(doc), status), changes);
    const auto reaches = [&changes](bool meta) {
      return std::ranges::any_of(changes,
                                 [meta](const Change& c) { return IsMeta(c.field) == meta; });
    };
    const bool replaces = kind == Kind::kReplace || Sets(changes);
    for (const char* field : kFields) {
      const bool replaced = IsMeta(field) ? reaches(true) : replaces && reaches(false);
      const auto changed = after.find(field);
      if (changed == after.end() && !replaced) continue;
      const Value value = changed == after.end() ? Value() : changed->second;
      Possible& possible = Field(doc, field);
      if (status == 0) possible.clear();
      Add(possible, value);
    }
    if (status != 0) Failed(KindName(kind), status);
  }

  static bool IsMeta(const std::string& field) { return field.starts_with("meta."); }

  static bool Sets(const std::vector<Change>& changes) {
    return std::ranges::any_of(changes,
                               [](const Change& change) { return change.value.has_value(); });
  }

  static const char* KindName(Kind kind) {
    return kind == Kind::kPut ? "put" : kind == Kind::kReplace ? "replace" : "field delete";
  }

  void Remember(std::string write, const std::vector<Change>& changes) {
    for (const Change& change : changes) write += " " + change.field + "=" + Show(change.value);
    recent_.push_back(std::move(write));
    if (recent_.size() > kRemembered) recent_.pop_front();
  }

  // A few puts of one kind, to documents at random (one may come twice), flushed together: each
  // document is told its outcome once.
  bool Puts(Kind kind) {
    fs::Arena arena;
    std::vector<int> docs;
    std::vector<std::vector<Change>> changes;
    std::vector<fs::JsonRecord*> records;
    for (size_t n = 1 + Pick(5); n > 0; --n) {
      docs.push_back(static_cast<int>(Pick(kDocsPerThread)));
      changes.push_back(MakeChanges(kind));
      records.push_back(MakeRecord(arena, docs.back(), kind, changes.back()));
    }
    if (!failure_.empty()) return false;
    // Two puts of one document in one call are carried out in order; each sent after the other
    // is flushed would be too.
    Outcomes& outcomes = *outcomes_.emplace_back(std::make_unique<Outcomes>());
    (void)fs::jsonPut(table_, arena, records, Outcomes::Done, &outcomes, false, {});
    (void)fs::apiCommonFlushPuts(table_);
    outcomes.WaitFor(records.size());
    const auto told = outcomes.codes();
    for (size_t i = 0; i < docs.size(); ++i) {
      const auto codes = told.find(static_cast<int>(i));
      if (codes == told.end()) return Wrong("a put's document was not told its outcome");
      Settle(docs[i], kind, changes[i], codes->second.front());
    }
    return true;
  }

  // Whole documents, waited for or told one by one.
  bool Delete() {
    fs::Arena arena;
    std::vector<int> docs;
    std::vector<std::string_view> ids;
    for (size_t n = 1 + Pick(3); n > 0; --n) {
      const int doc = static_cast<int>(Pick(kDocsPerThread));
      if (std::ranges::find(docs, doc) != docs.end()) continue;
      docs.push_back(doc);
      ids.push_back(arena.Copy(Id(doc)));
    }
    std::vector<int> codes(ids.size(), 0);
    if (Pick(2) == 0) {
      int* errors = nullptr;
      const int result = fs::jsonDelete(table_, arena, ids, &errors);
      for (size_t i = 0; i < ids.size(); ++i) codes[i] = errors != nullptr ? errors[i] : result;
      if (result != 0 && std::ranges::all_of(codes, [](int code) { return code == 0; })) {
        return Wrong(fs::StrFormat("a delete failed with %d but told no document so", result));
      }
    } else {
      Outcomes& outcomes = *outcomes_.emplace_back(std::make_unique<Outcomes>());
      (void)fs::jsonDelete(table_, arena, ids, Outcomes::Done, &outcomes);
      (void)fs::apiCommonFlushPuts(table_);
      outcomes.WaitFor(ids.size());
      const auto told = outcomes.codes();
      for (size_t i = 0; i < ids.size(); ++i) {
        const auto code = told.find(static_cast<int>(i));
        if (code == told.end()) return Wrong("a delete's document was not told its outcome");
        codes[i] = code->second.front();
      }
    }
    for (size_t i = 0; i < docs.size(); ++i) {
      Remember(fs::StrFormat("delete %s, %d", Id(docs[i]), codes[i]), {});
      for (const char* field : kFields) {
        Possible& possible = Field(docs[i], field);
        if (codes[i] == 0) possible.clear();
        Add(possible, std::nullopt);
      }
      if (codes[i] != 0) Failed("delete", codes[i]);
    }
    return true;
  }

  // --- Reads ---

  // The value of a field as read, or nothing; an error when it has another type than written.
  fs::Result<Value> Read(fs::JsonRecord* record, const std::string& field) {
    if (record == nullptr || record->document == nullptr) return Value();
    if (record->getValue(field) == nullptr) return Value();
    if (field == kNumber) {
      int64_t number = 0;
      if (!record->getLong(field, number).ok()) return fs::Status(EINVAL);
      return Value(std::to_string(number));
    }
    const fs::Result<std::string_view> text = record->getString(field);
    if (!text.ok()) return fs::Status(EINVAL);
    return Value(std::string(*text));
  }

  // Checks the fields read of a document against the model, and settles them. Fields outside
  // `fields` (when given) must not have been read.
  bool Check(int doc, fs::JsonRecord* record, const std::vector<std::string>& fields = {}) {
    for (const char* field : kFields) {
      const bool asked = fields.empty() || std::ranges::find(fields, field) != fields.end();
      const fs::Result<Value> got = Read(record, field);
      if (!got.ok()) return Wrong(fs::StrFormat("%s of %s is of another type", field, Id(doc)));
      if (!asked) {
        if (*got)
          return Wrong(fs::StrFormat("%s of %s was read, outside the projection", field, Id(doc)));
        continue;
      }
      Possible& possible = Field(doc, field);
      if (std::ranges::find(possible, *got) == possible.end()) {
        return Wrong(fs::StrFormat("%s of %s holds %s where it may hold %s", field, Id(doc),
                                   Show(*got), Show(possible)));
      }
      possible = {*got};
    }
    return true;
  }

  // A few documents (one may come twice), all of them or a projection; or, with `must`, the
  // whole of one, whose failure is wrong too.
  bool Get(int only = -1) {
    const bool must = only >= 0;
    fs::Arena arena;
    std::vector<std::string> fields;
    std::vector<std::string_view> paths;
    if (!must && Pick(3) == 0) {
      for (const char* field : kFields) {
        if (Pick(2) == 0) fields.push_back(field);
      }
      if (fields.empty()) fields.push_back(kNumber);
      for (const std::string& field : fields) paths.push_back(arena.Copy(field));
    }
    std::vector<int> docs;
    std::vector<std::string_view> ids;
    for (size_t n = must ? 1 : 1 + Pick(3); n > 0; --n) {
      docs.push_back(must ? only : static_cast<int>(Pick(kDocsPerThread)));
      ids.push_back(arena.Copy(Id(docs.back())));
    }
    std::vector<fs::JsonRecord*> records(ids.size(), nullptr);
    int* errors = nullptr;
    const int result = fs::jsonGet(table_, arena, ids, paths, &errors, records.data(), false);
    for (size_t i = 0; i < docs.size(); ++i) {
      const int code = result != 0 ? result : errors[i];
      if (code == 0) {
        if (!Check(docs[i], records[i], fields)) return false;
      } else if (must) {
        return Wrong(fs::StrFormat("the last read of %s failed (%d)", Id(docs[i]), code));
      } else {
        Failed("get", code);
      }
    }
    return true;
  }

  // The documents of one bucket whose number compares so with a value: those returned must
  // hold, and each one not returned must have been absent or not hold.
  bool Scan() {
    static constexpr fs::CompareOp kOps[] = {fs::CompareOp::kLess, fs::CompareOp::kLessOrEqual,
                                             fs::CompareOp::kEqual, fs::CompareOp::kGreater,
                                             fs::CompareOp::kGreaterOrEqual};
    const fs::CompareOp op = kOps[Pick(std::size(kOps))];
    const int64_t operand = static_cast<int64_t>(Pick(kNumbers));
    const auto holds = [op, operand](const Value& value) {
      if (!value) return false;
      const int64_t n = std::stoll(*value);
      switch (op) {
        case fs::CompareOp::kLess:
          return n < operand;
        case fs::CompareOp::kLessOrEqual:
          return n <= operand;
        case fs::CompareOp::kEqual:
          return n == operand;
        case fs::CompareOp::kGreater:
          return n > operand;
        default:
          return n >= operand;
      }
    };

    fs::Arena arena;
    fs::JsonFamilyOfPath family;
    if (!fs::GetFamilyNameAndId(table_, arena, kNumber, &family).ok()) {
      return Wrong("the family of the number is not known");
    }
    const fs::Result<std::string_view> value =
        fs::ConditionValueDocument(arena, fs::DocValue::Int64(operand));
    if (!value.ok()) return Wrong("a condition's value could not be built");
    fs::ScanOptions options;
    const int bucket = static_cast<int>(Pick(kBuckets));
    options.start_key = fs::StrFormat("%c-t%d-", 'a' + bucket, index_);
    options.stop_key = fs::StrFormat("%c-t%d.", 'a' + bucket, index_);
    options.max_rows = 1 + Pick(3);
    options.filter.emplace();
    fs::BuildConditionFilter(static_cast<int32_t>(family.familyId), family.relativePath, op,
                             fs::DocumentValueComparator(*value), &*options.filter);
    auto scanner = std::make_shared<fs::Scanner>();
    if (const fs::Status init = scanner->Init(table_.Attached<fs::Table>(), std::move(options));
        !init.ok()) {
      Failed("scan", init.code());
      return true;
    }
    std::map<int, fs::JsonRecord*> seen;
    std::string last;
    bool kept = true;
    while (fs::JsonRecord* record = fs::jsonScanNext(*scanner, arena)) {
      const std::string id(record->key);
      const std::optional<int> doc = DocOf(id);
      if (!doc || *doc % kBuckets != bucket) {
        kept = Wrong("a scan returned " + id + ", outside its range");
      } else if (id <= last) {
        kept = Wrong("a scan returned " + id + " after " + last);
      } else {
        const fs::Result<Value> number = Read(record, kNumber);
        if (!number.ok() || !holds(*number)) {
          kept = Wrong(fs::StrFormat("a scan returned %s, whose number %s fails its condition", id,
                                     number.ok() ? Show(*number) : "of another type"));
        }
      }
      if (!kept) break;
      last = id;
      seen[*doc] = record;
    }
    const int error = scanner->error();
    scanner->Close();
    if (!kept) return false;
    if (error != 0) {
      Failed("scan", error);
      return true;
    }
    for (int doc = bucket; doc < kDocsPerThread; doc += kBuckets) {
      if (const auto found = seen.find(doc); found != seen.end()) {
        if (!Check(doc, found->second)) return false;
        continue;
      }
      // Left out: it was absent or its number failed the condition.
      Possible& possible = Field(doc, kNumber);
      std::erase_if(possible, holds);
      if (possible.empty()) {
        return Wrong(fs::StrFormat("a scan left out %s, whose number holds", Id(doc)));
      }
    }
    return true;
  }

  std::optional<int> DocOf(const std::string& id) const {
    int doc = -1;
    char bucket = 0;
    int thread = -1;
    if (std::sscanf(id.c_str(), "%c-t%d-d%d", &bucket, &thread, &doc) != 3) return std::nullopt;
    if (thread != index_ || doc < 0 || doc >= kDocsPerThread || Id(doc) != id) return std::nullopt;
    return doc;
  }

  fs::Inode& table_;
  const int index_;
  std::mt19937_64 random_;
  std::map<int, Doc> model_;
  std::deque<std::unique_ptr<Outcomes>> outcomes_;  // Kept to the end, for late outcomes.
  uint64_t operations_ = 0;
  std::map<std::string, uint64_t> failures_;  // By call and status.
  std::string failure_;
  std::deque<std::string> recent_;  // The last writes, for the failure's message.
};

class SeededJsonWorkloadTest : public ClusterTest, public testing::WithParamInterface<Variant> {
 protected:
  SeededJsonWorkloadTest() : ClusterTest(standin::ClusterOptions{.secure = GetParam().secure}) {}
};

TEST_P(SeededJsonWorkloadTest, LosesNothingAndReadsRightUnderDisturbances) {
  const auto run = std::chrono::seconds(EnvNumber("VORN_ENDURANCE_SECONDS", 3));
  const uint64_t seed = AnnouncedSeed();
  SCOPED_TRACE(fs::StrFormat("seed %u: rerun with VORN_ENDURANCE_SEED=%u", seed, seed));
  const Watchdog watchdog(fs::StrFormat("seed %u: the document workload hangs", seed),
                          run + kGrace);
  const PassingTime passing(clock_, PassingTime::kWorkloadStepEvery);

  cluster_.files().MakeDirectory("/endurance");
  const fs::Fid table = cluster_.tables().MakeTable(
      kTable,
      {.split_keys = {"b", "c", "d"}, .json = true, .families = {"m"}, .json_paths = {"meta"}});
  fs::Result<fs::InodeRef> opened = client().Attached<fs::TableClient>().opener().OpenTable(kTable);
  ASSERT_OK(opened.status());
  fs::InodeRef handle = *std::move(opened);

  const auto disturbances = standin::Disturbances::Start(cluster_, seed, kDisturbOneIn,
                                                         std::nullopt, standin::TableCall());
  std::deque<Worker> workers;  // Which stay where they are made.
  for (int t = 0; t < kThreads; ++t) workers.emplace_back(*handle, t, seed);
  const int changes = StepWhileTabletsChange(workers, run, cluster_.tables(), table);

  // Undisturbed, every document reads back as the model holds it.
  cluster_.faults().Clear();
  for (Worker& worker : workers) {
    if (worker.failure().empty()) worker.CheckAll();
    if (worker.failure().empty()) worker.ToldOnce();
    EXPECT_EQ(worker.failure(), "");
  }
  handle = {};

  ReportRun(seed, GetParam().name, workers, changes, *disturbances);
  ExpectDisturbed(*disturbances);
}

INSTANTIATE_TEST_SUITE_P(Variants, SeededJsonWorkloadTest,
                         testing::Values(Variant{"Plain", false}, Variant{"Secure", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::test
