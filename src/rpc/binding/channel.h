#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/ip_addr.h"
#include "rpc/binding/binding_tickets.h"
#include "rpc/binding/connection_list.h"
#include "rpc/binding/session_keys.h"
#include "rpc/binding/trail.h"
#include "rpc/binding_request.h"
#include "rpc/work_area.h"

namespace vorn::fs {

class RpcServer;

// Who is at the other end of a binding. Any thread; what is not atomic is fixed before the binding
// is handed out.
struct BindingPeer {
  uint64_t serial = NewSerial();
  uint16_t port = 0;
  uint16_t listen_port = 0;      // ours, for the peer to call back
  uint16_t advertised_port = 0;  // the same as seen from outside
  uint64_t id = 0;
  IpAddr nat_ip;
  bool secure = false;
  bool is_local_ip = false;
  uint32_t ip_stat_index = 0;

  std::atomic<uint32_t> flags = 0;
  std::atomic<bool> anonymous = false;  // it came to us, and we do not connect to it
  std::atomic<bool> onc = false;
  std::atomic<bool> do_not_timeout = false;
  std::atomic<uint16_t> rdma_port = 0;
};

struct BindingCounters {
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  uint16_t errors = 0;  // connections that closed with one
  bool too_many_conns = false;
};

// The working half of a binding: its state, its connections and the frames that wait for them.
// RPC thread only, except where a member says otherwise. Nothing here calls a completion; they are
// left with the server, so no operation is re-entered.
//
//   kIdle -> kConnecting -> [kAuthenticating ->] kConnected
//
// Losing connections leads back, and from kIdle an anonymous binding goes on to kUnusable.
class RpcChannel {
 public:
  // The administration program reports these numbers.
  enum class State {
    kIdle = 0,
    kConnecting = 1,
    kConnected = 2,
    kUnusable = 4,
    kAuthenticating = 6,
    kOwn = 7,    // our own listening endpoint
    kLocal = 8,  // a program of this process, served on `local_queue`
  };

  enum class Opener { kUs, kPeer };

  // Takes all of the request but its addresses.
  RpcChannel(RpcServer& server, RpcBinding& binding, const BindingRequest& request);

  RpcServer& server() const { return server_; }
  RpcBinding& binding() const { return binding_; }
  BindingPeer& peer() { return peer_; }
  BindingTickets& tickets() { return tickets_; }
  ConnectionList& connections() { return connections_; }
  SessionKeys& keys() { return keys_; }
  BindingCounters& counters() { return counters_; }
  Trail& trail() { return trail_; }

  // Any thread.
  State state() const { return state_; }
  bool is_local() const { return state_ == State::kOwn || state_ == State::kLocal; }

  // Changes whenever the binding connects anew or closes: what bears an older one is stale.
  uint32_t epoch() const { return epoch_; }

  // Makes a new binding one whose calls stay in this process.
  void MakeLocal(State state, CpuQid local_queue);
  CpuQid local_queue() const { return local_queue_; }

  // What the peer can do, once that is known.
  std::optional<uint32_t> PeerCapabilities();

  // Whether an encrypted frame with these options has its body encrypted too.
  bool EncryptsBody(const CallOptions& options);

  // ---- Sending (channel_send.cc). ----

  // Starts a request, connecting first if need be.
  void NewCall(RpcWorkArea& call);

  // Sends a reply, or keeps it while the binding connects.
  void SendReply(RpcWorkArea& reply);

  // Hands waiting frames to the connections that can take them; `connected` when a connection has
  // just come up.
  void OfferBacklog(bool connected = false);

  // A connection has formatted a frame: from now on a reply can come.
  void Formatted(RpcWorkArea& work);

  // The call that a reply is for, which no second reply will find; or null.
  RpcWorkArea* RetrieveCallWA(uint32_t call_id);

  // Every call that waits for its reply, which will then find none. The caller completes them.
  std::vector<RpcWorkArea*> RetrieveAllCallWA();

  // The reply, or the payload that was asked for, is in or has failed.
  void Answered(RpcWorkArea& work, Status status);

  // Fails `work` with ETIMEDOUT, wherever it is. Its connection closes too when the frame was half
  // written, or when nothing has come back there since the call was written.
  void TimeoutCall(RpcWorkArea& work);

  // ---- Opening and closing (channel.cc). ----

  // The socket of a connection is up.
  void Established(RpcConnection& connection, Opener opener);

  // Promotes the binding and all its authenticating connections.
  void MarkAuthenticated();

  // `unsent` are the frames that the connection had not finished.
  void ConnectionClosed(RpcConnection& connection, WorkQueue& unsent, Status status);

  void CloseAllConnections(Status status);

 private:
  // The epoch of a binding that has closed.
  static constexpr uint32_t kClosedEpoch = 1;

  void ConnectToPeer(RpcWorkArea& call);
  Status StartConnecting();
  Status ConnectAllAddresses();
  void SetConnected();
  void ProcessConnected();
  void TakeBack(WorkQueue& unsent, Status status);
  void FallBack(Status status);
  void CloseBinding(Status status);

  void Route(RpcWorkArea& call);
  void StartCall(RpcWorkArea& call);
  void XmitOnAnyConnection(RpcWorkArea& work);
  RpcConnection* UseSameConnAsRequest(const RpcWorkArea& reply);
  RpcConnection* ChallengeConnection();
  RpcConnection* NextConnectionFor(const RpcWorkArea& work);
  void LogTimeout(const RpcWorkArea& work, bool under_way);
  static bool HasHeardNothing(const RpcWorkArea& work);

  RpcServer& server_;
  RpcBinding& binding_;
  BindingPeer peer_;
  BindingTickets tickets_;
  ConnectionList connections_;
  SessionKeys keys_;
  BindingCounters counters_;
  Trail trail_;

  std::atomic<State> state_ = State::kIdle;
  uint32_t epoch_ = 0;
  CpuQid local_queue_ = kNoQueue;
  std::optional<uint32_t> peer_capabilities_;
  uint32_t last_conn_id_ = 0;
  uint32_t last_call_id_ = 0;
  uint64_t last_use_tick_ = 0;

  WorkQueue pending_;  // wait for the binding to connect
  WorkQueue backlog_;  // wait for a connection that can take them
  CallTable calls_;    // formatted, and not yet answered
};

}  // namespace vorn::fs
