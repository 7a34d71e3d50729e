#include "standin/net/quiet_thread.h"

#include <csignal>

namespace vorn::standin {

std::thread StartQuietThread(std::function<void()> body) {
  sigset_t asynchronous;
  sigfillset(&asynchronous);
  for (const int crash : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    sigdelset(&asynchronous, crash);
  }
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &asynchronous, &before);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread;
}

}  // namespace vorn::standin
