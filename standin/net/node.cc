/*
 * Runs a server node on one or more ports, each reserved on all of the node's addresses. Listeners
 * hand accepted sockets to Adopt, which creates connections that share the node's state. Stopping
 * removes listeners and ends connections but keeps the reservations, so the node can start again
 * at the same endpoints. Where both locks are needed, listen_mutex_ is taken before mutex_.
 */
#include "standin/net/node.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "proto/common.pb.h"
#include "standin/check.h"
#include "standin/net/auth_service.h"
#include "standin/net/connection.h"
#include "standin/net/listener.h"
#include "standin/net/node_state.h"

namespace vorn::standin {

// One port on one address. The reservation stays while the listener comes and goes; a null
// listener means stopped.
struct Node::Port {
  Endpoint endpoint;
  Socket reservation;
  std::unique_ptr<Listener> listener = {};
};

NodeId NewNodeId() {
  static std::atomic<uint32_t> count = 0;
  // The process id fills the upper half and a counter from 1 the lower, so ids differ between
  // processes running at once: process 5 starts with 5 * 2^32 + 1 = 21474836481.
  return static_cast<NodeId>(getpid()) << 32 | ++count;
}

Node::Node(const std::vector<const Service*>& services, NodeOptions options)
    : state_(new NodeState{.options = std::move(options)}),
      auth_service_(fs::SecureServerProgramId) {
  for (const Service* service : services) {
    // Only the pointer is kept, so the services must outlive the node. Of two with the same
    // program the later one counts.
    state_->services[service->program()] = service;
  }
  if (state_->options.authority) {
    AddAuthProcedures(*state_->options.authority, &auth_service_);
    state_->services[auth_service_.program()] = &auth_service_;
  }
  ReservePort(state_->options.port);
  for (size_t i = 0; i < state_->options.secondary_ports; ++i) {
    ReservePort(0);
  }
  // Comes last, because connections may arrive at once and need the services and ports.
  Start();
}

Node::~Node() { Retire(); }

void Node::Retire() {
  Stop();
  std::list<Connection> ending;  // Their threads are awaited outside the lock.
  // Declared after `ending` and so released before it is destroyed. In the other order, waiting
  // for the connections' threads would hold the lock.
  std::lock_guard lock(mutex_);
  ending.swap(connections_);
}

// The system picks a port that is free on the first address; on another it may be taken.
void Node::ReservePort(uint16_t wanted) {
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::list<Port> found;
    uint16_t port = wanted;
    for (const std::string& address : addresses()) {
      auto socket = Socket::Reserve({address, port});
      if (!socket.ok()) break;
      // If `wanted` is 0, the first address settles the number and the others must get the same
      // one. Should one fail, `found` is dropped and the next attempt starts afresh from `wanted`.
      port = socket->local().port;
      found.push_back({{address, port}, *std::move(socket)});
    }
    // An empty address list does not count as success and ends in the Require below.
    if (!found.empty() && found.size() == addresses().size()) {
      ports_.push_back(port);
      reserved_.splice(reserved_.end(), found);
      return;
    }
  }
  Require(false, "reserve a port on the node's addresses, which must be loopback addresses");
}

NodeId Node::id() const { return state_->options.id; }

const std::vector<std::string>& Node::addresses() const { return state_->options.addresses; }

FaultScript& Node::faults() const { return *state_->options.faults; }

RequestLog& Node::log() const { return *state_->options.log; }

size_t Node::refused_frames() const { return state_->refused_frames; }

void Node::Stop() {
  // First, so that a client that meets the failure and reports it is believed.
  if (state_->options.on_change) state_->options.on_change(false);
  for (const std::string& address : addresses()) {
    Stop(address);
  }
  // Sessions go only when the whole node stops; stopping a single address leaves them.
  state_->sessions.Clear();
}

void Node::Start() {
  for (const std::string& address : addresses()) {
    Start(address);
  }
  // Told only once the listeners exist, so that whoever hears of it can connect.
  if (state_->options.on_change) state_->options.on_change(true);
}

bool Node::running() const {
  std::lock_guard lock(listen_mutex_);
  return std::ranges::any_of(reserved_, [](const Port& port) { return port.listener != nullptr; });
}

void Node::Stop(std::string_view address) {
  std::lock_guard listen_lock(listen_mutex_);
  for (Port& port : reserved_) {
    // Destroying the listener waits for its thread, which may be inside Adopt and want mutex_.
    // That lock must therefore not be held yet.
    if (port.endpoint.address == address) port.listener.reset();
  }
  // With the listeners gone, no further connection can join for this address, so the loop reaches
  // every one there is.
  std::lock_guard lock(mutex_);
  for (Connection& connection : connections_) {
    if (connection.endpoint().address == address) connection.End(HangUp::kReset);
  }
}

void Node::Start(std::string_view address) {
  std::lock_guard lock(listen_mutex_);
  for (Port& port : reserved_) {
    // A port that already listens is left alone, so starting twice does no harm.
    if (port.endpoint.address == address && port.listener == nullptr) {
      port.listener = std::make_unique<Listener>(
          port.endpoint, [this](Socket socket) { Adopt(std::move(socket)); });
    }
  }
}

void Node::Adopt(Socket socket) {
  std::lock_guard lock(mutex_);
  // Only finished connections are removed, since destroying them does not wait for a thread while
  // the lock is held.
  connections_.remove_if(std::mem_fn(&Connection::finished));
  // Passes on reading_ under the lock that SetReading holds too, so a new connection either starts
  // with the new value or is already in the list to be told.
  connections_.emplace_back(std::move(socket), ++accepted_, reading_, *state_);
}

void Node::DropConnections(HangUp how) {
  std::lock_guard lock(mutex_);
  for (Connection& connection : connections_) {
    connection.End(how);
  }
}

void Node::SetSilent(bool silent) { state_->silent = silent; }

void Node::SetReading(bool reading) {
  std::lock_guard lock(mutex_);
  reading_ = reading;
  for (Connection& connection : connections_) {
    connection.SetReading(reading);
  }
}

size_t Node::open_connections() const {
  std::lock_guard lock(mutex_);
  // Ended connections may stay in the list until a later Adopt clears them away, so the list's
  // size would be too high.
  return std::ranges::count(connections_, false, &Connection::ended);
}

uint64_t Node::accepted_connections() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

}  // namespace vorn::standin
