#include <malloc.h>

#include <iostream>
#include <memory>

#include "standin/cluster.h"
#include "standin/disturbances.h"
#include "standin/program/command_line.h"
#include "standin/program/supervisor.h"

namespace vorn::standin {
namespace {

constexpr int kBadUsage = 2;

std::string QuoteForShell(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? "'\\''" : std::string(1, c);
  }
  return quoted + "'";
}

void PrintVariables(const Home& home) {
  for (const auto& [name, value] : home.Variables()) {
    std::cout << "export " << name << "=" << QuoteForShell(value) << "\n";
  }
  std::cout.flush();
}

// The cluster keeps every row in memory, and its serving threads allocate as they store rows.
// A thread's heap otherwise grows a page at a time, each page an mprotect under the process's
// memory-map lock, which the other threads' page faults wait for: a heap is mapped whole when
// made, and blocks up to the most a heap can hold stay in the heaps.
void SetUpHeap() {
  constexpr int kHeapBytes = 64 << 20;
  mallopt(M_TOP_PAD, kHeapBytes);
  mallopt(M_MMAP_THRESHOLD, kHeapBytes / 2);
  mallopt(M_TRIM_THRESHOLD, 2 * kHeapBytes);
}

int Serve(const CommandLine& line) {
  const Supervisor supervisor;
  Cluster cluster(line.cluster);
  cluster.log().SetEnabled(false);
  cluster.tables().settings().even_partitions = line.partitions;
  // Buckets of the domain "bench" go into this volume of account 1, which needs no command.
  cluster.files().MountVolume(ObjectStoreService::BucketVolumePath("bench", 1),
                              ObjectStoreService::BucketVolumeName(1));
  const auto disturbances =
      line.fault_seed ? Disturbances::Start(cluster, *line.fault_seed, line.fault_every) : nullptr;

  int status = 0;
  if (line.command.empty()) {
    PrintVariables(cluster.home());
    supervisor.AwaitSignal();
  } else {
    cluster.home().Export();
    status = supervisor.Run(line.command);
  }
  if (disturbances != nullptr) {
    std::cerr << "vorn-standin: with seed " << *line.fault_seed << ", " << disturbances->Summary()
              << "\n";
  }
  return status;
}

}  // namespace
}  // namespace vorn::standin

int main(int argc, char** argv) {
  using namespace vorn::standin;

  const CommandLine line = ParseCommandLine({argv + 1, argv + argc});
  if (!line.complaint.empty()) {
    std::cerr << "vorn-standin: " << line.complaint << "\nTry 'vorn-standin --help'.\n";
    return kBadUsage;
  }
  if (line.help) {
    std::cout << Usage();
    return 0;
  }
  SetUpHeap();
  return Serve(line);
}
