#include "support/child_process.h"

#include <spawn.h>
#include <unistd.h>

#include "base/check.h"

extern char** environ;

namespace vorn::test {

ChildProcess SpawnWithPipes(std::vector<std::string> arguments) {
  int in[2];
  int out[2];
  VORN_CHECK(pipe(in) == 0 && pipe(out) == 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  for (const int end : {in[0], in[1], out[0], out[1]}) {
    posix_spawn_file_actions_addclose(&actions, end);
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ChildProcess child;
  VORN_CHECK(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) == 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  child.to = in[1];
  child.from = out[0];
  return child;
}

}  // namespace vorn::test
