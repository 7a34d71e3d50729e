/*
 * Lists an instance's connections, resets their error counts and closes them, working from two
 * tables: the well-known connections that the bindings keep, and those that the sockets know. The
 * tables can overlap, so listings take the second through AnonConnections, which filters out what
 * the first already covers, whereas removal walks both in full. A query turns each selected
 * connection into one record, built up from connection, peer, history and traffic parts. Error
 * counts belong to the channel, so all connections of a binding share one count.
 */
#include "rpc/admin/binding_queries.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "proto/rpcadminserver.pb.h"
#include "rpc/binding/channel.h"
#include "rpc/rdma/rdma_helper.h"
#include "rpc/rpc_server.h"

namespace vorn::fs {
namespace {

// Those that peers have opened. An anonymous binding's can be well-known as well.
std::vector<RpcConnection*> AnonConnections(RpcServer& server) {
  std::vector<RpcConnection*> connections = server.sockets().Connections();
  // Drops a connection only if it is well-known and its binding is not anonymous, as the
  // well-known table supplies those. A well-known connection of an anonymous binding stays, or it
  // would be missing from the listing.
  std::erase_if(connections, [](const RpcConnection* it) {
    return !it->channel().peer().anonymous && it->well_known();
  });
  return connections;
}

// Each once: the well-known first.
std::vector<RpcConnection*> AllConnections(RpcServer& server) {
  std::vector<RpcConnection*> connections = server.bindings().WellKnownConnections();
  std::ranges::copy(AnonConnections(server), std::back_inserter(connections));
  return connections;
}

// Compares addresses to find the one connection that speaks for its binding, so that the shared
// error count and history are reported with a single record instead of being repeated for each
// connection.
bool IsFirstOfBinding(RpcConnection& connection) {
  return &connection == &connection.channel().connections().all().front();
}

void DescribeConnection(const RpcConnection& connection, RpcConnectionInfo* info) {
  // An address that is neither IPv4 nor IPv6 leaves both address fields unset.
  if (connection.addr().isIpv4()) {
    info->set_hostip(connection.addr().ipv4());
  } else if (connection.addr().isIpv6()) {
    connection.addr().toIpAddrMsg(info->mutable_hostipaddr());
  }
  info->set_sock(connection.fd());
  info->set_connectstate(static_cast<int>(connection.state()));
  info->set_iswellknown(connection.well_known());
  info->set_writeblocked(connection.write_waiting());
  info->set_readsplugged(false);
  info->set_usevmsplice(connection.socket() && connection.channel().server().vmsplice_enabled());
  info->set_connid(connection.session().id);
}

void DescribePeer(RpcChannel& channel, RpcConnectionInfo* info) {
  const BindingPeer& peer = channel.peer();
  info->set_binding(peer.serial);
  info->set_port(peer.port);
  info->set_isanon(peer.anonymous);
  info->set_isonc(peer.onc);
  if (peer.nat_ip.isIpv4()) {
    info->set_natip(peer.nat_ip.ipv4());
  } else if (peer.nat_ip.isIpv6()) {
    peer.nat_ip.toIpAddrMsg(info->mutable_natipaddr());
  }
  // The advertised port is passed on only for a peer with a port of its own; otherwise 0 is
  // reported.
  info->set_listenport(peer.port != 0 ? peer.advertised_port : 0);
  info->set_peerid(peer.id);
  info->set_flags(peer.flags);
  info->set_keyrenewal(channel.keys().rotation());
  // True for every peer not marked secure, whatever its tickets say. A secure peer needs
  // privileged rights.
  info->set_allowsimpersonation(!peer.secure || channel.tickets().peer_rights().privileged);
  info->set_statsindex(peer.ip_stat_index);
}

void DescribeHistory(RpcChannel& channel, RpcConnectionInfo* info) {
  info->set_bindingstate(static_cast<int>(channel.state()));
  info->set_errorcount(channel.counters().errors);
  for (const uint16_t mark : channel.trail().marks()) {
    info->add_history(mark);
  }
}

void DescribeTraffic(const RpcConnection& connection, RpcConnectionInfo* info) {
  RpcChannel& channel = connection.channel();
  info->set_bytesreceived(channel.counters().bytes_received);
  info->set_bytessent(channel.counters().bytes_sent);
  info->set_rdmaport(channel.peer().rdma_port);
  info->set_rdmaconnect(connection.session().rdma_active);

  RdmaBindingReport report;
  // The RDMA layer may have no report function, or may fail for this binding. In both cases the
  // three fields stay unset and the rest of the record is still sent.
  if (const auto ask = Rdma().report; ask != nullptr && ask(channel.binding(), &report).ok()) {
    info->set_rdmadword(report.dword);
    info->set_rdmaqword1(report.qword1);
    info->set_rdmaqword2(report.qword2);
  }
}

void Write2Protobuf(RpcConnection& connection, const QueryBindingsRequest& request,
                    QueryBindingsResponse* listing) {
  RpcChannel& channel = connection.channel();
  const bool first = IsFirstOfBinding(connection);
  // A binding with three connections and some errors thus gives one record, that of its first
  // connection, and a binding without errors gives none.
  if (request.errorsonly() && (!first || channel.counters().errors == 0)) {
    return;
  }
  RpcConnectionInfo* info = listing->add_connections();
  DescribeConnection(connection, info);
  DescribePeer(channel, info);
  if (first) {
    DescribeHistory(channel, info);
  }
  if (request.verbose()) {
    DescribeTraffic(connection, info);
  }
}

// For each connection of `table` to `filter`, every connection of its binding; without a filter,
// each connection once.
void ListConnections(const std::vector<RpcConnection*>& table, const IpAddr& filter,
                     const QueryBindingsRequest& request, QueryBindingsResponse* listing) {
  for (RpcConnection* connection : table) {
    if (!filter.isValid()) {
      Write2Protobuf(*connection, request, listing);
    } else if (connection->addr() == filter) {
      // Siblings are listed whatever their own address. If two connections of a three-connection
      // binding match the filter, the walk comes here twice and writes six records, or two if only
      // errors are asked for.
      for (RpcConnection& sibling : connection->channel().connections().all()) {
        Write2Protobuf(sibling, request, listing);
      }
    }
  }
}

void ListWKConnections(RpcServer& server, const IpAddr& filter, const QueryBindingsRequest& request,
                       QueryBindingsResponse* listing) {
  ListConnections(server.bindings().WellKnownConnections(), filter, request, listing);
}

void ListAllAnonConnections(RpcServer& server, const IpAddr& filter,
                            const QueryBindingsRequest& request, QueryBindingsResponse* listing) {
  ListConnections(AnonConnections(server), filter, request, listing);
}

// Closes the connections of `table` to `addr` for good.
Status Disable(const std::vector<RpcConnection*>& table, const IpAddr& addr) {
  Status result(ENOENT);
  for (RpcConnection* connection : table) {
    // An invalid address matches nothing, so a request that names no address closes no connection
    // and ends in ENOENT.
    if (addr.isValid() && connection->addr() == addr) {
      connection->CloseConnection(Status(ECONNREFUSED));
      // Set after closing, so that kDisabled is the state that remains, whatever state closing
      // itself leaves.
      connection->set_state(RpcConnection::State::kDisabled);
      result = Status::Ok();
    }
  }
  return result;
}

}  // namespace

void QueryBindings(RpcServer& server, const QueryBindingsRequest& request,
                   QueryBindingsResponse* listing) {
  const IpAddr filter = RequestedAddress(request);
  ListWKConnections(server, filter, request, listing);
  ListAllAnonConnections(server, filter, request, listing);
  // Comes after both listings, because each reads the counts to choose its records; resetting
  // between them would hide errors from the second.
  if (request.errorsonly()) {
    ClearErrorCount(server, filter);
  }
}

void ClearErrorCount(RpcServer& server, const IpAddr& filter) {
  for (RpcConnection* connection : AllConnections(server)) {
    if (!filter.isValid() || connection->addr() == filter) {
      // One matching connection is enough to reset the count for its whole binding. Bindings with
      // several matches are reset repeatedly, with the same outcome.
      connection->channel().counters().errors = 0;
    }
  }
}

Status RemoveFromWKConnections(RpcServer& server, const IpAddr& addr) {
  return Disable(server.bindings().WellKnownConnections(), addr);
}

Status RemoveFromAllConnections(RpcServer& server, const IpAddr& addr) {
  return Disable(server.sockets().Connections(), addr);
}

Status RemoveConnFromBinding(RpcServer& server, const IpAddr& addr) {
  // Both halves run before either result is looked at, so success in the first does not skip the
  // second. ENOENT comes back only if neither table had a match.
  const Status well_known = RemoveFromWKConnections(server, addr);
  const Status any = RemoveFromAllConnections(server, addr);
  return well_known.ok() ? well_known : any;
}

}  // namespace vorn::fs
