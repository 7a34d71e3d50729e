// The library as a guest in a host program of its own: how it ends, forks, shares OpenSSL and
// protobuf with its host, and whether it keeps what it takes.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/check.h"
#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "standin/table/table_service.h"
#include "streams/core/stream_fixture.h"
#include "support/child_process.h"
#include "support/cluster_test.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vorn::test {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// The guest program, run with this process's environment, which points it at the cluster.
class Guest {
 public:
  explicit Guest(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), VORN_ENDURANCE_GUEST);
    const ChildProcess child = SpawnWithPipes(std::move(arguments));
    pid_ = child.pid;
    to_ = child.to;
    from_ = child.from;
  }

  ~Guest() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(to_);
    close(from_);
  }

  // A line of its output, or nothing if none came in time.
  std::optional<std::string> ReadLine(seconds patience) {
    const auto end = steady_clock::now() + patience;
    std::string line;
    for (char c = 0; c != '\n';) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now());
      pollfd ready = {.fd = from_, .events = POLLIN};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1 ||
          read(from_, &c, 1) != 1) {
        return std::nullopt;
      }
      line += c;
    }
    line.pop_back();
    return line;
  }

  void Tell(const std::string& line) {
    const std::string text = line + "\n";
    VORN_CHECK(write(to_, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
  }

  // Its exit status, or nothing if it did not end in time.
  std::optional<int> Wait(seconds patience) {
    const auto end = steady_clock::now() + patience;
    while (steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = 0;
  int to_ = -1;
  int from_ = -1;
};

constexpr seconds kPatience{120};

void StopCluster(standin::Cluster& cluster) {
  for (size_t n = 0; n < cluster.server_count(); ++n) cluster.server(n).Stop();
  for (size_t n = 0; n < cluster.cldb_count(); ++n) cluster.cldb_node(n).Stop();
}

// Stops the cluster under the guest, which has said "ready", tells it to exit and expects it to end
// at once and well.
void ExpectPromptExit(Guest& guest, standin::Cluster& cluster) {
  StopCluster(cluster);
  const auto start = steady_clock::now();
  guest.Tell("exit");
  EXPECT_EQ(guest.Wait(kPatience), 0);
  EXPECT_LT(steady_clock::now() - start, seconds(5));
}

using GuestTest = ClusterTest;

TEST_F(GuestTest, ExitWithWritesInFlightAndTheClusterGoneEndsPromptly) {
  faults().Add(standin::FileCall(fs::FileWriteMCProc), standin::Fault().Ignore(), standin::kAlways);
  faults().Add(standin::FileCall(fs::FileWriteProc), standin::Fault().Ignore(), standin::kAlways);
  Guest guest({"exit-in-flight"});
  ASSERT_EQ(guest.ReadLine(kPatience), "ready");
  // The guest's writes are only buffered when it says so; the flushers send them a little later.
  ASSERT_TRUE(Eventually([&] {
    return log().Count(standin::FileCall(fs::FileWriteMCProc)) +
               log().Count(standin::FileCall(fs::FileWriteProc)) >
           0;
  })) << "no write was in flight";
  ExpectPromptExit(guest, cluster_);
}

TEST_F(GuestTest, ChildrenForkedBeforeConnectingEachUseTheCluster) {
  constexpr int kChildren = 4;
  Guest guest({"fork", std::to_string(kChildren)});
  ASSERT_EQ(guest.Wait(kPatience), 0);
  for (int n = 0; n < kChildren; ++n) {
    const auto contents = files().Contents("/guest/child" + std::to_string(n));
    ASSERT_TRUE(contents.has_value()) << n;
    EXPECT_TRUE(contents->starts_with("file " + std::to_string(n) + " line 0\n")) << n;
  }
}

TEST_F(GuestTest, AChildForkedAfterTheConnectIsRefusedAtOnceAndSaysWhy) {
  const TempDir logs;
  const ScopedEnv trace("VORN_GTRACE_DEFAULT_PATH", logs.Path("guest.log"));
  Guest guest({"fork-after-connect"});
  ASSERT_EQ(guest.Wait(kPatience), 0);
  EXPECT_THAT(files().Contents("/guest/parent"), testing::Optional(testing::StartsWith("file 1 ")))
      << "the parent went on";
  EXPECT_THAT(logs.Read("guest.log"), testing::HasSubstr("cannot use the library"));
}

class SecureGuestTest : public ClusterTest {
 protected:
  SecureGuestTest() : ClusterTest({.secure = true, .files = {.wire_security = true}}) {}
};

TEST_F(SecureGuestTest, AHostThatUsesOpenSslAndProtobufItselfKeepsBothWorking) {
  Guest guest({"host-crypto"});
  EXPECT_EQ(guest.Wait(kPatience), 0);
  EXPECT_TRUE(files().Contents("/guest/host").has_value());
}

TEST_F(GuestTest, LoadingStartsNoThreadAndUseLeavesTheHostsSignalsSeedsAndBuffersAlone) {
  Guest guest({"host-state"});
  EXPECT_EQ(guest.Wait(kPatience), 0);
  EXPECT_TRUE(files().Contents("/guest/state").has_value());
}

struct Usage {
  long threads;
  long descriptors;
  long kib;
};

std::optional<Usage> UsageIn(const std::optional<std::string>& line) {
  Usage usage;
  int round = 0;
  if (!line || std::sscanf(line->c_str(), "round %d: %ld threads, %ld descriptors, %ld KiB", &round,
                           &usage.threads, &usage.descriptors, &usage.kib) != 4) {
    return std::nullopt;
  }
  return usage;
}

// Runs the guest's rounds of `mode` and expects its threads and descriptors after the last round to
// be those after the tenth, and its heap to have grown by less than a MiB.
void ExpectFlat(const std::string& mode) {
  constexpr int kRounds = 1000;
  constexpr long kGrowthKiB = 1024;
  // Each thread's cache of freed blocks counts as heap in use, and fills as the library's many
  // threads take turns with the work: without it the heap shows what is really kept.
  const ScopedEnv no_thread_caches("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0");
  Guest guest({mode, std::to_string(kRounds)});
  const auto first = UsageIn(guest.ReadLine(kPatience));
  const auto warm = UsageIn(guest.ReadLine(kPatience));
  const auto last = UsageIn(guest.ReadLine(seconds(240)));
  ASSERT_TRUE(first && warm && last);
  EXPECT_EQ(guest.Wait(kPatience), 0);
  std::printf(
      "%s after 10 rounds: %ld threads, %ld descriptors, %ld KiB of heap; after %d: %ld, %ld, %ld "
      "KiB\n",
      mode.c_str(), warm->threads, warm->descriptors, warm->kib, kRounds, last->threads,
      last->descriptors, last->kib);
  EXPECT_EQ(last->threads, warm->threads);
  EXPECT_EQ(last->descriptors, warm->descriptors);
  EXPECT_LT(last->kib - warm->kib, kGrowthKiB);
}

// The rounds connect to the shared client, as hosts do. A client of hdfsConnectNewInstance stays,
// as designed, until the stale-client cleaner ends it an hour after its last handle.
TEST_F(GuestTest, AThousandRoundsOfConnectingLeaveThreadsDescriptorsAndMemoryFlat) {
  ExpectFlat("rounds");
}

// The table /apps/guest of the family cf, and the topic /apps/s1:t, for the guest's tables and
// streams.
class TableStreamGuestTest : public StreamTest {
 protected:
  TableStreamGuestTest() {
    MakeTopic("t", 4);
    cluster_.tables().MakeTable("/apps/guest", {.families = {"cf"}});
  }
};

TEST_F(TableStreamGuestTest, ExitWithBufferedPutsAndUnsentRecordsAndTheClusterGoneEndsPromptly) {
  // A put or a record that does leave before the exit is left unanswered.
  faults().Add(standin::TableCall(fs::PutProc), standin::Fault().Ignore(), standin::kAlways);
  Guest guest({"tables-exit-in-flight"});
  ASSERT_EQ(guest.ReadLine(kPatience), "ready");
  ExpectPromptExit(guest, cluster_);
}

TEST_F(TableStreamGuestTest,
       AThousandRoundsOfATablesPutAndScanLeaveThreadsDescriptorsAndMemoryFlat) {
  ExpectFlat("table-rounds");
}

TEST_F(TableStreamGuestTest,
       AThousandRoundsOfAProducerAndAConsumerLeaveThreadsDescriptorsAndMemoryFlat) {
  ExpectFlat("stream-rounds");
}

}  // namespace
}  // namespace vorn::test
