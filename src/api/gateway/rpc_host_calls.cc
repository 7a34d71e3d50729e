// The RPC host calls: security and the default cluster's name, an RPC instance whose incoming calls
// go to the gateway, bindings, and raw requests and replies.

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/environment.h"
#include "base/trace.h"
#include "config/clusters_file.h"
#include "dispatch/task_executor.h"
#include "proto/security.pb.h"
#include "rpc/binding_request.h"
#include "rpc/keys/security_helper.h"
#include "rpc/rpc_binding.h"
#include "rpc/rpc_thr.h"
#include "security/key_type.h"
#include "security/security.h"
#include "security/user_ticket_file.h"
#include "vorn/gateway_tables.h"

extern "C" {
// Ties the gateway's RPC layer to this process's own, passing bindings and calls across the C
// interface as 64-bit numbers that hold pointers. InitSecurity publishes the default cluster's
// name here, and InitRpcServer and GetBinding read it later, so security comes first if they are
// to carry a name. An incoming call leaves through HostUpCall as a number and comes back through
// SendReply, which takes ownership again. Requests and replies copy the caller's iovec but not the
// bytes it points to, so those bytes must last until completion.
char* gni_ClusterName = nullptr;
}

namespace vorn::fs {
namespace {

// A ticket-file location from the environment that does not fit the host's 1024 bytes.
constexpr size_t kTicketPathRoom = 1024;

// One function serves all instances: a later InitRpcServer replaces it for the earlier ones too.
std::atomic<GniRpcUpCall> g_hostUpCall = nullptr;

// The acquire load pairs with the release store in KeepClusterName, so a name that is seen has all
// its bytes.
std::optional<std::string> ClusterName() {
  const char* name = __atomic_load_n(&gni_ClusterName, __ATOMIC_ACQUIRE);
  return name != nullptr ? std::optional<std::string>(name) : std::nullopt;
}

// Earlier copies stay: the gateway may still read one.
void KeepClusterName(const std::string& name) {
  // The extra byte takes the terminating zero. The copy is filled before its pointer is published,
  // so a reader cannot meet a half-written name.
  char* copy = new char[name.size() + 1];
  std::memcpy(copy, name.c_str(), name.size() + 1);
  __atomic_store_n(&gni_ClusterName, copy, __ATOMIC_RELEASE);
}

// The location is looked up by the ticket file itself; the environment is consulted here just to
// refuse a value that is too long, and then only while no path has been set.
Status LoadUserTicket(Security& security) {
  if (userTicketPath[0] == '\0') {
    if (const std::optional<std::string> named = GetEnv("VORN_TICKETFILE_LOCATION")) {
      // Room is needed for the terminating zero as well: 1023 characters pass, 1024 give ENOSPC.
      if (named->size() >= kTicketPathRoom) return Status(ENOSPC);
    }
  }
  return security.ticket_file().SetTicketAndKeyFile(
      security.ticket_file().GetUserTicketAndKeyFileLocation());
}

// The key of the cluster's ticket becomes the process's server key, for the servers' tickets too.
Status TakeServerKey(Security& security, const std::string& cluster, bool useServerTicket) {
  // The tickets must be loaded before the lookup below can find one for the cluster.
  VORN_TRY(useServerTicket ? SecurityHelper::PopulateYfsUtilsTicket() : LoadUserTicket(security));
  TicketAndKey ticket;
  VORN_TRY(security.GetTicketAndKeyForCluster(ServerKey, cluster, &ticket));
  const std::string& key = ticket.userkey().key();
  // The same key is stored under both types. If the first store fails, the second is not tried.
  VORN_TRY(security.keys().SetKey(ServerKey, key));
  return security.keys().SetKey(YfsUtilKey, key);
}

// The call belongs to the gateway until it answers it with SendReply.
void HostUpCall(IncomingCall call) {
  const GniRpcUpCall upCall = g_hostUpCall.load(std::memory_order_acquire);
  // Release gives up ownership without ending the call; the raw pointer becomes the call number
  // that SendReply wraps again. Nothing may touch the context after upCall, since the gateway may
  // have answered by then.
  RpcCallContext* context = call.release();
  upCall(static_cast<uint32_t>(context->binding->instance()),
         reinterpret_cast<uint64_t>(context->binding), reinterpret_cast<uint64_t>(context),
         static_cast<int32_t>(context->program->program_id()), context->procedure,
         reinterpret_cast<uint8_t*>(context->body.data()),
         static_cast<int32_t>(context->body.size()));
}

// Gives no address for a family other than IPv4 or IPv6. The bytes are copied as they stand, with
// no change of byte order.
std::optional<IpAddr> AddressOf(const GniAddress& address) {
  if (address.family == AF_INET) {
    uint32_t number = 0;
    std::memcpy(&number, address.bytes, sizeof number);
    return IpAddr::V4(number);
  }
  if (address.family == AF_INET6) {
    Ipv6Addr bytes;
    std::memcpy(bytes.bytes.data(), address.bytes, bytes.bytes.size());
    return IpAddr(bytes);
  }
  return std::nullopt;
}

}  // namespace

// Returns 0 or an errno value. The name is kept before security is looked at, so a cluster without
// security still has its name published and needs no ticket.
int InitSecurity(bool useServerTicket) {
  Security& security = Security::GetSecurityInstance();
  // The lambda borrows `security` by reference, which works because this call waits for its
  // result.
  const std::optional<std::string> cluster = RunBlocking([&security] {
    ClusterConfParser parser(&security.cluster_options());
    return parser.GetDefaultClusterName();
  });
  if (!cluster) return ENOENT;
  KeepClusterName(*cluster);
  if (!security.cluster_options().IsSecurityEnabled(*cluster)) return 0;
  return TakeServerKey(security, *cluster, useServerTicket).code();
}

// Returns 0 or an errno value. A null program list is accepted if its count is 0.
int InitRpcServer(const char* name, uint32_t /*unused*/, uint32_t port, uint32_t dispatchThreads,
                  int* programs, uint32_t programCount, uint32_t instance, bool reserveSourcePort,
                  GniRpcUpCall upCall) {
  if (instance >= kMaxRpcInstances || (programs == nullptr && programCount != 0)) return EINVAL;
  // The function is stored before HostUpCall is installed and before the instance starts, so the
  // first incoming call already finds it. A null function installs no handler.
  g_hostUpCall.store(upCall, std::memory_order_release);
  RpcThr::SetUpCall(upCall != nullptr ? &HostUpCall : nullptr);
  RpcSettings settings = {.process_name = name != nullptr ? name : "",
                          .port = static_cast<uint16_t>(port),
                          .cluster_name = ClusterName().value_or(""),
                          .dispatch_threads = static_cast<int>(dispatchThreads),
                          .reply_thread = true,
                          .reserve_source_port = reserveSourcePort};
  for (uint32_t i = 0; i < programCount; ++i) {
    settings.programs.push_back(static_cast<uint16_t>(programs[i]));
  }
  const Result<uint16_t> started = RpcThr::InitializeInstance(settings, static_cast<int>(instance));
  if (!started.ok()) {
    VORN_ERROR(RPC, "InitRpcServer on port %u failed: %s(%d)", port, started.status());
  }
  return started.status().code();
}

// Returns the binding as a number for SendRequest, or 0 if there is none. Addresses of an unknown
// family are skipped: of three with one unknown, two go into the request.
uint64_t GetBinding(void* /*unused1*/, uint32_t /*unused2*/, GniAddress* addresses, uint32_t count,
                    uint32_t port, uint32_t /*unused3*/, bool secure, uint32_t /*unused4*/,
                    uint32_t flags, uint64_t peerId) {
  BindingRequest request = {.port = static_cast<uint16_t>(port),
                            .cluster_name = ClusterName().value_or(""),
                            .peer_id = peerId,
                            .flags = flags,
                            .secure = secure};
  for (uint32_t i = 0; addresses != nullptr && i < count; ++i) {
    if (const std::optional<IpAddr> address = AddressOf(addresses[i])) {
      request.ips.push_back(*address);
    }
  }
  if (request.ips.empty()) return 0;
  return reinterpret_cast<uint64_t>(RpcBinding::GetBindingTo(request));
}

// Works in two ways. Without a call-back it waits and returns the result; with one it returns 0
// and reports every outcome, bad arguments included, through the call-back.
int SendRequest(uint64_t binding, uint32_t program, uint32_t procedure, bool encryptBody,
                bool rdmaPayload, iovec* payload, GniReplyCopy copyFn, void* copyArg,
                GatewayDone cb, void* arg) {
  // Both numbers are narrowed to 16 bits below. Without this check program 65536 would be sent as
  // 0.
  if (binding == 0 || payload == nullptr || program > UINT16_MAX || procedure > UINT16_MAX) {
    if (cb != nullptr) cb(arg, EINVAL);
    return cb != nullptr ? 0 : EINVAL;
  }
  // The vector must last until the call completes; the bytes are the gateway's.
  auto body = std::make_shared<iovec>(*payload);
  // The span points at the shared iovec, not at the caller's, which may be gone once this function
  // returns.
  CallOptions options = {.payload = std::span<const iovec>(body.get(), 1),
                         .raw_reply =
                             [copyFn, copyArg](std::string_view reply) {
                               // Without a copy function the reply's bytes are dropped and just
                               // the status is reported.
                               if (copyFn == nullptr) return;
                               copyFn(static_cast<int32_t>(reply.size()),
                                      reinterpret_cast<uint8_t*>(const_cast<char*>(reply.data())),
                                      copyArg);
                             },
                         .encrypt_body = encryptBody,
                         .rdma_payload = rdmaPayload};
  auto* const peer = reinterpret_cast<RpcBinding*>(binding);
  if (cb == nullptr) {
    // `body` lives on this stack frame until the call has finished, so the span stays valid
    // without being captured.
    return RpcThr::SendRequest(peer, static_cast<uint16_t>(program),
                               static_cast<uint16_t>(procedure), nullptr, nullptr,
                               std::move(options))
        .code();
  }
  // Capturing `body` is what keeps the iovec alive here; the lambda does not otherwise use it.
  RpcThr::SendRequest(peer, static_cast<uint16_t>(program), static_cast<uint16_t>(procedure),
                      nullptr, nullptr, std::move(options),
                      [body, cb, arg](Status status) { cb(arg, status.code()); });
  return 0;
}

// Takes the call back from the gateway, so its number must not be used again after a return of 0.
// That 0 means the reply was handed over; how it went is told to the call-back.
int SendReply(uint64_t /*binding*/, uint64_t call, iovec* payload, GatewayDone cb, void* arg) {
  // Unlike in SendRequest, a bad argument is returned directly, the call-back is not run, and the
  // call still belongs to the gateway.
  if (call == 0 || payload == nullptr) return EINVAL;
  auto body = std::make_shared<iovec>(*payload);
  RpcThr::SendReply(IncomingCall(reinterpret_cast<RpcCallContext*>(call)), nullptr,
                    {.payload = std::span<const iovec>(body.get(), 1)},
                    [body, cb, arg](void*, Status status) {
                      if (cb != nullptr) cb(arg, status.code());
                    });
  return 0;
}

}  // namespace vorn::fs
