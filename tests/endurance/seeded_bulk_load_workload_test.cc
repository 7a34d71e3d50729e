// Bulk loads of random rows, one after another and each into a table of its own, while the
// stand-in disturbs the file and table requests and splits, merges and moves the table's tablets.
// A load, full or incremental at random, must import exactly its rows or fail openly, with a code.
// A failed load imports nothing once it has failed and leaves no segment file held; what the
// table then holds is rows of the load, each as it was given, none doubled. Segments that were
// imported before the failure stay: no request takes an import back.
//
// VORN_ENDURANCE_SEED picks the seed (1 by default) and VORN_ENDURANCE_SECONDS how long each
// variant runs (3 seconds by default). The rows of each load follow from the seed; which requests
// the stand-in disturbs also depends on how the loader's threads interleave.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "endurance/passing_time.h"
#include "endurance/run_settings.h"
#include "endurance/watchdog.h"
#include "file/inode/inode_tab.h"
#include "proto/fileserver.pb.h"
#include "standin/disturbances.h"
#include "standin/table/table_service.h"
#include "support/cluster_test.h"
#include "support/tablet_changes.h"
#include "table/bulk/bulk_load_row.h"
#include "table/bulk/bulk_loader.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"

namespace vorn::test {
namespace {

constexpr int kMostRows = 2000;
constexpr int kMostSplitKeys = 3;
constexpr uint64_t kDisturbOneIn = 8;
constexpr auto kChangeEvery = std::chrono::milliseconds(40);  // Beside the helper's own pause.
constexpr auto kGrace = std::chrono::seconds(120);  // Beyond the run, before it counts as a hang.

struct Variant {
  const char* name;
  bool secure;
};

// For gtest's messages, which would otherwise show its bytes.
void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

// Of each row, the bytes of each family that has any, by family id.
using Rows = std::map<std::string, std::map<int32_t, std::string>>;

// One load's rows, made from the seed: keys of any bytes, values from none to 20 KiB, of one or
// both families, with and without timestamps.
class RowMaker {
 public:
  explicit RowMaker(uint64_t seed) : random_(seed) {}

  size_t Pick(size_t below) { return std::uniform_int_distribution<size_t>(0, below - 1)(random_); }

  std::string Bytes(size_t length) {
    std::string bytes(length, '\0');
    for (char& byte : bytes) byte = static_cast<char>(Pick(256));
    return bytes;
  }

  std::string Key() { return Bytes(1 + Pick(20)); }

  std::string Value() {
    switch (Pick(8)) {
      case 0:
        return "";  // A family without a value, which the load passes over.
      case 1:
        return Bytes(2001 + Pick(18000));
      case 2:
      case 3:
      case 4:
        return Bytes(65 + Pick(1936));
      default:
        return Bytes(1 + Pick(64));
    }
  }

  // What the load is given, in key order; rows without a value among them.
  Rows Load(const std::vector<uint32_t>& families) {
    Rows rows;
    for (size_t n = 1 + Pick(kMostRows); n > 0; --n) {
      auto& row = rows[Key()];
      for (const uint32_t family : families) {
        if (row.empty() || Pick(2) == 0) row[static_cast<int32_t>(family)] = Value();
      }
    }
    return rows;
  }

  // The times of a family's cells: none (the latest), or a range.
  std::pair<int64_t, int64_t> Times() {
    if (Pick(3) == 0) return {INT64_MAX, INT64_MIN};
    const auto least = static_cast<int64_t>(Pick(1000000));
    return {least, least + static_cast<int64_t>(Pick(1000))};
  }

 private:
  std::mt19937_64 random_;
};

// What each row must read as once imported: its families with a value.
Rows Imported(const Rows& given) {
  Rows rows;
  for (const auto& [key, families] : given) {
    for (const auto& [family, value] : families) {
      if (!value.empty()) rows[key][family] = value;
    }
  }
  return rows;
}

std::string Sizes(const std::map<int32_t, std::string>& families) {
  std::string sizes;
  for (const auto& [family, value] : families)
    sizes += fs::StrFormat(" %d:%u", family, value.size());
  return sizes;
}

// The first row that differs, for the message of a failure.
std::string FirstDifference(const Rows& want, const Rows& got) {
  for (const auto& [key, families] : want) {
    const auto found = got.find(key);
    if (found == got.end()) return fs::StrFormat("row %u of the load is lost", want.size());
    if (found->second != families) {
      return fs::StrFormat("a row of families%s holds%s", Sizes(families), Sizes(found->second));
    }
  }
  return "a row the load was not given";
}

struct Tally {
  int full = 0;
  int incremental = 0;
  int succeeded = 0;
  uint64_t rows = 0;
  std::map<int, int> failures;  // By code.
  int tablet_changes = 0;
};

class SeededBulkLoadWorkloadTest : public ClusterTest, public testing::WithParamInterface<Variant> {
 protected:
  SeededBulkLoadWorkloadTest()
      : ClusterTest(standin::ClusterOptions{.secure = GetParam().secure}) {}

  // What the tablets hold, each family's blocks joined: a block twice would show.
  Rows Stored(const fs::Fid& table) {
    Rows rows;
    for (const auto& tablet : cluster_.tables().Tablets(table)) {
      for (auto row = tablet.rows.From({}); row.Valid(); row.Next()) {
        for (const auto& block : row.row().blocks) rows[row.key()][block.cfid] += block.bytes;
      }
    }
    return rows;
  }

  // Loads the rows through the open table; the load's outcome.
  static fs::Status Load(fs::VorClient& client, fs::Inode& table, const Rows& rows,
                         RowMaker& maker) {
    fs::BulkLoader loader;
    VORN_TRY(loader.Init(client, table, ""));
    for (const auto& [key, families] : rows) {
      fs::BulkLoadRow row;
      row.key = key.data();
      row.keyLength = key.size();
      for (const auto& [family, value] : families) {
        const auto [least, most] = maker.Times();
        row.families[row.familyCount++] = {.familyId = static_cast<uint32_t>(family),
                                           .data = value.data(),
                                           .length = value.size(),
                                           .minTimestamp = least,
                                           .maxTimestamp = most};
      }
      // A failure comes back from the end of the load as well.
      (void)loader.AppendRow(row);
    }
    return loader.FinishBulkLoad();
  }

  // One load into a new table of a few tablets, while they change. False, with the reason, when
  // the table then holds what it must not.
  bool OneLoad(int round, RowMaker& maker, Tally& tally, std::string* wrong) {
    const bool incremental = maker.Pick(2) == 0;
    std::vector<std::string> split_keys;
    for (size_t n = maker.Pick(kMostSplitKeys + 1); n > 0; --n) split_keys.push_back(maker.Key());
    std::ranges::sort(split_keys);
    split_keys.erase(std::ranges::unique(split_keys).begin(), split_keys.end());
    const std::string path = fs::StrFormat("/endurance/bulk%d", round);
    const fs::Fid table = cluster_.tables().MakeTable(
        path,
        {.split_keys = split_keys,
         .servers = {cluster_.server(0).id(), cluster_.server(1).id(), cluster_.server(2).id()},
         .bulk_load = !incremental,
         .families = {"f", "g"}});
    auto opened = client().Attached<fs::TableClient>().opener().OpenTable(path);
    if (!opened.ok()) {
      ++tally.failures[opened.status().code()];  // The table's open met the faults.
      return true;
    }
    std::vector<uint32_t> families;
    (*opened)->Attached<fs::Table>().GetSchemaFamilyIds(&families);
    const Rows given = maker.Load(families);
    (incremental ? tally.incremental : tally.full) += 1;

    std::atomic<bool> loading = true;
    std::thread changes([&] {
      tally.tablet_changes += ChangeTabletsWhile(cluster_.tables(), table, [&loading] {
        std::this_thread::sleep_for(kChangeEvery);
        return loading.load();
      });
    });
    const fs::Status loaded = Load(client(), **opened, given, maker);
    loading = false;
    changes.join();

    for (const auto& write :
         cluster_.log().Messages<fs::WriteFileRequest>(standin::FileCall(fs::FileWriteMCProc))) {
      if (client().Attached<fs::InodeTab>().Find(fs::Fid::From(write.fid()))) {
        *wrong = fs::StrFormat("a %s load left a segment file held",
                               incremental ? "incremental" : "full");
        return false;
      }
    }
    const Rows want = Imported(given);
    const Rows stored = Stored(table);
    if (loaded.ok()) {
      ++tally.succeeded;
      tally.rows += want.size();
      if (stored != want) {
        *wrong =
            fs::StrFormat("a %s load of %u rows that succeeded left %u rows, not those given: %s",
                          incremental ? "incremental" : "full", want.size(), stored.size(),
                          FirstDifference(want, stored));
        return false;
      }
      return true;
    }
    ++tally.failures[loaded.code()];
    for (const auto& [key, families] : stored) {
      const auto found = want.find(key);
      if (found == want.end() || found->second != families) {
        *wrong =
            fs::StrFormat("a %s load that failed with %d left a row of families%s",
                          incremental ? "incremental" : "full", loaded.code(), Sizes(families)) +
            (found == want.end() ? " that it was not given"
                                 : " where it was given" + Sizes(found->second));
        return false;
      }
    }
    return true;
  }

  void Report(uint64_t seed, const Tally& tally,
              const std::vector<std::shared_ptr<const standin::Disturbances>>& disturbances) {
    std::string failed;
    for (const auto& [code, count] : tally.failures) {
      failed += fs::StrFormat("%s%d with %d", failed.empty() ? "" : ", ", count, code);
    }
    std::printf(
        "seed %llu, %s: %d full and %d incremental loads, %d imported (%llu rows), failed openly: "
        "%s; %d tablet changes; the stand-in's file requests: %s; its table requests: %s\n",
        static_cast<unsigned long long>(seed), GetParam().name, tally.full, tally.incremental,
        tally.succeeded, static_cast<unsigned long long>(tally.rows),
        failed.empty() ? "none" : failed.c_str(), tally.tablet_changes,
        disturbances[0]->Summary().c_str(), disturbances[1]->Summary().c_str());
    std::fflush(stdout);
  }
};

TEST_P(SeededBulkLoadWorkloadTest, ImportsExactlyItsRowsOrFailsOpenlyUnderDisturbances) {
  const auto run = std::chrono::seconds(EnvNumber("VORN_ENDURANCE_SECONDS", 3));
  const uint64_t seed = AnnouncedSeed();
  SCOPED_TRACE(fs::StrFormat("seed %u: rerun with VORN_ENDURANCE_SEED=%u", seed, seed));
  const Watchdog watchdog(fs::StrFormat("seed %u: the bulk-load workload hangs", seed),
                          run + kGrace);
  const PassingTime passing(clock_, PassingTime::kWorkloadStepEvery);

  cluster_.files().MakeDirectory("/endurance");
  // Tablets that no partitions were given for are cut in two for incremental loads.
  cluster_.tables().settings().even_partitions = 2;
  client();  // Connected before the disturbances begin.
  const std::vector<std::shared_ptr<const standin::Disturbances>> disturbances = {
      standin::Disturbances::Start(cluster_, seed, kDisturbOneIn),
      standin::Disturbances::Start(cluster_, seed + 1, kDisturbOneIn, std::nullopt,
                                   standin::TableCall())};

  RowMaker maker(seed);
  Tally tally;
  std::string wrong;
  const auto end = std::chrono::steady_clock::now() + run;
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    if (!OneLoad(round, maker, tally, &wrong)) break;
  }
  cluster_.faults().Clear();
  Report(seed, tally, disturbances);
  EXPECT_EQ(wrong, "");
  uint64_t disturbed = 0;
  for (int kind = 0; kind < standin::Disturbances::kKinds; ++kind) {
    for (const auto& made : disturbances) {
      disturbed += made->count(static_cast<standin::Disturbances::Kind>(kind));
    }
  }
  EXPECT_GT(disturbed, 0u) << "the run was too short to disturb anything";
}

INSTANTIATE_TEST_SUITE_P(Variants, SeededBulkLoadWorkloadTest,
                         testing::Values(Variant{"Plain", false}, Variant{"Secure", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::test
