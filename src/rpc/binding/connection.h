#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "base/ip_addr.h"
#include "base/status.h"
#include "rpc/binding/serial.h"
#include "rpc/wire/write_batch.h"
#include "rpc/work_area.h"

namespace vorn::fs {

class RpcChannel;
class RpcSocket;

// What both ends have established on one socket. It ends with that socket.
struct ConnectionSession {
  // Notes a frame of the peer's. Its capabilities count until enough frames have been seen.
  void updateCounters(uint32_t capabilities, bool is_request);

  uint32_t id = 0;             // unique within the binding; 0 until connected
  uint64_t seq = 0;            // of our last request
  bool authenticated = false;  // the peer has used the session key here

  // Against replays of the peer's requests.
  std::optional<uint32_t> peer_conn_id;
  uint64_t peer_seq = 0;

  uint64_t frames_delivered = 0;  // of the peer's: a call that saw none come has heard nothing

  uint16_t requests_seen = 0;
  uint16_t replies_seen = 0;
  bool settled = false;
  uint32_t peer_capabilities = 0;
  bool rdma_active = false;
};

// One address of a binding and, while it is open, the socket to it. RPC thread only, except for
// the address and the state.
class RpcConnection {
 public:
  // The administration program reports these numbers.
  enum class State {
    kIdle = 0,
    kConnecting = 1,
    kConnected = 2,
    kFailed = 3,    // its connect did not even start
    kDisabled = 5,  // never connects again
    kAuthenticating = 6,
  };

  // Only a well-known address is one that we connect to.
  RpcConnection(RpcChannel& channel, const IpAddr& addr, bool well_known)
      : channel_(channel), addr_(addr), well_known_(well_known) {}

  RpcChannel& channel() const { return channel_; }
  uint64_t serial() const { return serial_; }
  const IpAddr& addr() const { return addr_; }
  bool well_known() const { return well_known_; }
  State state() const { return state_; }
  void set_state(State state) { state_ = state; }
  bool established() const {
    return state_ == State::kConnected || state_ == State::kAuthenticating;
  }
  RpcSocket* socket() const { return socket_; }
  int fd() const;  // -1 without a socket
  bool write_waiting() const { return write_waiting_; }
  ConnectionSession& session() { return session_; }
  const ConnectionSession& session() const { return session_; }

  // Starts to connect; `NotifyConnected` follows.
  Status Connect();
  void NotifyConnected(Status result);

  // Takes over a socket that the peer has opened.
  void Accept(RpcSocket& socket);

  // The peer has shown that it holds the session key.
  void MarkAuthenticated();

  // Fails what was sent here, and gives what was not back to the binding. Nothing unless open.
  void CloseConnection(Status status);

  // `Take` only notes a frame. The loop calls `Flush` when its pass ends, so frames that were taken
  // together are written together.
  bool CanTake() const { return !write_waiting_ && !batch_.full(); }
  void Take(RpcWorkArea& work, bool connected = false);
  void Flush();
  void NotifyReadyToWrite();

  // Takes a frame out of the batch. True when that has broken the stream, which must be closed.
  bool Withdraw(RpcWorkArea& work);

  RpcWorkArea::ListHook flush_hook;  // the server's connections to flush

 private:
  void Attach(RpcSocket& socket);
  void FormatTakenFrames();
  void HandleFormatFailure(RpcWorkArea& work, Status failure);
  Status WriteFrames();
  void FrameWritten(RpcWorkArea& work);

  RpcChannel& channel_;
  const uint64_t serial_ = NewSerial();
  const IpAddr addr_;
  const bool well_known_;
  std::atomic<State> state_ = State::kIdle;
  RpcSocket* socket_ = nullptr;
  ConnectionSession session_;
  WriteBatch batch_;
  bool write_waiting_ = false;  // the socket is full
};

}  // namespace vorn::fs
