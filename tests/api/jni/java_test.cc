/*
 * Starts a real JVM as a child process for one Java method and turns its outcome into a test
 * result. The constructor exports the cluster's home first, because the child inherits this
 * process's environment. RunJava builds the command, RunToFile waits for the child, and the
 * captured text stays in output_ for SplitMessages and the tests to search.
 */
#include "api/jni/java_test.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <optional>
#include <regex>
#include <sstream>

#include "support/temp_dir.h"

namespace vorn::test {
namespace {

// Gives the wait status, or -1 if the program did not start.
int RunToFile(std::vector<std::string> command, const std::string& output_path) {
  // The pointers lead into command, a copy of the caller's words, which must not change until the
  // child has started. The null ends the array.
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order they are added: standard output is opened on the file, then
  // standard error becomes a copy of it. The other way round, errors would go to the parent's
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);

  pid_t child = 0;
  int status = -1;
  // No search through PATH takes place, so the first word must be a path. If the start fails,
  // status stays -1 and waitpid is not called.
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    waitpid(child, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

}  // namespace

JavaTest::JavaTest(standin::ClusterOptions options) : cluster_(std::move(options)) {
  cluster_.home().Export();
}

testing::AssertionResult JavaTest::RunJava(const std::string& method,
                                           const std::vector<std::string>& arguments) {
  const TempDir scratch;
  // Where the foreign classes are wanted they come first, since the JVM takes a class from the
  // first entry that has it.
  std::vector<std::string> command = {
      VORN_JAVA,
      "-Xcheck:jni",
      "-XX:TieredStopAtLevel=1",
      "-XX:+UseSerialGC",
      "-XX:ErrorFile=" + scratch.Path("crash"),
      "-Djava.library.path=" VORN_LIBRARY_DIR,
      "-Dcluster=" + cluster_.name(),
      "-cp",
      foreign_user_class_ ? VORN_FOREIGN_USER_CLASS_PATH ":" VORN_CLASS_PATH : VORN_CLASS_PATH,
      "Check",
      method};
  command.insert(command.end(), arguments.begin(), arguments.end());

  const int status = RunToFile(command, scratch.Path("output"));
  output_ = scratch.Read("output");
  // Under -Xcheck:jni the JVM may only warn of misuse and still exit with 0, so the status alone
  // is not enough.
  const bool warned =
      output_.find("WARNING") != std::string::npos || output_.find("Warning:") != std::string::npos;
  if (status == 0 && !warned) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "wait status " << status << "\n" << output_;
}

std::vector<std::string> JavaTest::SplitMessages() const {
  // The number is hexadecimal: an entry with "1f:text" gives 31 and the message "text".
  static const std::regex kEntry(R"(INFO JniCommon \S+ Thread: \d+ ([0-9a-f]+):(.*))");
  std::vector<std::string> messages;
  std::optional<unsigned long> previous;
  std::istringstream lines(output_);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, kEntry)) continue;
    const unsigned long number = std::stoul(match[1], nullptr, 16);
    // A gap or a repeat fails the test but does not stop the loop, so the caller still gets the
    // later messages.
    if (previous) {
      EXPECT_EQ(number, *previous + 1) << line;
    }
    previous = number;
    messages.push_back(match[2]);
  }
  return messages;
}

}  // namespace vorn::test
