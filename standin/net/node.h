#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "standin/net/authority.h"
#include "standin/net/endpoint.h"
#include "standin/net/fault_script.h"
#include "standin/net/request_log.h"
#include "standin/net/service.h"

namespace vorn::standin {

class Connection;
class Socket;
struct NodeState;

// An id that no other node of this process has, and hardly one of another process.
NodeId NewNodeId();

struct NodeOptions {
  NodeId id = NewNodeId();
  std::vector<std::string> addresses = {"127.0.0.1"};  // Loopback only.
  uint16_t port = 0;                                   // The same on all addresses; 0 for any.
  size_t secondary_ports = 0;

  std::shared_ptr<Authority> authority = {};  // Makes the node secure.

  // Nodes may share these.
  std::shared_ptr<FaultScript> faults = std::make_shared<FaultScript>();
  std::shared_ptr<RequestLog> log = std::make_shared<RequestLog>();

  // Told whenever the node as a whole starts or stops.
  std::function<void(bool running)> on_change = {};
};

// One server process on the network: it listens, authenticates, and hands requests to services.
// It keeps its ports from construction to destruction. Any thread may use it, also a fault's.
class Node {
 public:
  // The node serves `services`, which must outlive it, and is listening on return.
  explicit Node(const std::vector<const Service*>& services, NodeOptions options = {});
  ~Node();

  NodeId id() const;
  const std::vector<std::string>& addresses() const;
  uint16_t port() const { return ports_.front(); }
  const std::vector<uint16_t>& ports() const { return ports_; }
  Endpoint endpoint() const { return {addresses().front(), port()}; }

  FaultScript& faults() const;
  RequestLog& log() const;

  // Refuses connections, resets those it has and forgets every session, as a crash would.
  void Stop();
  void Start();
  bool running() const;

  // The same for one address, while the others and the sessions live on.
  void Stop(std::string_view address);
  void Start(std::string_view address);

  // Stops the node and waits until none of its threads is left. Not for a fault.
  void Retire();

  void DropConnections(HangUp how = HangUp::kReset);

  // A silent node enters requests in the log and does nothing else about them.
  void SetSilent(bool silent);

  // While it does not read, the node accepts connections and lets their buffers fill.
  void SetReading(bool reading);

  size_t open_connections() const;
  uint64_t accepted_connections() const;

  // Frames that failed a check, and so were rejected or ended their connection.
  size_t refused_frames() const;

 private:
  struct Port;

  void ReservePort(uint16_t wanted);
  void Adopt(Socket socket);

  const std::unique_ptr<NodeState> state_;
  Service auth_service_;
  std::vector<uint16_t> ports_;

  mutable std::mutex listen_mutex_;  // Taken before mutex_.
  std::list<Port> reserved_;         // Guarded by listen_mutex_.

  mutable std::mutex mutex_;  // Guards all that follows.
  std::list<Connection> connections_;
  uint64_t accepted_ = 0;
  bool reading_ = true;
};

}  // namespace vorn::standin
