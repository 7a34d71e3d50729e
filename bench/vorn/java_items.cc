// The Java natives of tables, from a JVM of their own: buffered puts and batched gets.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/check.h"
#include "bench_table.h"
#include "items.h"

extern char** environ;

namespace vorn::bench {
namespace {

// The first cluster of the clusters file, by name.
std::string ClusterName() {
  const char* home = std::getenv("VORN_HOME");
  VORN_CHECK(home != nullptr);
  std::ifstream file(std::string(home) + "/conf/vorn-clusters.conf");
  std::string name;
  file >> name;
  return name;
}

// Runs the item in a JVM against the table, and gives the rate that it prints. The gets' rows are
// put by the first sample only, so that every sample reads rows of one version, as the C items do.
std::vector<double> RunJava(Session& session, const std::string& item) {
  static const BenchTable table(session, item, {});
  static std::set<std::string> rows_put;  // The items whose rows a sample put.
  std::vector<std::string> command = {VORN_JAVA,
                                      "-XX:+UseSerialGC",
                                      "-Djava.library.path=" VORN_LIBRARY_DIR,
                                      "-cp",
                                      VORN_BENCH_CLASS_PATH,
                                      "JavaBench",
                                      item,
                                      ClusterName(),
                                      session.directory + "/" + item,
                                      rows_put.insert(item).second ? "put" : "kept"};
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  int out[2];
  VORN_CHECK(pipe(out) == 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t child = 0;
  VORN_CHECK(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string printed;
  char chunk[4096];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) printed.append(chunk, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  VORN_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const size_t at = printed.rfind("rate ");
  VORN_CHECK(at != std::string::npos);
  return {std::stod(printed.substr(at + 5))};
}

}  // namespace

std::vector<Item> JavaItems() {
  return {
      {.name = "java-puts",
       .work = "100,000 buffered puts of 100 bytes in arrays of 1,000 from Java, then FlushPuts",
       .figures = {{"rows", Scale::kRate, Bar{.value = 10}}},
       .sample = [](Session& session) { return RunJava(session, "java-puts"); }},
      {.name = "java-gets",
       .work = "GetRPC of 100 rows of 100 bytes in one tablet from Java, one call after the other",
       .figures = {{"rows", Scale::kRate, Bar{.value = 15}}},
       .sample = [](Session& session) { return RunJava(session, "java-gets"); }},
  };
}

}  // namespace vorn::bench
