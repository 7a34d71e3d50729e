// The seeded table workload's share of the Java natives, briefly: threads of a JVM put, get and
// scan rows that each owns while the stand-in disturbs the table service's requests and splits,
// merges and moves the table's tablets. The JVM prints every outcome in each thread's order, and
// this side holds the lines against a model of each row's cell: a put that was called back with
// success must be read back, no read gives a value that is wrong or stale, every put is called
// back once (the JVM checks that), and nothing hangs.
//
// VORN_ENDURANCE_SEED picks the seed (1 by default) and VORN_ENDURANCE_SECONDS how long the JVM's
// threads run (3 seconds by default).

#include "endurance/table_workload.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/jni/java_test.h"
#include "base/format.h"
#include "endurance/run_settings.h"
#include "rowfmt/cell/parsed_row.h"
#include "rowfmt/cell/rowcol_decoder.h"
#include "standin/disturbances.h"
#include "standin/table/table_service.h"
#include "support/tablet_changes.h"
#include "support/temp_dir.h"

namespace vorn::test {
namespace {

constexpr uint64_t kDisturbOneIn = 8;
constexpr int kBuckets = 3;  // As the JVM's threads spread their rows.
constexpr int kRows = 9;
constexpr size_t kRemembered = 30;

using Value = std::optional<std::string>;
using Possible = std::vector<Value>;

std::string Unhex(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// The newest value of the column "q" in a family block in hex, nothing for "-" or no such column.
std::optional<Value> CellOf(const std::string& hex) {
  if (hex == "-") return Value();
  const std::string block = Unhex(hex);
  fs::ParsedRow parsed;
  parsed.Clear(block.data());
  if (fs::RowColDecoder(fs::RowColToParsedRow).Decode(block, &parsed) != 0) return std::nullopt;
  size_t value = 0;
  for (const fs::ParsedRow::Column& column : parsed.columns) {
    if (block.substr(column.qualifier_offset, column.qualifier_length) == "q" &&
        column.num_values > 0) {
      const fs::ParsedRow::Value& cell = parsed.values[value];
      return Value(block.substr(cell.offset, cell.length));
    }
    value += static_cast<size_t>(column.num_values);
  }
  return Value();
}

std::string Show(const Possible& possible) {
  std::string text;
  for (const Value& value : possible) {
    text += (text.empty() ? "" : " or ") + (value ? "\"" + *value + "\"" : std::string("nothing"));
  }
  return text;
}

// One JVM thread's rows, replayed from its lines.
class Model {
 public:
  explicit Model(int thread) : thread_(thread) {}

  // Empty, or what is wrong with the line.
  std::string Apply(const std::string& line) {
    ++lines_;
    recent_.push_back(line);
    if (recent_.size() > kRemembered) recent_.pop_front();
    std::istringstream words(line);
    std::string what;
    words >> what;
    if (what == "put") {
      std::string key, value;
      int status = -1;
      words >> key >> value >> status;
      Possible& possible = Cell(key);
      if (status == 0) possible.clear();
      Add(possible, value);
      if (status != 0) ++failures_[fs::StrFormat("put %d", status)];
      return {};
    }
    int status = -1;
    int bucket = -1;
    if (what == "scan") words >> bucket;
    words >> status;
    if (status != 0) {
      if (what == "final") return fs::StrFormat("a final read failed (%d)", status);
      ++failures_[fs::StrFormat("%s %d", what, status)];
      return {};
    }
    std::map<std::string, bool> seen;
    std::string last;
    for (std::string row; words >> row;) {
      const size_t colon = row.find(':');
      const std::string key = row.substr(0, colon);
      if (what == "scan") {
        if (!Owns(key, bucket)) return "a scan returned " + key + ", outside its range";
        if (key <= last) return "a scan returned " + key + " after " + last;
        last = key;
        seen[key] = true;
      }
      const std::optional<Value> got = CellOf(row.substr(colon + 1));
      if (!got) return "a block of " + key + " does not decode";
      if (std::string wrong = Settle(key, *got); !wrong.empty()) return wrong;
    }
    if (what == "scan") {
      for (int r = bucket; r < kRows; r += kBuckets) {
        const std::string key = Key(r);
        if (!seen.contains(key)) {
          if (std::string wrong = Settle(key, Value()); !wrong.empty()) return wrong;
        }
      }
    }
    return {};
  }

  uint64_t lines() const { return lines_; }

  std::string recent() const {
    std::string text;
    for (const std::string& line : recent_) text += "\n  " + line;
    return text;
  }
  const std::map<std::string, uint64_t>& failures() const { return failures_; }

 private:
  static void Add(Possible& possible, Value value) {
    if (std::ranges::find(possible, value) == possible.end()) possible.push_back(std::move(value));
  }

  std::string Key(int row) const {
    return fs::StrFormat("%c-j%d-r%d", "ahq"[row % kBuckets], thread_, row);
  }

  bool Owns(const std::string& key, int bucket) const {
    for (int r = bucket; r < kRows; r += kBuckets) {
      if (Key(r) == key) return true;
    }
    return false;
  }

  // Never written: absent.
  Possible& Cell(const std::string& key) {
    return rows_.try_emplace(key, Possible{Value()}).first->second;
  }

  std::string Settle(const std::string& key, const Value& got) {
    Possible& possible = Cell(key);
    if (std::ranges::find(possible, got) == possible.end()) {
      return fs::StrFormat("%s holds %s where it may hold %s", key, Show({got}), Show(possible));
    }
    possible = {got};
    return {};
  }

  const int thread_;
  std::map<std::string, Possible> rows_;
  uint64_t lines_ = 0;
  std::map<std::string, uint64_t> failures_;
  std::deque<std::string> recent_;  // The last lines, for a failure's message.
};

class JavaTableWorkload : public JavaTest, public testing::WithParamInterface<bool> {
 protected:
  JavaTableWorkload() : JavaTest(standin::ClusterOptions{.secure = GetParam()}) {}
};

TEST_P(JavaTableWorkload, LosesNothingAndReadsRightUnderDisturbances) {
  const uint64_t seconds = EnvNumber("VORN_ENDURANCE_SECONDS", 3);
  const uint64_t seed = AnnouncedSeed();
  SCOPED_TRACE(fs::StrFormat("seed %u: rerun with VORN_ENDURANCE_SEED=%u", seed, seed));
  const fs::Fid table =
      cluster_.tables().MakeTable("/t", {.split_keys = {"g", "p"}, .families = {"f", "g"}});
  const TempDir scratch;
  const std::string ran = scratch.Path("ran");
  const std::string go = scratch.Path("go");

  const auto disturbances = standin::Disturbances::Start(cluster_, seed, kDisturbOneIn,
                                                         std::nullopt, standin::TableCall());
  std::atomic<bool> ended = false;
  bool passed = false;
  std::thread jvm([&] {
    passed = RunJava("TableWorkloadChecks.run",
                     {std::to_string(seed), std::to_string(seconds), ran, go});
    ended = true;
  });
  const int changes = ChangeTabletsWhile(cluster_.tables(), table,
                                         [&] { return !ended && !std::filesystem::exists(ran); });
  cluster_.faults().Clear();
  std::ofstream(go).flush();
  jvm.join();
  ASSERT_TRUE(passed) << output_;

  std::map<int, Model> models;
  std::istringstream lines(output_);
  for (std::string line; std::getline(lines, line);) {
    int thread = -1;
    int skip = 0;
    if (std::sscanf(line.c_str(), "w %d %n", &thread, &skip) != 1 || skip == 0) continue;
    Model& model = models.try_emplace(thread, thread).first->second;
    const std::string wrong = model.Apply(line.substr(static_cast<size_t>(skip)));
    ASSERT_EQ(wrong, "") << "thread " << thread << ", line " << model.lines() << model.recent();
  }
  ASSERT_FALSE(models.empty()) << output_;

  uint64_t operations = 0;
  std::map<std::string, uint64_t> failures;
  for (const auto& [thread, model] : models) {
    operations += model.lines();
    for (const auto& [what, count] : model.failures()) failures[what] += count;
  }
  ReportRun(seed, GetParam() ? "Secure" : "Plain", operations, failures, changes, *disturbances);
  ExpectDisturbed(*disturbances);
}

INSTANTIATE_TEST_SUITE_P(Variants, JavaTableWorkload, testing::Bool(),
                         [](const auto& info) { return info.param ? "Secure" : "Plain"; });

}  // namespace
}  // namespace vorn::test
