/*
 * Blocks the ending signals and SIGCHLD when constructed, then takes them synchronously, either to
 * return to the caller or to pass them to a child. Threads inherit the mask of their maker, so the
 * object must exist before other threads start.
 */
#include "standin/program/supervisor.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace vorn::standin {
namespace {

constexpr int kCannotRun = 126;
constexpr int kNotFound = 127;
// Added to the signal's number: a command ended by SIGTERM, 15, returns 143.
constexpr int kKilledBySignal = 128;

}  // namespace

Supervisor::Supervisor() {
  std::signal(SIGCHLD, SIG_DFL);  // Were it ignored, the command's status would be lost.
  sigemptyset(&awaited_);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD}) {
    sigaddset(&awaited_, signal);
  }
  pthread_sigmask(SIG_BLOCK, &awaited_, &inherited_mask_);
}

void Supervisor::AwaitSignal() const {
  while (TEMP_FAILURE_RETRY(sigwaitinfo(&awaited_, nullptr)) == SIGCHLD) {
  }
}

int Supervisor::Run(std::vector<std::string> command) const {
  std::vector<char*> arguments;
  for (std::string& word : command) {
    arguments.push_back(word.data());
  }
  arguments.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &inherited_mask_);
  // Without this flag the saved mask is ignored and the command starts with the signals blocked.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  const int error =
      posix_spawnp(&child, arguments[0], nullptr, &attributes, arguments.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error == 0) return AwaitChild(child);

  std::cerr << "vorn-standin: cannot run " << command[0] << ": " << std::strerror(error) << "\n";
  return error == ENOENT ? kNotFound : kCannotRun;
}

int Supervisor::AwaitChild(pid_t child) const {
  int status = 0;
  // A SIGCHLD that arrives between this check and the wait stays pending, so the wait returns at
  // once and the child's end is not missed.
  while (waitpid(child, &status, WNOHANG) == 0) {
    siginfo_t info;
    const int signal = sigwaitinfo(&awaited_, &info);
    // What the terminal sends has reached the command already.
    if (signal > 0 && signal != SIGCHLD && info.si_code != SI_KERNEL) kill(child, signal);
  }
  return WIFSIGNALED(status) ? kKilledBySignal + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace vorn::standin
