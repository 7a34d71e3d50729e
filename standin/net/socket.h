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
  explicit SocketReader(const Socket& socket) : socket_(socket) {}

  // Waits until a byte is at hand.
  fs::Status Await();

  // Waits for exactly `size` bytes.
  fs::Status Read(char* out, size_t size);

  // Discards everything up to the end of the stream.
  void Drain();

  // What has arrived and not been read yet.
  std::string_view unread() const { return unread_; }

 private:
  static constexpr size_t kBufferSize = 8192;

  const Socket& socket_;
  std::vector<char> buffer_ = std::vector<char>(kBufferSize);
  std::string_view unread_;
};

}  // namespace vorn::standin
