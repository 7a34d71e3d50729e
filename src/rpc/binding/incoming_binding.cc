/*
 * Finds the connection that a newly arrived frame belongs to, and ties its socket to it.
 * `GetConnectionTo` returns at once for a socket that has a connection. Otherwise a sender that
 * names a listening port and addresses is matched to its binding in the table and given a slot
 * there, and a sender that does not gets an unlisted binding of its own from `CreateAnon`. Both
 * ways end in `Accept`, so the next frame on the socket takes the short path. Null means that no
 * connection could be given.
 */
#include "rpc/binding/incoming_binding.h"

#include <algorithm>

#include "proto/rpcheader.pb.h"
#include "rpc/binding/channel.h"
#include "rpc/net/rpc_socket.h"
#include "rpc/rdma/rdma_helper.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"
#include "rpc/wire/inbound_frame.h"

namespace vorn::fs {
namespace {

std::vector<IpAddr> AdvertisedAddresses(const RpcHeader& header) {
  std::vector<IpAddr> ips;
  for (const uint32_t number : header.ipaddr()) {
    ips.push_back(IpAddr::V4(number));
  }
  for (const std::string& bytes : header.ipv6addr()) {
    Ipv6Addr address;
    // The copy below trusts the length, so it must match exactly. An address of another size is
    // skipped, and the rest still count.
    if (bytes.size() != address.bytes.size()) {
      RPC_LOG("RpcBindingRequest ignoring unsupported address %s index %d to binding request",
              IpAddr(), ips.size());
      continue;
    }
    std::ranges::copy(bytes, address.bytes.begin());
    ips.emplace_back(address);
  }
  // IPv4 addresses come first, so IPv6 ones are the first to go when there are too many. The
  // minimum keeps the resize from padding a short list with empty addresses.
  ips.resize(std::min(ips.size(), RpcBinding::kMaxAddresses));
  for (size_t i = 0; i < ips.size(); ++i) {
    RPC_TRACE(3, "RpcBindingRequest adding address %s index %d to binding request", ips[i], i);
  }
  return ips;
}

BindingRequest DescribeSender(const RpcSocket& socket, const InboundFrame& frame) {
  const RpcServer& server = socket.server();
  const RpcHeader& header = frame.header;
  BindingRequest request = {.ips = AdvertisedAddresses(header),
                            .port = static_cast<uint16_t>(header.listenport()),
                            .key_type = frame.key_type,
                            .peer_id = header.peerid(),
                            .flags = header.flags() | kBindingIncoming,
                            .instance = server.instance(),
                            .listen_port = socket.listen_port(),
                            .anonymous = true};

  const uint32_t lists = header.flags() & (kBindingLocalAddresses | kBindingExternalAddresses);
  // The outside port replaces ours only if the sender's flags name external addresses alone. With
  // both kinds set, or neither, the socket's own listening port stays.
  if (lists == kBindingExternalAddresses && server.external().port != 0) {
    request.listen_port = server.external().port;
  }
  const bool between_file_servers =
      (header.flags() & kBindingFromFileServer) != 0 && server.settings().is_file_server;
  // A socket address that the peer did not advertise is noted as its NAT address. Two file servers
  // skip this, as does a server that is set to ignore such addresses.
  if (std::ranges::count(request.ips, socket.peer().ip()) == 0 && !between_file_servers &&
      !server.ignore_nat_ip()) {
    request.nat_ip = socket.peer().ip();
  }
  return request;
}

// The address under which the sender's binding knows this socket.
IpAddr SlotAddress(const IpAddr& seen, const std::vector<IpAddr>& advertised) {
  if (std::ranges::count(advertised, seen) == 0) {
    // Needs a list that is not empty, which the caller checks first.
    return advertised.front();
  }
  RPC_TRACE(3,
            seen.isIpv4() ? "Found IPv4 address %s in hdr->ipaddr, search its binding"
                          : "Found IPv6 address %s in hdr->ipv6addr, search its binding",
            seen);
  return seen;
}

std::vector<RpcConnection*> SlotsOf(RpcChannel& channel, const IpAddr& addr) {
  std::vector<RpcConnection*> slots;
  for (RpcConnection& connection : channel.connections().all()) {
    // An address can have several slots, as a peer may connect to each of our addresses from the
    // same one of its own.
    if (connection.addr() == addr) {
      slots.push_back(&connection);
    }
  }
  return slots;
}

bool IsVacant(const RpcConnection* connection) {
  // Disabled connections do not count as vacant, and neither do those still connecting.
  return connection->state() == RpcConnection::State::kIdle ||
         connection->state() == RpcConnection::State::kFailed;
}

// A peer opens one connection to each of our addresses. One more means that it has given those up.
void CloseDuplicates(RpcChannel& channel, const IpAddr& addr) {
  const RpcServer& server = channel.server();
  const std::vector<RpcConnection*> slots = SlotsOf(channel, addr);
  // With two local addresses and one external, a peer may fill three slots. When another socket
  // arrives and all three are taken, they are closed; with two taken they stay, and a slot is
  // added. Bindings that we connect ourselves are left alone.
  const size_t own = server.local_addresses().non_loopback_count() + server.external().ips.size();
  if (!channel.peer().anonymous || slots.size() < own || std::ranges::any_of(slots, IsVacant)) {
    return;
  }
  for (RpcConnection* connection : slots) {
    RPC_LOG("Closing duplicate connection from [%s]:%u sock %d\n", addr, channel.peer().port,
            connection->fd());
    connection->CloseConnection(Status(ECONNRESET));
  }
}

RpcConnection* FindOrAddSlot(RpcChannel& channel, const IpAddr& addr) {
  const std::vector<RpcConnection*> slots = SlotsOf(channel, addr);
  if (const auto vacant = std::ranges::find_if(slots, IsVacant); vacant != slots.end()) {
    return *vacant;
  }
  // Another slot is added only for an address that the binding already has; an unlisted one falls
  // through to the drop below. The new slot is not well known, so we never connect to it
  // ourselves.
  if (!slots.empty()) {
    if (RpcConnection* added = channel.connections().Append(channel, addr, false)) {
      return added;
    }
  }

  RPC_LOG(
      "Dropping connection as there are too many connection in BindingIt might be a case of "
      "duplicate Ips or slow connections\n");
  RPC_LOG("Connection in questions are::\n");
  for (const RpcConnection& connection : channel.connections().all()) {
    RPC_LOG("[%s]:%u\n", connection.addr(), channel.peer().port);
  }
  // Leaves a mark on the binding's counters, since the caller gets no more than null.
  channel.counters().too_many_conns = true;
  channel.trail().Mark();
  return nullptr;
}

RpcConnection* FindExistingOrCreateAnon(RpcSocket& socket, const InboundFrame& frame) {
  const SocketAddr& peer = socket.peer();
  RPC_TRACE(3,
            "Find existing or create anonymous connection for This IP %s, This Port %u listening "
            "on port %u, sock %d\n",
            peer.ip(), peer.port(), socket.listen_port(), socket.fd());
  // A loopback address does not tell one peer from another, so the table is not searched and the
  // socket gets a binding to itself.
  if (peer.ip().isLoopBack()) {
    RPC_TRACE(3, "Create anonymous connection for loopback address: [%s]:%u\n", peer.ip(),
              peer.port());
    return &CreateAnon(socket, RpcServer::partOfSecureCluster());
  }
  RPC_TRACE(3, "Find existing anonymous connection for non-loopback address: [%s]:%u\n", peer.ip(),
            peer.port());

  const BindingRequest request = DescribeSender(socket, frame);
  // Can happen although `GetConnectionTo` saw addresses in the header, when each of them had the
  // wrong length.
  if (request.ips.empty()) {
    RPC_LOG("Peer sent packet on IP %s sock %d. But, peer did not advertise any ips\n", peer.ip(),
            socket.fd());
    return nullptr;
  }
  BindingTable& table = socket.server().bindings();
  if (table.GetBindingTo(request)->is_local()) {
    return &CreateAnon(socket, RpcServer::partOfSecureCluster());  // the peer claims to be us
  }
  const IpAddr addr = SlotAddress(peer.ip(), request.ips);
  CloseDuplicates(table.GetBindingTo(request)->channel(), addr);

  // Closing them may have been the end of that binding.
  RpcBinding* binding = table.GetBindingTo(request);
  // Set after the second lookup, so that the port reaches the binding that will hold the socket.
  binding->SetRdmaPort(frame.header.rdmaport());
  RpcConnection* slot = FindOrAddSlot(binding->channel(), addr);
  // Without a slot the socket stays unattached, and its next frame would go through the whole
  // search again.
  if (slot != nullptr) {
    slot->Accept(socket);
  }
  return slot;
}

}  // namespace

RpcConnection* GetConnectionTo(RpcSocket& socket, const InboundFrame& frame) {
  if (socket.connection() != nullptr) {
    return socket.connection();
  }
  if (!socket.peer().ip().isValid()) {
    RPC_LOG("Failed to create anon for socket %d port %d\n", socket.fd(), socket.listen_port());
    return nullptr;
  }
  const RpcHeader& header = frame.header;
  // Both parts are needed to recognize a peer: the port and at least one address identify its
  // binding. A header with just one of them is treated like that of a plain client.
  if (header.has_listenport() && (!header.ipaddr().empty() || !header.ipv6addr().empty())) {
    return FindExistingOrCreateAnon(socket, frame);
  }
  return &CreateAnon(socket, RpcServer::partOfSecureCluster());
}

RpcConnection& CreateAnon(RpcSocket& socket, bool secure) {
  const IpAddr& addr = socket.peer().ip();
  // Each call makes a new binding, so two sockets from one address do not share any state. No port
  // is passed on, as the sender named no place to call back.
  RpcBinding& binding = socket.server().bindings().NewUnlisted(
      {.ips = {addr}, .secure = secure, .listen_port = socket.listen_port(), .anonymous = true});
  // The request holds exactly one address, and its connection is the one that accepts the socket.
  RpcConnection& connection = binding.channel().connections().all().front();
  TellRdma(&RdmaHelper::register_address, binding, addr);
  connection.Accept(socket);
  RPC_TRACE(5,
            "Created AnonBinding with: %s listenPort:%u binding:%p BindingInfo: isAnon:%d "
            "peerId:%llu flags:%u \n",
            addr, socket.listen_port(), &binding, true, binding.peer_id(), binding.flags());
  return connection;
}

}  // namespace vorn::fs
