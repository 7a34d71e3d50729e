#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "base/socket_addr.h"
#include "dispatch/cpu_qid.h"
#include "dispatch/mutex.h"
#include "rpc/binding_request.h"
#include "rpc/rpc_binding.h"

namespace vorn::fs {

class RpcConnection;
class RpcProgram;
class RpcServer;

// Owns the bindings of one RPC instance and finds them by their well-known addresses.
class BindingTable {
 public:
  explicit BindingTable(RpcServer& server);

  // ---- Any thread. ----

  // Null for a request without an address.
  RpcBinding* GetBindingTo(BindingRequest request);

  // A new binding to a program of this process, or with null to all those of this instance.
  RpcBinding& GetLocalBindingTo(const RpcProgram* program);

  // A new binding that no request will find.
  RpcBinding& NewUnlisted(const BindingRequest& request);

  // Each binding that a request could find, once.
  std::vector<RpcBinding*> WellKnown() const;

  // ---- RPC thread. ----

  // The addresses of those bindings.
  std::vector<RpcConnection*> WellKnownConnections() const;

  uint32_t NextEpoch() { return ++epoch_; }

  // Takes a closed connection out of its binding, and destroys it.
  void RemoveIP(RpcConnection& connection);

  // An anonymous binding that has closed is of no more use: it is retired, unless a request has
  // named it meanwhile. True when it was.
  bool SetUnusable(RpcBinding& binding);

  // Frees for reuse what has been retired for so long that no call can still refer to it.
  void RecycleUnusables();

 private:
  struct Retired {
    RpcBinding* binding;
    int64_t since_seconds;
  };

  RpcBinding* SharedLocalBinding();

  // These require mutex_.
  RpcBinding* Find(const BindingRequest& request) const;
  RpcBinding* LookupWKBindingWithZeroPeerId(const BindingRequest& request) const;
  RpcBinding* LookupWKBinding(const IpAddr& addr, const BindingRequest& request,
                              bool zero_peer_id) const;
  RpcBinding& AllocRpcBinding(const BindingRequest& request);
  RpcBinding& Create(BindingRequest request);
  RpcBinding& CreateLocal(CpuQid queue);
  void Update(RpcBinding& binding, const BindingRequest& request);
  void AddAddress(RpcBinding& binding, const IpAddr& addr);
  void Unlist(RpcConnection& connection);

  RpcServer& server_;
  uint32_t epoch_;
  std::deque<Retired> retired_;
  std::vector<RpcBinding*> reusable_;  // RPC thread only, like the two above

  mutable Mutex mutex_;  // guards all below; taken before any lock of a binding
  std::deque<RpcBinding> storage_;
  std::multimap<SocketAddr, RpcConnection*> well_known_;
  RpcBinding* local_binding_ = nullptr;
};

}  // namespace vorn::fs
