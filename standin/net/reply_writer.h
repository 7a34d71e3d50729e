#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "proto/rpcheader.pb.h"
#include "standin/net/fault.h"
#include "standin/net/frame.h"
#include "standin/net/session.h"
#include "standin/net/socket.h"

namespace vorn::standin {

// A reply that is ready but for its protection.
struct PendingReply {
  fs::RpcHeader header;
  std::string body;
  Payload payload;
  std::shared_ptr<Session> session;  // Null for a reply that is not encrypted.
  std::string user_key;              // Takes the place of the session key in the challenge's reply.
  bool head_apart = false;           // As the procedure asked (Call::SendHeadApart).
};

// The sending half of a connection. Late replies share it, so it may outlive the connection and
// even the node. Any thread may use it.
class ReplyWriter {
 public:
  ReplyWriter(Socket socket, Layout layout) : socket_(std::move(socket)), layout_(layout) {}

  const Socket& socket() const { return socket_; }
  Layout layout() const { return layout_; }

  // Protects and writes a reply as the fault has it. A failure ends the connection. With
  // `more_to_come` a reply that the fault leaves whole may wait for the next one, so that the
  // replies to requests that arrived together leave in one write; every other send writes what
  // waits first.
  void Send(PendingReply&& reply, const Fault::Steps& fault, bool more_to_come = false);

  // Writes the replies that wait.
  void Flush();

  void End(HangUp how);
  bool ended() const { return ended_; }

 private:
  Payload Encode(PendingReply& reply, const Fault::Steps& fault) const;
  fs::Status Write(const Payload& bytes, size_t piece_size) const;
  void WriteWaiting();

  const Socket socket_;
  const Layout layout_;
  std::mutex write_mutex_;  // Keeps frames whole.
  Payload waiting_;         // Guarded by write_mutex_.
  std::atomic<bool> ended_ = false;
};

}  // namespace vorn::standin
