#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "standin/net/endpoint.h"
#include "standin/net/slice.h"

namespace vorn::standin {

// A blocking TCP socket. One thread may read while another writes and any thread hangs up.
class Socket {
 public:
  Socket() = default;

  // Takes a port, a free one for 0, without listening: connections to it are refused, and only
  // Listen can use it. EADDRNOTAVAIL for an address that is not a loopback address.
  static fs::Result<Socket> Reserve(const Endpoint& endpoint);
  static fs::Result<Socket> Listen(const Endpoint& endpoint);

  // `patience` limits every later wait for bytes.
  static fs::Result<Socket> Connect(const Endpoint& endpoint, std::chrono::seconds patience);

  // Waits for a connection. EINVAL once the socket is shut down.
  fs::Result<Socket> Accept() const;

  Endpoint local() const;
  Endpoint peer() const;

  // Waits for at least one byte. ECONNRESET at the end of the stream.
  fs::Result<size_t> Read(char* out, size_t size) const;
  // The same without waiting: EAGAIN when no byte is there.
  fs::Result<size_t> ReadNow(char* out, size_t size) const;
  fs::Status Write(const Payload& bytes) const;

  // The peer reads what was written and then the end of the stream. Reading goes on.
  void StopWriting() const;

  // Both wake every thread that waits on the socket. After a reset the peer sees an error.
  void Shutdown() const;
  void Reset() const;

 private:
  explicit Socket(int fd) : fd_(fd) {}

  static fs::Result<Socket> Open(const Endpoint& endpoint);
  void Enable(int level, int option) const;

  fs::UniqueFd fd_;
};

// Reads a socket through a buffer, which long reads bypass.
class SocketReader {
 public:
  // A reader that watches looks for bytes for a while before it blocks, for kWatchLooks looks
  // with kPausesPerLook pauses of the processor between them (some 50 us): the next request of a
  // client that calls again at once then finds the thread awake. A watch that sees nothing makes
  // the next waits block at once, kWaitsWithoutWatch of them, twice as many after each further
  // watch that sees nothing, up to kMostWaitsWithoutWatch: a thread whose requests come late, or
  // whose client waits for a core that the watch holds, soon stops watching.
  static constexpr unsigned kWatchLooks = 50;
  static constexpr unsigned kPausesPerLook = 16;
  static constexpr unsigned kWaitsWithoutWatch = 16;
  static constexpr unsigned kMostWaitsWithoutWatch = 1024;

  explicit SocketReader(const Socket& socket, bool watches = false)
      : socket_(socket), watches_(watches) {}

  // Waits until a byte is at hand.
  fs::Status Await();

  // Waits for exactly `size` bytes.
  fs::Status Read(char* out, size_t size);

  // Discards everything up to the end of the stream.
  void Drain();

  // What has arrived and not been read yet.
  std::string_view unread() const { return unread_; }

  // Whether the next wait for bytes may watch. Its connection turns it off after requests that
  // arrived together: their client sends in groups, and its next group, left to gather while the
  // thread wakes, is answered in one write.
  void WatchNextWait(bool watch) { watch_next_ = watch; }

  // Waits whose watch saw the bytes come, and those whose watch ended first.
  uint64_t watches_caught() const { return watches_caught_; }
  uint64_t watches_missed() const { return watches_missed_; }

 private:
  static constexpr size_t kBufferSize = 8192;

  fs::Result<size_t> ReadWatching(char* out, size_t size);

  const Socket& socket_;
  const bool watches_;
  bool watch_next_ = true;
  unsigned waits_without_watch_ = 0;
  unsigned skip_after_miss_ = kWaitsWithoutWatch;
  uint64_t watches_caught_ = 0;
  uint64_t watches_missed_ = 0;
  std::vector<char> buffer_ = std::vector<char>(kBufferSize);
  std::string_view unread_;
};

}  // namespace vorn::standin
