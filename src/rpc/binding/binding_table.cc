/*
 * Hands out bindings by peer address and creates one when none fits. Lookup goes from address and
 * port to a connection in well_known_, and from there through its channel to the binding. The
 * objects live in storage_ for good: a closed anonymous binding goes from retired_ to reusable_
 * and is initialised again for a new peer. The mutex covers lookup and listing, while retired_ and
 * reusable_ rely on being touched by the RPC thread alone.
 */
#include "rpc/binding/binding_table.h"

#include <netinet/in.h>

#include <algorithm>

#include "base/clock.h"
#include "rpc/binding/channel.h"
#include "rpc/binding/verify_binding.h"
#include "rpc/rdma/rdma_helper.h"
#include "rpc/rpc_program.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"
#include "security/security.h"

namespace vorn::fs {
namespace {

constexpr int64_t kRecycleSeconds = 900;
// Create keeps only these flags of a request: the low eight bits without kBindingPerRequest.
constexpr uint32_t kStoredFlags = 0xff & ~kBindingPerRequest;

// Differs from run to run, so that a restarted process takes no reply of its predecessor's.
uint32_t FirstEpoch() {
  const int64_t micros = Clock::WallMicros();
  // At 5 seconds and 250 microseconds this gives 5 * 100 + 250 = 750. Real clock values are far
  // larger, and the cast keeps their low 32 bits.
  return static_cast<uint32_t>(micros / 1'000'000 * 100 + micros % 1'000'000);
}

// Keeps the first occurrence of each address in the given order, so A, B, A becomes A, B. Order
// matters because the front address is used for the statistics. Addresses beyond kMaxAddresses are
// dropped without an error.
std::vector<IpAddr> Distinct(const std::vector<IpAddr>& ips) {
  std::vector<IpAddr> distinct;
  for (const IpAddr& addr : ips) {
    if (distinct.size() < RpcBinding::kMaxAddresses && std::ranges::count(distinct, addr) == 0) {
      distinct.push_back(addr);
    }
  }
  return distinct;
}

bool IsSameEndpoint(const BindingPeer& peer, const BindingRequest& request) {
  return peer.listen_port == request.listen_port && peer.nat_ip == request.nat_ip &&
         ((peer.flags ^ request.flags) & kBindingLocated) == 0;
}

// Decides by peer id, but only for located or incoming requests; others accept whoever is at the
// endpoint. Equal ids match, and so does an anonymous request with id 0. Otherwise one id must be
// 0 and neither side anonymous: peer 7 fits a named request with id 0, but not one with id 9.
bool IsSameProcess(const BindingPeer& peer, const BindingRequest& request) {
  if ((request.flags & (kBindingLocated | kBindingIncoming)) == 0 ||
      (request.peer_id == 0 && request.anonymous) || peer.id == request.peer_id) {
    return true;
  }
  return (peer.id == 0 || request.peer_id == 0) && !peer.anonymous && !request.anonymous;
}

bool IsSecureCluster(const std::string& name) {
  return name.empty() ? RpcServer::partOfSecureCluster()
                      : Security::GetSecurityInstance().cluster_options().IsSecurityEnabled(name);
}

void TraceBinding(RpcBinding& binding, const BindingRequest& request, bool created) {
  if (!RpcTrace::Enabled(5)) {
    return;
  }
  const BindingPeer& peer = binding.channel().peer();
  RPC_LOG(
      "GetBindingTo: %s input: [%s]:%u isAnon:%d listenPort:%d peerId:%llu flags:0x%x "
      "%sBindingInfo binding:%p BindingInfo: isAnon:%d peerId:%llu flags:0x%x natIp:extPort "
      "[%s]:%u\n",
      created ? StrFormat("Created Binding %p with", &binding) : "Returning existing binding on",
      request.ips.front(), request.port, request.anonymous, request.listen_port, request.peer_id,
      request.flags, created ? "\n" : "", &binding, peer.anonymous.load(), peer.id,
      peer.flags.load(), request.nat_ip, binding.channel().server().external().port);
  for (size_t i = 1; i < request.ips.size(); ++i) {
    RPC_LOG("GetBindingTo: binding %p ip[%d] [%s]:%u\n", &binding, i, request.ips[i], request.port);
  }
}

}  // namespace

BindingTable::BindingTable(RpcServer& server) : server_(server), epoch_(FirstEpoch()) {}

RpcBinding* BindingTable::GetBindingTo(BindingRequest request) {
  request.ips = Distinct(request.ips);
  request.flags &= ~kBindingPerRequest;
  if (request.ips.empty()) {
    return nullptr;
  }
  // Has to precede the test for a local target, which compares the listen port with the requested
  // port.
  if (request.listen_port == 0) {
    request.listen_port = server_.port();
  }
  const auto is_ours = [&](const IpAddr& addr) {
    return server_.local_addresses().IsLocalIP(addr);
  };
  // A request for our own address and port gets the shared local binding in place of a network
  // connection, unless the caller forbids it with kBindingNeverLocal.
  if ((request.flags & kBindingNeverLocal) == 0 && request.port == server_.port() &&
      request.listen_port == request.port && std::ranges::any_of(request.ips, is_ours)) {
    return SharedLocalBinding();
  }
  if (request.peer_id == 0 && server_.settings().is_file_server) {
    RPC_TRACE(3, "GetBindingTo: got peerId 0 for callerId %llx\n", __builtin_return_address(0));
  }
  request.secure = request.secure || IsSecureCluster(request.cluster_name);

  // Lookup and creation share one lock hold; otherwise two threads asking for the same new peer
  // could each create a binding.
  MutexLock lock(mutex_);
  RpcBinding* binding = Find(request);
  const bool created = binding == nullptr;
  if (created) {
    binding = &Create(request);
  } else {
    Update(*binding, request);
  }
  // Tracing and loading the ticket need no table state, so other lookups need not wait for them.
  lock.unlock();

  TraceBinding(*binding, request, created);
  if (created) {
    binding->channel().tickets().OwnOrReload();
  }
  return binding;
}

// A binding whose peer has not yet told us who it is may turn out to be the one asked for.
RpcBinding* BindingTable::Find(const BindingRequest& request) const {
  // All addresses are tried for a peer with id 0 before any is tried for a matching process.
  if (RpcBinding* binding = LookupWKBindingWithZeroPeerId(request)) {
    return binding;
  }
  for (const IpAddr& addr : request.ips) {
    if (RpcBinding* binding = LookupWKBinding(addr, request, false)) {
      return binding;
    }
  }
  return nullptr;
}

RpcBinding* BindingTable::LookupWKBindingWithZeroPeerId(const BindingRequest& request) const {
  for (const IpAddr& addr : request.ips) {
    if (RpcBinding* binding = LookupWKBinding(addr, request, true)) {
      return binding;
    }
  }
  return nullptr;
}

// The newest binding that fits.
RpcBinding* BindingTable::LookupWKBinding(const IpAddr& addr, const BindingRequest& request,
                                          bool zero_peer_id) const {
  const auto [first, last] = well_known_.equal_range({addr, request.port});
  // A multimap keeps entries with equal keys in the order of insertion, so walking backwards meets
  // the newest first.
  for (const auto& entry : std::ranges::subrange(first, last) | std::views::reverse) {
    RpcChannel& channel = entry.second->channel();
    const BindingPeer& peer = channel.peer();
    if (IsSameEndpoint(peer, request) &&
        (zero_peer_id ? peer.id == 0 : IsSameProcess(peer, request))) {
      return &channel.binding();
    }
  }
  return nullptr;
}

RpcBinding& BindingTable::AllocRpcBinding(const BindingRequest& request) {
  // A late reply may still look at a retired binding on the RPC thread, so only that reuses one.
  RpcBinding* binding = nullptr;
  // The thread test comes first so that other threads don't even read reusable_, which the mutex
  // does not protect.
  if (server_.OnOwnThread() && !reusable_.empty()) {
    binding = reusable_.back();
    reusable_.pop_back();
    binding->ReInit(request);
  } else {
    // Growing a deque at its end leaves references to its elements valid, which the raw pointers
    // handed out depend on.
    binding = &storage_.emplace_back(server_, request);
  }

  BindingPeer& peer = binding->channel().peer();
  const IpAddr& first = request.ips.front();
  peer.is_local_ip = server_.local_addresses().IsLocalIP(first);
  // The index taken here is given back in RecycleUnusables, once the binding's waiting time is
  // over.
  peer.ip_stat_index =
      server_.ip_stats().Take({first, request.port != 0 ? request.port : request.listen_port});
  return *binding;
}

RpcBinding& BindingTable::Create(BindingRequest request) {
  request.flags &= kStoredFlags;
  RpcBinding& binding = AllocRpcBinding(request);
  for (const IpAddr& addr : request.ips) {
    AddAddress(binding, addr);
  }
  return binding;
}

// Merges a new request into a binding that already exists. Flags are only ever added, and
// addresses are considered only while the binding has fewer connections than the request has
// addresses. A binding with A that is asked for A and B has 1 < 2, so B is added.
void BindingTable::Update(RpcBinding& binding, const BindingRequest& request) {
  RpcChannel& channel = binding.channel();
  channel.peer().flags |= request.flags;
  VerifyBinding(channel, request);
  channel.tickets().SetCluster(request.cluster_name, request.key_type);

  const bool keep_addresses = (request.flags & kBindingKeepAddresses) != 0 && request.anonymous;
  if (channel.connections().size() < request.ips.size() && !keep_addresses) {
    const std::vector<IpAddr> known = channel.connections().Addresses();
    for (const IpAddr& addr : request.ips) {
      // An address already listed under a binding that fits this request stays there and is not
      // listed a second time.
      if (std::ranges::count(known, addr) == 0 && !LookupWKBinding(addr, request, false)) {
        RPC_TRACE(3, "GetBindingTo: adding new connection to existing binding %p ip[%d] [%s]:%u\n",
                  &binding, channel.connections().size(), addr, request.port);
        AddAddress(binding, addr);
      }
    }
  }
  if (!request.anonymous) {
    // From now on SetUnusable declines to retire this binding, so it stays listed after a close.
    channel.peer().anonymous = false;
  }
}

void BindingTable::AddAddress(RpcBinding& binding, const IpAddr& addr) {
  RpcChannel& channel = binding.channel();
  // Append may yield null, and then nothing is listed or registered for this address.
  if (RpcConnection* connection = channel.connections().Append(channel, addr, true)) {
    well_known_.emplace(SocketAddr(addr, binding.port()), connection);
    TellRdma(&RdmaHelper::register_address, binding, addr);
  }
}

// The connections get no entry in well_known_, the only place where lookups search.
RpcBinding& BindingTable::NewUnlisted(const BindingRequest& request) {
  MutexLock lock(mutex_);
  RpcChannel& channel = AllocRpcBinding(request).channel();
  for (const IpAddr& addr : request.ips) {
    channel.connections().Append(channel, addr, false);
  }
  return channel.binding();
}

RpcBinding* BindingTable::SharedLocalBinding() {
  MutexLock lock(mutex_);
  // Created on first use and then returned to every later caller, unlike GetLocalBindingTo, which
  // makes a new binding on each call.
  if (local_binding_ == nullptr) {
    local_binding_ = &CreateLocal(server_.queue());
  }
  RPC_TRACE(5, "GetBindingTo returned local binding %p of rpc module idx:%d for port %d\n",
            local_binding_, server_.instance(), server_.port());
  return local_binding_;
}

RpcBinding& BindingTable::GetLocalBindingTo(const RpcProgram* program) {
  const CpuQid queue = program != nullptr ? program->CpuQ(0) : server_.queue();
  MutexLock lock(mutex_);
  return CreateLocal(queue);
}

// Builds a binding that is served on a queue of this process. Its listen port of 1 is what
// AllocRpcBinding puts into the statistics key when a request has port 0. Without any local
// address, loopback stands in so that the binding still has one connection.
RpcBinding& BindingTable::CreateLocal(CpuQid queue) {
  constexpr uint16_t kPortInStatistics = 1;
  const std::vector<IpAddr> ours = server_.local_addresses().GetLocalIpAddresses();
  if (ours.empty()) {
    RPC_LOG("Could not find local IP addresses, check VORN_SUBNETS");
  }
  const IpAddr addr = ours.empty() ? IpAddr::V4(INADDR_LOOPBACK) : ours.front();
  RpcChannel& channel =
      AllocRpcBinding({.ips = {addr}, .listen_port = kPortInStatistics}).channel();
  channel.connections().Append(channel, addr, false);
  channel.MakeLocal(RpcChannel::State::kLocal, queue);
  return channel.binding();
}

std::vector<RpcBinding*> BindingTable::WellKnown() const {
  std::vector<RpcBinding*> bindings;
  MutexLock lock(mutex_);
  for (const auto& [endpoint, connection] : well_known_) {
    bindings.push_back(&connection->channel().binding());
  }
  // A binding appears once for each listed address, and unique drops only neighbours, hence the
  // sort by pointer.
  std::ranges::sort(bindings);
  bindings.erase(std::unique(bindings.begin(), bindings.end()), bindings.end());
  return bindings;
}

std::vector<RpcConnection*> BindingTable::WellKnownConnections() const {
  MutexLock lock(mutex_);
  const auto connections = std::views::values(well_known_);
  return {connections.begin(), connections.end()};
}

void BindingTable::Unlist(RpcConnection& connection) {
  const auto [first, last] =
      well_known_.equal_range({connection.addr(), connection.channel().peer().port});
  // Several connections may share one address and port, so the pointer picks the entry. A
  // connection that was not listed changes nothing.
  const auto entry = std::find_if(first, last, [&](auto& it) { return it.second == &connection; });
  if (entry != last) {
    well_known_.erase(entry);
  }
}

void BindingTable::RemoveIP(RpcConnection& connection) {
  MutexLock lock(mutex_);
  // The entry goes first, so that no lookup finds a connection that Remove destroys; its address
  // is also still needed for RDMA.
  Unlist(connection);
  TellRdma(&RdmaHelper::removed, connection.channel().binding(), connection.addr());
  connection.channel().connections().Remove(connection);
}

bool BindingTable::SetUnusable(RpcBinding& binding) {
  MutexLock lock(mutex_);
  // Update clears this mark under the same mutex, so a request can't name the binding between this
  // test and the unlisting.
  if (!binding.channel().peer().anonymous) {
    return false;
  }
  for (RpcConnection& connection : binding.channel().connections().all()) {
    Unlist(connection);
  }
  if (binding.port() != 0) {
    TellRdmaOfAll(&RdmaHelper::released, binding);
  }
  retired_.push_back({&binding, Clock::NowSeconds()});
  return true;
}

void BindingTable::RecycleUnusables() {
  // Entries are appended as they retire, so the front is the oldest and the loop can stop at the
  // first that is too young. One retired at second 100 is released from second 1001 on.
  while (!retired_.empty() &&
         retired_.front().since_seconds + kRecycleSeconds < Clock::NowSeconds()) {
    RpcBinding* binding = retired_.front().binding;
    retired_.pop_front();
    // Leaving 0 behind keeps the old index from being released again through this binding.
    server_.ip_stats().Release(std::exchange(binding->channel().peer().ip_stat_index, 0));
    reusable_.push_back(binding);
  }
}

}  // namespace vorn::fs
