#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace vorn::standin {

// Keeps the signals that would end the program pending, so that it always gets to clean up. Make it
// before anything that needs cleaning up.
class Supervisor {
 public:
  Supervisor();

  void AwaitSignal() const;

  // Runs a command to its end, passing signals on to it. Returns its status as a shell would.
  int Run(std::vector<std::string> command) const;

 private:
  int AwaitChild(pid_t child) const;

  sigset_t awaited_;
  sigset_t inherited_mask_;
};

}  // namespace vorn::standin
