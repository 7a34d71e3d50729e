// The document exerciser, a program of its own, against the stand-in.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/cluster_test.h"

namespace vorn::test {
namespace {

using std::chrono::steady_clock;

struct Outcome {
  int status = -1;  // As waitpid has it.
  std::string output;
};

// Runs the exerciser with `input` on its standard input, in this process's environment, which
// points it at the cluster; gives up after two minutes.
Outcome RunJsoncrud(const std::string& input) {
  const ChildProcess child = SpawnWithPipes({VORN_JSONCRUD});
  signal(SIGPIPE, SIG_IGN);
  (void)!write(child.to, input.data(), input.size());
  close(child.to);

  Outcome run;
  const auto end = steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now()).count();
    pollfd ready = {.fd = child.from, .events = POLLIN};
    if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) != 1) {
      kill(child.pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t got = read(child.from, buffer, sizeof(buffer));
    if (got <= 0) break;
    run.output.append(buffer, static_cast<size_t>(got));
  }
  close(child.from);
  waitpid(child.pid, &run.status, 0);
  return run;
}

class JsoncrudTest : public ClusterTest {
 protected:
  std::string Cldbs() { return "127.0.0.1:" + std::to_string(cluster_.cldb_node().port()); }
};

TEST_F(JsoncrudTest, RunsAgainstItsFourTablesAndSaysDone) {
  // The table client's settings file, which a client of listed CLDBs reads; nothing is set.
  std::ofstream(cluster_.home().path() / "conf/dbclient.conf").flush();
  cluster_.tables().MakeTable("/jsonCAPI", {.json = true});
  cluster_.tables().MakeTable(
      "/jsonCAPIMCF",
      {.json = true, .families = {"ab", "p", "c"}, .json_paths = {"a.b", "p", "c"}});
  cluster_.tables().MakeTable("/jsonCAPINMCF", {.json = true,
                                                .families = {"a", "ab", "abc", "abcd"},
                                                .json_paths = {"a", "a.b", "a.b.c", "a.b.c.d"}});
  cluster_.tables().MakeTable(
      "/jsonCAPIMCFCAP", {.json = true, .families = {"topicMeta"}, .json_paths = {"topicMeta"}});

  const Outcome run = RunJsoncrud(Cldbs() + "\n");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
  for (const char* step :
       {"gets done", "gets with projections done", "scan got 7, exp 7", "scanSS got 3, exp 3",
        "checkandput: (err put) -  (0 1)", "re checkandput : (err put) -  (0 0)",
        "multiCF CaP done.", "Nested multiCF done.", "jsoncrud done."}) {
    EXPECT_NE(run.output.find(step), std::string::npos) << step << "\n" << run.output;
  }
}

TEST_F(JsoncrudTest, AWordTooLongIsAParseErrorWithoutConnecting) {
  log().Clear();
  const Outcome run = RunJsoncrud(std::string(10 * 1024, '1') + "\n");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 255);
  EXPECT_NE(run.output.find("ERROR: Unable to parse input cldbs. Erroring out 0."),
            std::string::npos)
      << run.output;
  EXPECT_EQ(log().Count(), 0u);
}

}  // namespace
}  // namespace vorn::test
