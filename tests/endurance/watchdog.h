#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace vorn::test {

// Writes the backtrace of every thread of this process to standard error, through gdb in batch
// mode, and gives gdb at most `bound`. Without gdb, or where it cannot attach, nothing is shown
// but gdb's own complaint.
inline void ShowEveryThread(std::chrono::seconds bound = std::chrono::seconds(60)) {
  // Where only ancestors may trace a process, gdb, a child, must be let in.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  std::string pid = std::to_string(getpid());
  char gdb[] = "gdb";
  char batch[] = "-batch";
  char no_init[] = "-nx";
  char attach[] = "-p";
  char ex[] = "-ex";
  char no_pages[] = "set pagination off";
  char every_thread[] = "thread apply all backtrace";
  char* argv[] = {gdb, batch, no_init, attach, pid.data(), ex, no_pages, ex, every_thread, nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, gdb, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "no backtraces: gdb cannot be started\n");
    return;
  }
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (waitpid(child, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= give_up) {
      std::fprintf(stderr, "no more backtraces: gdb took longer than %llds\n",
                   static_cast<long long>(bound.count()));
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Aborts the process with `what`, unless it is destroyed within `patience`: a hang shows as that,
// with where every thread is, rather than as the ctest time-out.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds patience)
      : thread_([this, what = std::move(what), patience] {
          std::unique_lock lock(mutex_);
          if (finished_.wait_for(lock, patience, [this] { return done_; })) return;
          std::fprintf(stderr, "%s; where every thread is:\n", what.c_str());
          std::fflush(stderr);
          ShowEveryThread();
          std::fprintf(stderr, "%s\n", what.c_str());
          std::abort();
        }) {}

  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;   // Guarded by mutex_.
  std::thread thread_;  // Last, so that it starts once the rest is there.
};

}  // namespace vorn::test
