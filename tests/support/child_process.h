#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorn::test {

// A program started with this process's environment, its standard input and output on pipes.
struct ChildProcess {
  pid_t pid = 0;
  int to = -1;    // Its standard input.
  int from = -1;  // Its standard output.
};

// `arguments` begins with the program's path.
ChildProcess SpawnWithPipes(std::vector<std::string> arguments);

}  // namespace vorn::test
