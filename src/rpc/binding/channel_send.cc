/*
 * Finds a way out for each call and reply, and pairs the answers and timeouts that follow with the
 * calls they belong to. `NewCall` numbers a call and passes it through `ConnectToPeer` and `Route`
 * to `XmitOnAnyConnection`, which gives it to a connection at once or queues it. Two queues must
 * be kept apart: `pending_` waits for the binding, `backlog_` for a connection with room, and a
 * connection that has flushed its batch calls `OfferBacklog`. Once `Formatted` has entered a call
 * in `calls_`, it can be found by its id, and the retrieve methods take it out again.
 */
#include "proto/common.pb.h"
#include "rpc/binding/challenge.h"
#include "rpc/binding/channel.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"
#include "rpc/serve/local_call.h"
#include "rpc/wire/payload_reader.h"

namespace vorn::fs {
namespace {

bool IsFreeAndConnected(const RpcConnection& connection) {
  return connection.state() == RpcConnection::State::kConnected && connection.CanTake();
}

// Also admits a connection that is still authenticating, for frames that can travel before a
// session exists.
bool IsFreeAndEstablished(const RpcConnection& connection) {
  return connection.established() && connection.CanTake();
}

// The peer has sent encrypted frames here, so it can read ours.
bool IsFreeAndProven(const RpcConnection& connection) {
  const ConnectionSession& session = connection.session();
  return IsFreeAndConnected(connection) && (session.authenticated || session.peer_conn_id);
}

}  // namespace

void RpcChannel::NewCall(RpcWorkArea& call) {
  call.ids.no_timeout = (call.procedure & kNoTimeoutBit) != 0;
  call.procedure &= ~kNoTimeoutBit;
  call.ids.call_id = ++last_call_id_;
  if (call.options.rdma_payload) {
    call.options.payload = {};
  }
  // The timer learns of the call before any connecting starts, so time spent in `pending_` or
  // `backlog_` counts as waiting too.
  server_.timer().RememberWA(call);
  // Authentication messages must go out while the binding is not yet connected. In `pending_` they
  // would wait for the very state they help to reach.
  if (call.auth_message) {
    StartCall(call);
  } else {
    ConnectToPeer(call);
  }
}

void RpcChannel::ConnectToPeer(RpcWorkArea& call) {
  // A firewall may have forgotten connections that have been idle for long.
  const uint64_t tick = server_.timer().tick();
  const uint32_t threshold = RpcBinding::inactiveThreshold100Millis_;
  // Both ticks and threshold are in one unit, and 0 turns the check off. With a threshold of 100
  // and a last use at tick 400, a call at 500 keeps the connections and one at 501 closes them.
  // This has to precede the test for `kIdle`, so that a binding which falls back to idle
  // reconnects for this same call.
  if (threshold != 0 && tick - last_use_tick_ > threshold) {
    CloseAllConnections(Status(ECONNRESET));
  }
  last_use_tick_ = tick;

  if (state_ == State::kIdle) {
    if (const Status started = StartConnecting(); !started.ok()) {
      CloseBinding(started);
      server_.CallAllCBs(call, started);
      return;
    }
  }
  Route(call);
}

void RpcChannel::Route(RpcWorkArea& call) {
  if (is_local()) {
    LocalRequest(call);
  } else if (state_ == State::kUnusable) {
    server_.CallAllCBs(call, Status(EADDRNOTAVAIL));
  } else if (state_ == State::kConnected) {
    StartCall(call);
  } else {
    // Reached while connecting or authenticating.
    pending_.push_back(call);
  }
}

void RpcChannel::StartCall(RpcWorkArea& call) {
  ++server_.stats().calls_started;
  if (!call.options.quiet) {
    RPC_TRACE(4, ">Rpc %s  %d.%d e:%u callid:%lld, in pkt %p\n", binding_.GetPeerSockAddr(),
              call.program, call.procedure, epoch_, call.ids.call_id, &call);
  }
  XmitOnAnyConnection(call);
}

void RpcChannel::SendReply(RpcWorkArea& reply) {
  // Only `kConnecting` holds replies back. While authenticating they go on, because the answer to
  // a challenge is itself a reply and the handshake needs it.
  if (state_ == State::kConnecting) {
    pending_.push_back(reply);
  } else {
    XmitOnAnyConnection(reply);
  }
}

void RpcChannel::XmitOnAnyConnection(RpcWorkArea& work) {
  // A reply that belongs on its request's connection goes there even when others wait in
  // `backlog_`. For the rest, a backlog that is not empty means joining its end, so that a
  // newcomer does not overtake frames that came first.
  RpcConnection* connection = work.is_reply ? UseSameConnAsRequest(work) : nullptr;
  if (work.auth_message) {
    connection = ChallengeConnection();
    if (connection == nullptr) {
      RPC_LOG("conn %llx binding %llx. Put wa %llx to xmit queue.\n", connection, &binding_, &work);
    }
  } else if (connection == nullptr && backlog_.empty()) {
    connection = NextConnectionFor(work);
  }

  if (connection != nullptr) {
    connection->Take(work);
  } else {
    backlog_.push_back(work);
  }
}

// The answer to a challenge must go back the way it came, and so should all plain replies until the
// peer has seen enough of them on that connection to know our capabilities.
RpcConnection* RpcChannel::UseSameConnAsRequest(const RpcWorkArea& reply) {
  RpcConnection* connection = connections_.FindById(reply.request_connection_id);
  if (connection == nullptr || !connection->CanTake()) {
    return nullptr;
  }
  // With a secure peer only challenge answers are bound to the connection. With any other peer all
  // replies are, until the session has settled; after that they may take any free connection.
  const bool same =
      peer_.secure ? IsChallenge(reply.program, reply.procedure) : !connection->session().settled;
  return same ? connection : nullptr;
}

RpcConnection* RpcChannel::ChallengeConnection() {
  RpcConnection* last = nullptr;
  // No early exit, so the last authenticating connection in list order that has room wins.
  for (RpcConnection& connection : connections_.all()) {
    if (connection.state() == RpcConnection::State::kAuthenticating && connection.CanTake()) {
      last = &connection;
    }
  }
  return last;
}

RpcConnection* RpcChannel::NextConnectionFor(const RpcWorkArea& work) {
  // Requests, and everything for a peer that is not secure, need just a connected socket with
  // room.
  if (!work.is_reply || !peer_.secure) {
    return connections_.RoundRobin(IsFreeAndConnected);
  }
  if (RpcConnection* proven = connections_.RoundRobin(IsFreeAndProven)) {
    return proven;
  }
  // An encrypted reply of another program gets null here and waits in `backlog_`, rather than go
  // where the peer may not be able to read it yet.
  const bool needs_no_session = work.program == SecureServerProgramId || !work.encrypt;
  return needs_no_session ? connections_.RoundRobin(IsFreeAndEstablished) : nullptr;
}

void RpcChannel::OfferBacklog(bool connected) {
  while (!backlog_.empty()) {
    RpcConnection* connection = NextConnectionFor(backlog_.front());
    // A reply that found no proven connection has had its wait by now, so any connected one will
    // do. If that fails too, the loop stops at the front frame, and those behind it stay in order.
    if (connection == nullptr) {
      connection = connections_.RoundRobin(IsFreeAndConnected);
    }
    if (connection == nullptr) {
      return;
    }
    connection->Take(*PopFront(backlog_), connected);
  }
}

void RpcChannel::Formatted(RpcWorkArea& work) {
  server_.stats().bytes_sent += work.frame->wire_size;
  if (!work.is_reply) {
    server_.ip_stats().CountCallOut(peer_.ip_stat_index);
    // Ids rise with each `NewCall`, so the newest call normally belongs at the end. Replies are
    // not entered, as nothing answers them.
    calls_.insert(calls_.end(), work);
  }
}

RpcWorkArea* RpcChannel::RetrieveCallWA(uint32_t call_id) {
  const auto found = calls_.find(call_id);
  if (found == calls_.end()) {
    return nullptr;
  }
  // The table does not own its calls, so the reference stays good after the erase.
  RpcWorkArea& call = *found;
  calls_.erase(found);
  return &call;
}

std::vector<RpcWorkArea*> RpcChannel::RetrieveAllCallWA() {
  std::vector<RpcWorkArea*> retrieved;
  while (!calls_.empty()) {
    retrieved.push_back(&*calls_.begin());
    calls_.erase(calls_.begin());
  }
  return retrieved;
}

void RpcChannel::Answered(RpcWorkArea& work, Status status) {
  // While the frame is in a batch, completing the call would release memory that the socket still
  // reads. The status is stored instead, and `FrameWritten` completes the call after the last
  // byte.
  if (work.state != RpcWorkArea::State::kSending) {
    server_.CallAllCBs(work, status);
    return;
  }
  // The caller's vectors are still being written from.
  work.response_received = true;
  work.status = status;
}

void RpcChannel::TimeoutCall(RpcWorkArea& work) {
  // Both verdicts are reached before `CallAllCBs` takes the work over, since they read its state
  // and connection. Withdrawing also keeps the frame out of the unsent ones that a close gives
  // back to the binding.
  RpcConnection* writer = work.state == RpcWorkArea::State::kSending ? work.connection : nullptr;
  const bool under_way = writer != nullptr && writer->Withdraw(work);
  RpcConnection* silent = HasHeardNothing(work) ? work.connection : nullptr;
  LogTimeout(work, under_way);
  if (work.reader != nullptr) {
    trail_.Mark();
    work.reader->Abandon();
  }
  server_.CallAllCBs(work, Status(ETIMEDOUT));
  // The connection closes after the completion is queued, so this work ends with ETIMEDOUT and not
  // with what the close brings to the others.
  if (under_way) {
    writer->CloseConnection(Status(ETIMEDOUT));
  } else if (silent != nullptr) {
    silent->CloseConnection(Status(ETIMEDOUT));
  }
}

// Nothing has come back on the connection for as long as the call has waited: the peer has stopped
// answering there, or the stream has lost its place, and the calls behind would wait in vain too.
bool RpcChannel::HasHeardNothing(const RpcWorkArea& work) {
  // `frames_before` is the count when the call was written. If it was 12 and is still 12, the
  // connection is silent; at 13 something else got through, and only this call fails. A payload
  // reader means that the answer has begun to arrive.
  return work.state == RpcWorkArea::State::kSent && !work.is_reply && work.reader == nullptr &&
         work.connection != nullptr && work.connection->socket() != nullptr &&
         work.connection->session().frames_delivered == work.frames_before;
}

void RpcChannel::LogTimeout(const RpcWorkArea& work, bool under_way) {
  std::string ips;
  for (const RpcConnection& connection : connections_.all()) {
    StrAppendFormat(&ips, " [%s]:%u", connection.addr(), peer_.port);
  }
  // The order of the branches matters: `work.connection` is followed only where a frame is half
  // written or sent, as a work that still waits may have none.
  if (work.reader != nullptr) {
    RPC_LOG("Timing out GetData %u.%u from [%s]:%u request %d\nbinding ips are:%s \n", work.program,
            work.procedure, binding_.GetPeerIp(), peer_.port, work.is_reply, ips);
  } else if (under_way) {
    RPC_LOG("Timing out request %u.%u xmitting to [%s]:%u\nbinding ips are:%s \n", work.program,
            work.procedure, work.connection->addr(), peer_.port, ips);
  } else if (work.state == RpcWorkArea::State::kSent) {
    RPC_LOG("Timing out request %u.%u sent to [%s]:%u\nbinding ips are:%s \n", work.program,
            work.procedure, work.connection->addr(), peer_.port, ips);
  } else {
    RPC_LOG("Timing out request %u.%u waiting to xmit \nbinding ips are:%s \n", work.program,
            work.procedure, ips);
  }
}

}  // namespace vorn::fs
