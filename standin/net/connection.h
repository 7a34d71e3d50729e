#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "standin/net/endpoint.h"
#include "standin/net/fault.h"
#include "standin/net/request.h"
#include "standin/net/service.h"
#include "standin/net/socket.h"
#include "standin/net/thread.h"

namespace vorn::standin {

class Admission;
class ReplyWriter;
struct NodeState;
struct PendingReply;

// An accepted connection and the thread that reads its requests, carries them out one after the
// other and writes their replies.
class Connection {
 public:
  Connection(Socket socket, uint64_t number, bool reading, NodeState& node);

  // Ends the connection and waits for its thread.
  ~Connection();

  const Endpoint& endpoint() const { return endpoint_; }

  // These may be called from any thread, and wait for nothing.
  void End(HangUp how);
  void SetReading(bool reading);
  bool ended() const;
  bool finished() const { return finished_; }  // Destroying it will not have to wait.

 private:
  void Run();
  void ServeFrames(SocketReader& reader);
  bool AwaitPermissionToRead();
  Status Receive(const Frame& frame, Admission* admission);
  Request Describe(const Frame& frame, std::shared_ptr<const fs::RpcHeader> header) const;
  void Log(Request request, const Service& service, const Session* session) const;
  void Serve(const Request& request, const Service& service, const Fault::Steps& fault,
             PendingReply&& reply);
  void Deliver(PendingReply&& reply, const Fault::Steps& fault);
  std::shared_ptr<fs::RpcHeader> FreshHeader();

  NodeState& node_;
  const uint64_t number_;
  const Endpoint endpoint_;
  const std::shared_ptr<ReplyWriter> writer_;
  std::shared_ptr<fs::RpcHeader> last_header_;  // Only the thread's.
  bool next_is_here_ = false;  // Only the thread's: the next request has arrived whole.

  std::mutex mutex_;
  std::condition_variable changed_;
  bool reading_;  // Guarded by mutex_.

  std::atomic<bool> finished_ = false;
  Thread thread_;  // Last, so that it starts after and ends before all the rest.
};

}  // namespace vorn::standin
