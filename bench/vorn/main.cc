// vorn-bench: the speed of the client against a cluster in another process, beside that of a bare
// loopback connection. Run it under vorn-standin, as scripts/bench does.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "items.h"
#include "limit.h"
#include "measure.h"
#include "vorn/hdfs.h"

namespace vorn::bench {
namespace {

// Picks the benchmark items that suit the cluster, runs them one after another over a single
// connection, and prints each figure beside what a bare loopback connection achieves. Run fixes
// the order: the cluster line comes first because its security setting decides which items may
// run, then the environment is set, the limit measured and the client connected. The items share
// one Session, and with it one scratch directory, which is deleted after the last of them. Setup
// errors end in Fail, so later steps can rely on what earlier ones established.
constexpr uint64_t kMiB = 1 << 20;

const char kUsage[] =
    "Usage: vorn-bench [--size MIB] [--list] [ITEM...]\n"
    "Runs the named items, or all that fit the cluster but the scale runs, against the cluster\n"
    "that VORN_HOME describes, and prints each figure, the median of five (of one for a scale\n"
    "run), beside its ratio to a bare loopback TCP connection. --size sets the size of the large\n"
    "files (1024 MiB unless given).\n";

struct Options {
  uint64_t file_bytes = 1024 * kMiB;
  bool list = false;
  std::vector<std::string> items;
};

// Does not return, so a caller may use a value straight after the test that guards it. The exit
// status is 2.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "vorn-bench: %s\n", message.c_str());
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (word == "--list") {
      options.list = true;
    } else if (word == "--size" && i + 1 < argc) {
      // atol yields 0 for text that is not a number, so the one test below turns away words, zero
      // and negatives alike. A size of 2 becomes 2 * 1048576 = 2097152 bytes.
      const long mib = std::atol(argv[++i]);
      if (mib < 1) Fail("--size needs a number of MiB, at least 1");
      options.file_bytes = static_cast<uint64_t>(mib) * kMiB;
    } else if (word.starts_with("-")) {
      Fail("unknown option " + word + "\n" + kUsage);
    } else {
      options.items.push_back(word);
    }
  }
  return options;
}

// The first cluster of $VORN_HOME/conf/vorn-clusters.conf: whether it is secure, and a CLDB.
struct ClusterLine {
  bool secure = false;
  std::string cldb_host;
};

// Reads only the first line. From "one secure=true a:70;b:70 c:70" it takes secure as true and
// "a:70" as the CLDB. Without the word secure=true the cluster counts as not secure.
ClusterLine ReadClusterLine() {
  const char* home = std::getenv("VORN_HOME");
  if (home == nullptr) Fail("VORN_HOME is not set; run under vorn-standin");
  std::ifstream file(std::string(home) + "/conf/vorn-clusters.conf");
  std::string line;
  if (!std::getline(file, line)) Fail("no cluster in " + std::string(home));
  std::istringstream words(line);
  std::string word;
  words >> word;  // the cluster's name
  ClusterLine cluster;
  while (words >> word) {
    if (word == "secure=true") {
      // Other words that contain '=' match neither branch and are passed over.
      cluster.secure = true;
    } else if (word.find('=') == std::string::npos && cluster.cldb_host.empty()) {
      // Without a ';' find gives npos, and substr then keeps the whole word.
      cluster.cldb_host = word.substr(0, word.find(';'));
    }
  }
  return cluster;
}

// The result holds pointers into the list that Items() gives, not copies, so that list has to
// outlive the run. It is never empty, which Run relies on when it calls front().
std::vector<const Item*> ChooseItems(const Options& options, bool secure) {
  std::vector<const Item*> chosen;
  for (const Item& item : Items()) {
    // The loop goes over the items and not over the words, so they run in the order of Items(),
    // and a name given twice runs once.
    const bool named = std::ranges::find(options.items, item.name) != options.items.end();
    // A run without names quietly leaves out items for the other kind of cluster. One that was
    // asked for by name is chosen regardless, and so reaches the failure below.
    const bool whole_run = options.items.empty() && item.secure == secure && !item.long_run;
    if (named || whole_run) chosen.push_back(&item);
  }
  for (const std::string& name : options.items) {
    if (std::ranges::find(chosen, name, &Item::name) == chosen.end()) Fail("no item " + name);
  }
  if (chosen.empty()) Fail("no item fits this cluster");
  for (const Item* item : chosen) {
    if (item->secure != secure) {
      Fail(item->name + (secure ? " needs a cluster that is not secure" : " needs --secure"));
    }
    // The thread count is set once for the whole process, so all chosen items must agree on it.
    // Comparing each with the first is enough.
    if (item->rpc_threads != chosen.front()->rpc_threads) {
      Fail(item->name + " and " + chosen.front()->name + " need different RPC threads; run apart");
    }
  }
  return chosen;
}

// The items of a whole run, then those that run only when named.
void PrintList() {
  for (const bool long_run : {false, true}) {
    for (const Item& item : Items()) {
      if (item.long_run != long_run) continue;
      std::printf("%-14s %s%s\n", item.name.c_str(), item.work.c_str(),
                  long_run ? " (only when named)" : "");
    }
  }
}

std::string Describe(Scale scale, double value) {
  char text[64];
  switch (scale) {
    case Scale::kLatency:
      std::snprintf(text, sizeof(text), "%.1f us", value);
      break;
    case Scale::kRate:
      // A rate arrives in operations per microsecond: 0.25 prints as "250000 /s".
      std::snprintf(text, sizeof(text), "%.0f /s", value * 1e6);
      break;
    case Scale::kThroughput:
      std::snprintf(text, sizeof(text), "%.2f GB/s", value / 1e9);
      break;
    case Scale::kMemory:
      std::snprintf(text, sizeof(text), "%.0f MiB", value);
      break;
    case Scale::kCount:
      std::snprintf(text, sizeof(text), "%.0f", value);
      break;
    case Scale::kRelative:
      std::snprintf(text, sizeof(text), "%.2f x", value);
      break;
    case Scale::kSeconds:
      std::snprintf(text, sizeof(text), "%.4g s", value);
      break;
  }
  return text;
}

// The units match what RatioToLimit returns. For memory, counts, relative figures and seconds that
// is the value itself, so the unit is the value's own.
const char* RatioUnit(Scale scale) {
  switch (scale) {
    case Scale::kLatency:
      return "round-trips";
    case Scale::kRate:
      return "per-round-trip";
    case Scale::kThroughput:
      return "of-limit";
    case Scale::kMemory:
      return "MiB";
    case Scale::kCount:
      return "count";
    case Scale::kRelative:
      return "times";
    case Scale::kSeconds:
      return "s";
  }
  return "";
}

// One line a figure: item, figure, value, ratio to the limit, bar and whether it is met.
void PrintFigure(const Item& item, const FigureSpec& figure, double value, const Limit& limit) {
  // With a round trip of 25 us, a latency of 50 us gives 2.00 round trips, and a rate of 0.8 per
  // microsecond gives 20.00 per round trip.
  const double ratio = RatioToLimit(figure.scale, value, limit);
  std::printf("%-14s %-13s %12s %8.2f %-15s", item.name.c_str(), figure.name.c_str(),
              Describe(figure.scale, value).c_str(), ratio, RatioUnit(figure.scale));
  if (const std::optional<Bar>& bar = figure.bar) {
    // Both kinds of bar include their edge: a ratio of exactly 2.5 meets "at most 2.5". The
    // verdict is printed only for a bar on the loopback ratio; one on another item prints that
    // item's name instead.
    const bool met = bar->at_most ? ratio <= bar->value : ratio >= bar->value;
    std::printf(" %s %-5g %s", bar->at_most ? "at-most " : "at-least", bar->value,
                !bar->of_item.empty() ? ("of-" + bar->of_item).c_str()
                : met                 ? "meets"
                                      : "MISSES");
  }
  std::printf("\n");
  // Shows each figure as soon as it is known, even when stdout is a pipe and would be buffered in
  // blocks.
  std::fflush(stdout);
}

int Run(const Options& options) {
  if (options.list) {
    PrintList();
    return 0;
  }
  const ClusterLine cluster = ReadClusterLine();
  const std::vector<const Item*> items = ChooseItems(options, cluster.secure);
  // Zero means that the items ask for no particular number, and leaves the environment as it was.
  // Otherwise the item's number replaces an inherited one, and it is set before the client
  // connects.
  if (items.front()->rpc_threads != 0) {
    setenv("VORN_CLIENT_NUM_RPC_THREADS", std::to_string(items.front()->rpc_threads).c_str(), 1);
  }

  const Limit limit = MeasureLimit();
  std::printf(
      "limit: a loopback TCP round trip of 100 bytes takes %.1f us; "
      "64 KiB writes move %.2f GB/s\n",
      limit.round_trip_us, limit.bytes_per_second / 1e9);

  // The process id keeps the directories of runs on the same machine at the same time apart.
  Session session = {.fs = hdfsConnect("default", 0),
                     .directory = "/vorn-bench-" + std::to_string(getpid()),
                     .file_bytes = options.file_bytes,
                     .cldb_host = cluster.cldb_host};
  if (session.fs == nullptr) Fail("cannot connect to the cluster");
  if (hdfsCreateDirectory(session.fs, session.directory.c_str()) != 0) {
    Fail("cannot make " + session.directory);
  }
  // prepare stays outside the five samples, so an item does its one-time work there. sample must
  // return its values in the order of the item's figures, since the two are matched by index. A
  // long run is sampled once.
  for (const Item* item : items) {
    item->prepare(session);
    const std::vector<double> values =
        item->long_run ? item->sample(session)
                       : MedianOfFive([&] { return item->sample(session); }, item->figures);
    for (size_t i = 0; i < values.size(); ++i) {
      PrintFigure(*item, item->figures[i], values[i], limit);
    }
  }
  hdfsDelete(session.fs, session.directory.c_str(), /*recursive=*/1);
  hdfsDisconnect(session.fs);
  return 0;
}

}  // namespace
}  // namespace vorn::bench

int main(int argc, char** argv) { return vorn::bench::Run(vorn::bench::ParseOptions(argc, argv)); }
