/*
 * Drives one binding from idle through connecting and authenticating to connected, and back when
 * its connections close. Work waiting for a first connection sits in pending_, work for a
 * connected binding in backlog_, and issued calls in calls_ until they are answered. Losing one
 * connection requeues what it had not sent and fails what it had; losing the last one closes the
 * binding and fails everything.
 */
#include "rpc/binding/channel.h"

#include "base/status_codes.h"
#include "rpc/binding/challenge.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"

namespace vorn::fs {

using ConnectionState = RpcConnection::State;

RpcChannel::RpcChannel(RpcServer& server, RpcBinding& binding, const BindingRequest& request)
    : server_(server), binding_(binding), tickets_(request.cluster_name, request.key_type) {
  peer_.port = request.port;
  peer_.listen_port = request.listen_port;
  peer_.advertised_port =
      server.external().port != 0 ? server.external().port : request.listen_port;
  peer_.id = request.peer_id;
  peer_.nat_ip = request.nat_ip;
  peer_.secure = request.secure;
  peer_.flags = request.flags;
  peer_.anonymous = request.anonymous;
  trail_.Mark();
}

void RpcChannel::MakeLocal(State state, CpuQid local_queue) {
  local_queue_ = local_queue;
  peer_.do_not_timeout = true;
  tickets_.GrantPrivilege();
  state_ = state;
}

std::optional<uint32_t> RpcChannel::PeerCapabilities() {
  if (!peer_capabilities_) {
    // Cached once the connections have settled it; CloseBinding drops the value, so the next
    // session determines it anew.
    peer_capabilities_ = connections_.SettledCapabilities();
  }
  return peer_capabilities_;
}

bool RpcChannel::EncryptsBody(const CallOptions& options) {
  // Unknown capabilities count as 0, so bodies are encrypted until the peer is known to accept
  // clear ones.
  return options.encrypt_body || (PeerCapabilities().value_or(0) & kAcceptsClearBodies) == 0;
}

Status RpcChannel::StartConnecting() {
  if (peer_.anonymous) {
    return Status(EADDRNOTAVAIL);
  }
  // Checked before any connect starts, because a secure peer is shown this ticket during
  // authentication.
  if (peer_.secure && !tickets_.OwnOrReload()) {
    RPC_TRACE(1, "Unable to connect to the peer %s as ticket is not present\n",
              binding_.GetPeerSockAddr());
    return Status(kErrNoTicket);
  }
  if (connections_.size() == 0) {
    RPC_TRACE(2, "Connect to peer found no ips in binding, err %d\n", kErrNoAddress);
    return Status(kErrNoAddress);
  }
  VORN_TRY(ConnectAllAddresses());
  state_ = State::kConnecting;
  return Status::Ok();
}

// Succeeds when at least one connect has started.
Status RpcChannel::ConnectAllAddresses() {
  std::optional<Status> outcome;
  for (RpcConnection& connection : connections_.all()) {
    if (!connection.well_known() || connection.state() == ConnectionState::kDisabled) {
      continue;
    }
    if (!connection.addr().isValid()) {
      RPC_TRACE(3, "ConnectToPeer: Skipping invalid peer IP, binding %p\n", &binding_);
      continue;
    }
    const Status started = connection.Connect();
    RPC_TRACE(3, "Connect to peer [%s]:%u, binding %p sock %d, err %d\n", connection.addr(),
              peer_.port, &binding_, connection.fd(), started);
    // An empty outcome also differs from Ok, so the first result is stored. Once a connect has
    // started, later failures don't overwrite it: refused, Ok, timed out ends as Ok.
    if (outcome != Status::Ok()) {
      outcome = started;
    }
  }
  if (!outcome) {
    RPC_LOG(
        "Unable to connect to the peer %s as no well known connection is present in its binding, "
        "err %d\n",
        binding_.GetPeerSockAddr(), ECONNRESET);
  }
  return outcome.value_or(Status(ECONNRESET));
}

void RpcChannel::Established(RpcConnection& connection, Opener opener) {
  trail_.Mark();
  connection.session().id = ++last_conn_id_;
  // Only the first connection of a session draws a new epoch; those that join later share it.
  if (state_ == State::kIdle || state_ == State::kConnecting) {
    epoch_ = server_.bindings().NextEpoch();
  }
  // A connected binding already holds its session key, so further connections skip the challenge.
  if (!peer_.secure || state_ == State::kConnected) {
    connection.set_state(ConnectionState::kConnected);
    SetConnected();
    return;
  }

  // One challenge serves all the connections that come up meanwhile.
  connection.set_state(ConnectionState::kAuthenticating);
  // The exchange returns the former state, so only the connection that moves the channel to
  // authenticating can start a challenge, and only if we opened it.
  const bool first = state_.exchange(State::kAuthenticating) != State::kAuthenticating;
  if (first && opener == Opener::kUs) {
    StartAuthentication(connection);
  }
}

void RpcChannel::MarkAuthenticated() {
  RPC_TRACE(5, "Authentication complete for %s\n", binding_.GetPeerSockAddr());
  for (RpcConnection& connection : connections_.all()) {
    if (connection.state() == ConnectionState::kAuthenticating) {
      connection.set_state(ConnectionState::kConnected);
    }
  }
  SetConnected();
}

void RpcChannel::SetConnected() {
  trail_.Mark();
  if (state_.exchange(State::kConnected) != State::kConnected) {
    counters_.too_many_conns = false;
  }
  ProcessConnected();
}

// What waited for a connection goes out.
void RpcChannel::ProcessConnected() {
  OfferBacklog(true);
  while (RpcWorkArea* work = PopFront(pending_)) {
    // Replies go straight out on some connection, whereas requests still have to be started as
    // calls.
    if (work->is_reply) {
      XmitOnAnyConnection(*work);
    } else {
      StartCall(*work);
    }
  }
}

namespace {

// A frame of the peer's too long to read says nothing about the size of our calls: to them it is a
// connection lost like any other.
Status CallFailure(Status closed) { return TooLargeToSend(closed) ? Status(EPROTO) : closed; }

}  // namespace

void RpcChannel::ConnectionClosed(RpcConnection& connection, WorkQueue& unsent, Status closed) {
  trail_.Mark();
  if (!closed.ok()) {
    ++counters_.errors;
  }
  server_.stats().CountClose(closed);
  const Status status = CallFailure(closed);

  // Has to precede the loop over calls_: it clears the connection of unsent calls, so the loop
  // spares them and they can go out elsewhere.
  TakeBack(unsent, status);
  if (connections_.Count(ConnectionState::kConnected) == 0) {
    FallBack(status);
  }
  OfferBacklog();

  // Whether the peer has carried these out is unknown, so they are never sent again.
  for (auto next = calls_.begin(); next != calls_.end();) {
    // The iterator moves on first, because CallAllCBs may take the call out of calls_.
    RpcWorkArea& call = *next++;
    if (call.connection == &connection) {
      server_.CallAllCBs(call, status);
    }
  }
}

// The next connection formats these frames afresh, with its own id, sequence numbers and ticket.
void RpcChannel::TakeBack(WorkQueue& unsent, Status status) {
  // Inserting before the old front keeps the order: unsent 1, 2 with backlog 3 becomes 1, 2, 3.
  const auto behind = backlog_.begin();
  while (RpcWorkArea* work = PopFront(unsent)) {
    work->call_hook.unlink();
    work->connection = nullptr;
    work->frame.reset();
    // The answer is already here, so the call ends with its own status and not that of the closed
    // connection.
    if (work->response_received) {
      server_.CallAllCBs(*work, work->status);
    } else if (work->reader != nullptr) {
      work->state = RpcWorkArea::State::kSent;  // its reply is coming in on another connection
    } else if (work->auth_message) {
      server_.CallAllCBs(*work, status);
    } else {
      work->state = RpcWorkArea::State::kWaiting;
      backlog_.insert(behind, *work);
    }
  }
}

// With no connection left in use, the session is over.
void RpcChannel::FallBack(Status status) {
  keys_.Clear();
  tickets_.ClearPeer();
  if (connections_.Count(ConnectionState::kAuthenticating) != 0) {
    state_ = State::kAuthenticating;
  } else if (connections_.Count(ConnectionState::kConnecting) != 0) {
    state_ = State::kConnecting;
    // This work was accepted earlier than what is in pending_, so it goes to the front and leaves
    // once a connection is up.
    pending_.splice(pending_.begin(), backlog_);
  } else {
    CloseBinding(status);
  }
}

void RpcChannel::CloseAllConnections(Status status) {
  RPC_TRACE(1, "Closing all connections of %s with err %d\n", binding_.GetPeerSockAddr(), status);
  for (RpcConnection& connection : connections_.all()) {
    connection.CloseConnection(status);
  }
}

void RpcChannel::CloseBinding(Status status) {
  RPC_TRACE(3, "%u: Closing binding %p, err %d, lock %d\n", epoch_, &binding_, status, false);
  trail_.Mark();
  peer_capabilities_.reset();
  // Epoch and state change before any completion runs, so an outstanding challenge failed below
  // sees a different epoch and returns without touching the connections.
  epoch_ = kClosedEpoch;
  // A named binding becomes idle and may connect again; an anonymous one is retired.
  state_ = server_.bindings().SetUnusable(binding_) ? State::kUnusable : State::kIdle;

  backlog_.splice(backlog_.end(), pending_);
  while (RpcWorkArea* work = PopFront(backlog_)) {
    server_.CallAllCBs(*work, status);
  }
  // Starts from the front each time, since a completion may alter the list; the loop relies on
  // CallAllCBs removing the call.
  while (!calls_.empty()) {
    server_.CallAllCBs(*calls_.begin(), status);
  }
}

}  // namespace vorn::fs
