// The main of every test program. Much of the library's state is settled once in a process, on its
// first connect, and a stand-in cluster lives only as long as its test, so each test needs a
// process of its own. ctest gives it one. A program that is run by hand and picks more than one
// test does the same: it runs each of them in a process of its own, one after the other, and then
// sums up. With one test, or with VORN_TEST_ALONE set, it runs in this process, as under gdb.

#include <gmock/gmock.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr char kAlone[] = "VORN_TEST_ALONE";

struct Child {
  int status = -1;
  std::string output;  // Only when asked for.
};

// Runs this program again with `arguments`, and VORN_TEST_ALONE set.
Child RunAgain(const std::vector<std::string>& arguments, bool capture) {
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int out[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
  }
  setenv(kAlone, "1", 1);
  std::fflush(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  unsetenv(kAlone);
  posix_spawn_file_actions_destroy(&actions);

  Child child;
  if (capture) {
    close(out[1]);
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
      child.output.append(buffer, got);
    close(out[0]);
  }
  if (spawned != 0 || waitpid(pid, &child.status, 0) != pid) child.status = -1;
  return child;
}

bool Succeeded(const Child& child) {
  return WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0;
}

// From the lines of --gtest_list_tests: "Suite." and then "  Test  # GetParam() = ...".
std::vector<std::string> TestNames(const std::string& listing) {
  std::vector<std::string> names;
  std::istringstream lines(listing);
  std::string suite;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    if (line.front() != ' ') {
      suite = first;
    } else {
      names.push_back(suite + first);
    }
  }
  return names;
}

int RunEachAlone(const std::vector<std::string>& arguments, const std::vector<std::string>& names) {
  std::vector<std::string> failed;
  for (const std::string& name : names) {
    std::vector<std::string> alone = arguments;
    alone.push_back("--gtest_filter=" + name);
    if (!Succeeded(RunAgain(alone, /*capture=*/false))) failed.push_back(name);
  }
  std::printf("[==========] %zu tests, each in a process of its own: %zu failed\n", names.size(),
              failed.size());
  for (const std::string& name : failed) std::printf("[  FAILED  ] %s\n", name.c_str());
  return failed.empty() ? 0 : 1;
}

// As ctest names its tests: one, without a pattern.
bool NamesOneTest(const std::string& filter) {
  return !filter.empty() && filter.find_first_of("*?:-") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  testing::InitGoogleMock(&argc, argv);
  if (std::getenv(kAlone) != nullptr || GTEST_FLAG_GET(list_tests) ||
      NamesOneTest(GTEST_FLAG_GET(filter))) {
    return RUN_ALL_TESTS();
  }

  std::vector<std::string> listing = arguments;
  listing.push_back("--gtest_list_tests");
  const Child listed = RunAgain(listing, /*capture=*/true);
  if (!Succeeded(listed)) return RUN_ALL_TESTS();
  const std::vector<std::string> names = TestNames(listed.output);
  if (names.size() <= 1) return RUN_ALL_TESTS();
  return RunEachAlone(arguments, names);
}
