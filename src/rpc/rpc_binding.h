#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/ip_addr.h"
#include "rpc/binding_request.h"
#include "rpc/call_context.h"
#include "rpc/call_options.h"
#include "rpc/rpc_key.h"

namespace vorn::fs {

class RpcChannel;
class RpcServer;
class Ticket;

// A logical connection to one peer process, which may have up to 16 addresses. It connects on its
// first call, and again on the first call after a failure.
//
// Bindings are never freed, and equal requests give the same object, so callers keep and compare
// plain pointers. Everything here may be called on any thread and nothing waits. The sockets and
// the calls in flight are the `RpcChannel`'s, which only the binding's RPC thread touches.
class RpcBinding {
 public:
  static constexpr size_t kMaxAddresses = 16;

  // Process-wide settings.
  static inline std::atomic<uint32_t> timeoutSeconds_ = 300;
  static inline std::atomic<int32_t> connectTimeoutMillis_ = 0;  // while not connected; 0: as above
  static inline std::atomic<uint32_t> inactiveThreshold100Millis_ = 0;  // reconnect when idler

  // Finds or makes the binding, adding addresses that it lacks. Null only for a request without
  // an address or for an instance that does not run.
  static RpcBinding* GetBindingTo(const BindingRequest& request);

  // Sends the cluster's current ticket over every live binding of an instance. `done` runs once, on
  // that RPC thread, with the error of the last binding that failed.
  static void RefreshTicketOnAllBinding(int instance, RpcCompletion done);

  RpcBinding(RpcServer& server, const BindingRequest& request);
  ~RpcBinding();

  // The operations below complete on the caller's dispatch queue, or on the RPC thread for a caller
  // without one. `RpcThr` has their blocking forms.

  // Like `RpcThr::SendRequest`, but never bound by `connectTimeoutMillis_`.
  void SendRequest(uint16_t program, uint16_t procedure, const RpcMessage* request,
                   RpcMessage* response, CallOptions options, RpcCompletion done);

  // Completes when the reply has been written, or with ESTALE when its caller is gone. An unread
  // payload is skipped.
  static void SendReply(IncomingCall call, const RpcMessage* reply, const ReplyOptions& options,
                        RpcCompletion done);

  // The caller's call ends with ENOSYS.
  static void RejectCall(IncomingCall call);

  // Reads a call's payload; EPROTO when the vectors are too short for it. The call still needs its
  // reply, whatever the result.
  static void GetData(RpcCallContext* call, std::span<const iovec> vectors, RpcCompletion done);

  // Closes every connection; calls in flight fail with ECONNRESET.
  void CloseBinding(RpcCompletion done);

  // Closes the connection on which a call came, with ECONNABORTED.
  static void CloseIncomingConnection(const RpcCallContext& call, RpcCompletion done);

  // "a.b.c.d:port", "[v6]:port" or "INVALID IP:PORT", for the first address or a given one.
  std::string GetPeerSockAddr() const { return GetPeerSockAddrForIp(0); }
  std::string GetPeerSockAddrForIp(size_t position) const;

  // An address without a family beyond the last position.
  IpAddr GetPeerIp(size_t position = 0) const;
  std::vector<IpAddr> Addresses() const;

  // The lowest IPv4 address among as many as are connected; 0 when one of them is IPv6.
  uint32_t LowestPeerIp() const;

  // The key under which this binding's frames travel now; none before it has authenticated.
  std::optional<RpcKey> SessionKey() const;

  // The ticket with which the peer authenticated itself to us; null when it has not.
  std::shared_ptr<const Ticket> PeerTicket() const;

  int instance() const;
  uint16_t port() const;
  uint64_t peer_id() const;
  uint32_t flags() const;
  bool secure() const;
  bool is_local_ip() const;  // the peer runs on this machine
  bool is_local() const;     // the peer is this very process, and calls bypass the sockets

  uint16_t rdma_port() const;
  void SetRdmaPort(uint16_t port);  // the first one stays

  // Exempts every later call from the call timer.
  void DoNotTimeout();

  // Treats the peer as privileged, whatever its ticket says.
  void SetAllowImpersonation();

  // For the transport itself.
  RpcServer& server() const { return server_; }
  RpcChannel& channel() const { return *channel_; }

  // Gives a long-retired binding a new peer.
  void ReInit(const BindingRequest& request);

 private:
  RpcServer& server_;
  std::unique_ptr<RpcChannel> channel_;
};

}  // namespace vorn::fs
