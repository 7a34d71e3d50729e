#include "rpc/net/event_loop.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// One end of a socket pair watched by a loop; the other end plays the server.
class EventLoopWatch : public ::testing::Test, private EventLoop::Watcher {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ours_.reset(ends[0]);
    theirs_.reset(ends[1]);
    ASSERT_OK(loop_.Open());
    ASSERT_OK(loop_.Watch(ours_.get(), EPOLLIN, this));
  }

  void Answer() { ASSERT_EQ(write(theirs_.get(), "r", 1), 1); }

  void TakeAnswer() {
    char byte;
    ASSERT_EQ(read(ours_.get(), &byte, 1), 1);
  }

  // The time that a wait of `timeout_ms` took, and its result in `count`.
  milliseconds TimedWait(int timeout_ms, int* count) {
    const auto start = steady_clock::now();
    *count = loop_.Wait(timeout_ms);
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  }

  void OnEvents(uint32_t) override {}

  EventLoop loop_;
  UniqueFd ours_;
  UniqueFd theirs_;
};

TEST_F(EventLoopWatch, AReplyToARequestSentBeforeTheWaitIsCaughtWhileWatching) {
  loop_.NoteSent();
  Answer();
  int count = 0;
  TimedWait(1000, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(loop_.watches_caught(), 1u);
  EXPECT_EQ(loop_.watches_missed(), 0u);
}

TEST_F(EventLoopWatch, ARequestSentWhileTheLoopSleepsWakesItToWatch) {
  std::thread caller([this] {
    std::this_thread::sleep_for(milliseconds(50));
    loop_.NoteSent();
  });
  int count = -1;
  const milliseconds woken = TimedWait(5000, &count);
  caller.join();
  EXPECT_EQ(count, 0);  // woken by the send, with nothing to hand over yet
  EXPECT_LT(woken, milliseconds(4000));

  // The next wait watches, and sees the reply.
  Answer();
  TimedWait(1000, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(loop_.watches_caught(), 1u);
}

// On a machine whose idle cores halt, the wake-up that a request sends the sleeping loop may take
// longer than the server's answer: the loop then finds the wake-up and the reply together, and must
// not go on to watch for a reply that it has already been handed.
TEST_F(EventLoopWatch, AReplyThatComesWithItsRequestsWakeUpIsNotWatchedForAgain) {
  std::thread caller([this] {
    std::this_thread::sleep_for(milliseconds(50));
    loop_.NoteSent();
    Answer();
  });
  int count = 0;
  for (int wait = 0; wait < 3 && count == 0; ++wait) TimedWait(5000, &count);
  caller.join();
  EXPECT_EQ(count, 1);
  TakeAnswer();
  EXPECT_GE(TimedWait(30, &count), milliseconds(30));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(loop_.watches_missed(), 0u);
}

TEST_F(EventLoopWatch, AnIdleLoopNeitherWatchesNorIsWoken) {
  int count = -1;
  EXPECT_GE(TimedWait(30, &count), milliseconds(30));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(loop_.watches_caught() + loop_.watches_missed(), 0u);

  // A reply covers the requests before it: the wait after it does not watch.
  loop_.NoteSent();
  Answer();
  EXPECT_EQ(loop_.Wait(1000), 1);
  TakeAnswer();
  EXPECT_GE(TimedWait(30, &count), milliseconds(30));
  EXPECT_EQ(loop_.watches_caught(), 1u);
  EXPECT_EQ(loop_.watches_missed(), 0u);
}

TEST_F(EventLoopWatch, AWatchThatSeesNothingTurnsTheWatchOffForTheNextWaits) {
  loop_.NoteSent();
  int count = -1;
  TimedWait(20, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(loop_.watches_missed(), 1u);

  // Sends neither wake the loop nor make it watch until those waits have passed.
  for (unsigned wait = 0; wait < EventLoop::kWaitsWithoutWatch; ++wait) {
    std::thread caller([this] {
      std::this_thread::sleep_for(milliseconds(2));
      loop_.NoteSent();
    });
    EXPECT_GE(TimedWait(20, &count), milliseconds(20)) << "wait " << wait;
    caller.join();
  }
  EXPECT_EQ(loop_.watches_missed(), 1u);
  EXPECT_EQ(loop_.watches_caught(), 0u);

  // Then a send watches again.
  loop_.NoteSent();
  Answer();
  EXPECT_EQ(loop_.Wait(1000), 1);
  EXPECT_EQ(loop_.watches_caught(), 1u);
}

// Requests that keep coming without replies, as to a server that has hung, restart the watch,
// but the wait still ends with its time-out: the call timer runs after it. Several callers, so
// that the requests keep coming while one of them waits for a core.
TEST_F(EventLoopWatch, RequestsThatKeepComingDoNotOutlastTheTimeOut) {
  std::atomic<bool> stop = false;
  std::atomic<unsigned> sending = 0;
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([this, &stop, &sending] {
      const auto until = steady_clock::now() + milliseconds(1000);
      loop_.NoteSent();
      sending.fetch_add(1);
      while (!stop.load() && steady_clock::now() < until) {
        loop_.NoteSent();
      }
    });
  }
  while (sending.load() < callers.size()) {
  }
  int count = -1;
  const milliseconds waited = TimedWait(10, &count);
  stop = true;
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(count, 0);
  EXPECT_GE(waited, milliseconds(10));
  EXPECT_LT(waited, milliseconds(200));
  EXPECT_EQ(loop_.watches_caught(), 0u);
}

}  // namespace
}  // namespace vorn::fs
