#pragma once

#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "base/ip_addr.h"
#include "base/status.h"
#include "rpc/call_options.h"
#include "vorn/export.h"

namespace vorn::fs {

class RdmaAccessInfo;
class RdmaDumpServerInfoRequest;
class RdmaDumpServerInfoResponse;
class RdmaListEndPointRequest;
class RdmaListEndPointResponse;
class RpcBinding;
struct RpcCallContext;

// A listening socket as the RDMA layer learns of it. The layout is fixed.
struct RdmaEndpoint {
  enum Kind : uint32_t { kNormal = 0, kOnc = 1 };

  Kind kind = kNormal;
  uint16_t reserved1 = 0;
  uint16_t rdma_port = 0;
  uint16_t tcp_port = 0;
  uint16_t reserved2 = 0;
  std::array<uint32_t, 5> onc_parameters = {};
};
static_assert(sizeof(RdmaEndpoint) == 32);

// What the administration program passes on about a binding; the meaning is the RDMA layer's.
struct RdmaBindingReport {
  int32_t dword = 0;
  uint64_t qword1 = 0;
  uint64_t qword2 = 0;
};

// The operations of an RDMA layer, which this library does not contain. Any of them may be null.
// They run on an RPC thread unless said, must not wait, and call a `done` exactly once, on any
// thread.
struct RdmaHelper {
  using ConnectionHook = void (*)(RpcBinding& binding, const IpAddr& addr);
  using Vectors = std::span<const iovec>;

  // On the thread that opens the listener.
  void (*register_endpoint)(int instance, uint64_t host_id, std::span<const uint32_t> ipv4,
                            const RdmaEndpoint& endpoint) = nullptr;

  // The port that our frame headers announce.
  uint16_t (*port)(int instance) = nullptr;

  // Null for a binding that cannot carry RDMA. Any thread.
  void* (*context_of)(RpcBinding& binding) = nullptr;

  // The record that a frame header carries, on its way out and in.
  void (*fill_access_info)(RpcBinding& binding, RdmaAccessInfo* info) = nullptr;
  void (*access_info_arrived)(RpcBinding& binding, const RdmaAccessInfo& info) = nullptr;

  // The life of a connection. Those marked run under the lock of the binding table, so they must
  // not ask for a binding.
  ConnectionHook register_address = nullptr;  // locked, any thread; again for a new port
  ConnectionHook connecting = nullptr;
  ConnectionHook start_transfer = nullptr;  // its first bulk call has gone out
  ConnectionHook closed = nullptr;
  ConnectionHook removed = nullptr;   // locked: the address leaves its binding
  ConnectionHook released = nullptr;  // locked: the binding is retired

  // The two passes of `RefreshRdmaConnections`, on its thread.
  ConnectionHook begin_refresh = nullptr;
  ConnectionHook end_refresh = nullptr;

  // For the administration program. The messages live until `done`.
  Status (*report)(RpcBinding& binding, RdmaBindingReport* report) = nullptr;
  void (*dump_server_info)(const RdmaDumpServerInfoRequest& request,
                           RdmaDumpServerInfoResponse* response, RpcCompletion done) = nullptr;
  void (*list_end_points)(const RdmaListEndPointRequest& request,
                          RdmaListEndPointResponse* response, RpcCompletion done) = nullptr;

  // For served calls, on the program's thread. The context given to `onc_send` ends on return.
  void (*read)(RpcCallContext& call, Vectors local, Vectors remote, RpcCompletion done) = nullptr;
  void (*onc_read)(RpcCallContext& call, Vectors local, RpcCompletion done) = nullptr;
  void (*onc_send)(const RpcCallContext& call, Vectors reply, RpcCompletion done) = nullptr;
};

// Holds no operation.
VORN_EXPORT extern const RdmaHelper RdmaDefaultHelper;

// Never null. A host that brings a layer points this at a table that lives for ever.
VORN_EXPORT extern std::atomic<const RdmaHelper*> g_RdmaHelper;

inline const RdmaHelper& Rdma() { return *g_RdmaHelper.load(std::memory_order_acquire); }

// Whether payloads for this peer may move by RDMA; never without a layer. Any thread.
inline bool CanCarryRdma(RpcBinding& binding) {
  const auto context_of = Rdma().context_of;
  return context_of != nullptr && context_of(binding) != nullptr;
}

// Calls one of the connection hooks, if there is one.
inline void TellRdma(RdmaHelper::ConnectionHook RdmaHelper::*which, RpcBinding& binding,
                     const IpAddr& addr) {
  if (const RdmaHelper::ConnectionHook hook = Rdma().*which) {
    hook(binding, addr);
  }
}

// The same for each of a binding's addresses, whose number it returns.
size_t TellRdmaOfAll(RdmaHelper::ConnectionHook RdmaHelper::*which, RpcBinding& binding);

// Has the layer renew its connections to a peer, and returns their number. Any thread.
size_t RefreshRdmaConnections(RpcBinding& binding);

// `RpcBinding::GetData` for a program that also takes payloads by RDMA; `remote` says where in the
// caller's memory each of the vectors is to be read. EINVAL unless the two lists are equally long,
// ENOTSUP without a layer.
void GetDataByRdma(RpcCallContext* call, std::span<const iovec> vectors,
                   std::span<const iovec> remote, RpcCompletion done);

}  // namespace vorn::fs
