/*
 * Measures bare loopback TCP as a yardstick. Each test opens its own pair of sockets and lets a
 * helper thread play the peer while the calling thread sends. Shutting down the sending side ends
 * the peer's loop, and the thread is joined before the sockets close, since it holds only a bare
 * descriptor.
 */
#include "limit.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "base/check.h"
#include "base/unique_fd.h"

namespace vorn::bench {
namespace {

constexpr size_t kMessageSize = 100;
constexpr size_t kBlockSize = 64 << 10;
constexpr int kRoundTrips = 20000;
constexpr uint64_t kStreamBytes = uint64_t{1} << 30;

sockaddr_in Loopback(uint16_t port) {
  return {.sin_family = AF_INET,
          .sin_port = htons(port),
          .sin_addr = {htonl(INADDR_LOOPBACK)},
          .sin_zero = {}};
}

void NoDelay(int fd) {
  // Turns off Nagle's algorithm, which could hold back a small message until earlier data is
  // acknowledged and so distort the round trip.
  const int on = 1;
  VORN_CHECK(setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0);
}

// A connected pair of loopback sockets: the first end is ours, the second the peer's.
std::pair<fs::UniqueFd, fs::UniqueFd> Connect() {
  const fs::UniqueFd listener(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof(address);
  VORN_CHECK(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size) == 0);
  // Binding to port 0 lets the kernel choose a free port; this reads back which one, for the
  // connect below.
  VORN_CHECK(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0);
  VORN_CHECK(listen(listener.get(), 1) == 0);
  fs::UniqueFd ours(socket(AF_INET, SOCK_STREAM, 0));
  // One thread can connect and then accept, because the kernel completes the handshake from the
  // listen backlog.
  VORN_CHECK(connect(ours.get(), reinterpret_cast<sockaddr*>(&address), size) == 0);
  fs::UniqueFd theirs(accept(listener.get(), nullptr, nullptr));
  VORN_CHECK(theirs.get() >= 0);
  NoDelay(ours.get());
  NoDelay(theirs.get());
  return {std::move(ours), std::move(theirs)};
}

double RoundTripMicroseconds() {
  auto [ours, theirs] = Connect();
  std::thread echo([fd = theirs.get()] {
    char bytes[kMessageSize];
    // Waits for a whole message, since TCP may deliver it in pieces. At the end of the stream recv
    // returns less than that, and the loop stops.
    while (recv(fd, bytes, sizeof(bytes), MSG_WAITALL) == sizeof(bytes) &&
           write(fd, bytes, sizeof(bytes)) == sizeof(bytes)) {
    }
  });
  char bytes[kMessageSize] = {};
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    VORN_CHECK(write(ours.get(), bytes, sizeof(bytes)) == sizeof(bytes));
    VORN_CHECK(recv(ours.get(), bytes, sizeof(bytes), MSG_WAITALL) == sizeof(bytes));
  }
  const double each = MicrosecondsSince(start) / kRoundTrips;
  shutdown(ours.get(), SHUT_WR);
  echo.join();
  return each;
}

double StreamBytesPerSecond() {
  auto [ours, theirs] = Connect();
  std::thread drain([fd = theirs.get()] {
    std::vector<char> block(kBlockSize);
    while (read(fd, block.data(), block.size()) > 0) {
    }
  });
  const std::vector<char> block(kBlockSize);
  const Clock::time_point start = Clock::now();
  // 1 GiB is an exact multiple of 64 KiB, so 16,384 writes send precisely the bytes that the rate
  // is computed from.
  for (uint64_t sent = 0; sent < kStreamBytes; sent += kBlockSize) {
    VORN_CHECK(write(ours.get(), block.data(), block.size()) == std::ssize(block));
  }
  // The peer has it all once it has seen the end.
  shutdown(ours.get(), SHUT_WR);
  // Stopping the clock after the join counts the bytes as received, not merely as handed to the
  // kernel.
  drain.join();
  return BytesPerSecond(kStreamBytes, start);
}

}  // namespace

Limit MeasureLimit() {
  const std::vector<FigureSpec> figures = {{"round trip", Scale::kLatency, {}},
                                           {"throughput", Scale::kThroughput, {}}};
  const std::vector<double> medians = MedianOfFive(
      [] {
        // The order must match figures above and the indexes below.
        return std::vector<double>{RoundTripMicroseconds(), StreamBytesPerSecond()};
      },
      figures);
  return {.round_trip_us = medians[0], .bytes_per_second = medians[1]};
}

}  // namespace vorn::bench
