#pragma once

#include <cstdint>
#include <memory>

#include "base/ip_addr.h"
#include "base/status.h"
#include "base/unique_fd.h"
#include "rpc/net/event_loop.h"
#include "rpc/net/sockets.h"
#include "rpc/wire/input_buffer.h"
#include "rpc/wire/payload_reader.h"

namespace vorn::fs {

class RpcConnection;
class RpcServer;

// Cuts the input of one socket into messages and delivers them.
class MessageReader {
 public:
  virtual ~MessageReader() = default;

  // Takes one step with the socket's buffered input. False when it needs more bytes.
  virtual bool Step() = 0;
};

// One TCP socket and its input. An accepted socket has no connection until its first frame says
// whose it is. A closed socket stays in memory until the loop's pass ends, so code that may have
// closed it can still ask. RPC thread only.
class RpcSocket final : public EventLoop::Watcher {
 public:
  // `listen_port` is where the socket was accepted. It reads frames unless given another reader.
  RpcSocket(RpcServer& server, UniqueFd fd, const SocketAddr& peer, uint16_t listen_port);

  RpcServer& server() const { return server_; }
  int fd() const { return fd_.get(); }
  bool closed() const { return !fd_.valid(); }
  const SocketAddr& peer() const { return peer_; }
  uint16_t listen_port() const { return listen_port_; }

  RpcConnection* connection() const { return connection_; }
  void set_connection(RpcConnection* connection) { connection_ = connection; }
  void set_reader(std::unique_ptr<MessageReader> reader) { reader_ = std::move(reader); }

  InputBuffer& input() { return input_; }
  PayloadReader& payload() { return payload_; }

  // For a frame that is not what its head claims: where the next one starts is lost with it, and
  // the calls that wait here fail as for any lost connection.
  void CloseForBrokenFrame() { CloseSocket(Status(EPROTO)); }

  // Asks to hear when the socket is writable, or no longer.
  void AddSocketToWrite();
  void RemoveSocketFromWrite();

  // A connect in progress completes when the socket turns writable. Reads start once it has.
  void AddSocketToConnect();
  void MarkSocketConnected();

  // Lets a server hold back a peer that sends faster than it can serve.
  void StopReadNotify();
  void ResumeReadNotify();

  // Delivers what has arrived, without blocking. Also how reading resumes after a held payload.
  void DataArrived();

  // Closes the socket's connection with `status`, or just the socket when it has none.
  void CloseSocket(Status status);

  // The connection's share of that: stops watching and closes the descriptor, and fails a
  // payload read.
  void RemoveSocketFromListen(Status status);

  void OnEvents(uint32_t events) override;

 private:
  enum class ReadResult { kMayHaveMore, kExhausted };

  void TakeBufferedInput();
  ReadResult Read();
  void WatchWrites(bool watch);
  void UpdateWatch();

  RpcServer& server_;
  UniqueFd fd_;
  const SocketAddr peer_;
  const uint16_t listen_port_;
  RpcConnection* connection_ = nullptr;
  bool watch_reads_ = true;
  bool watch_writes_ = false;
  InputBuffer input_;
  PayloadReader payload_;
  std::unique_ptr<MessageReader> reader_;
};

}  // namespace vorn::fs
