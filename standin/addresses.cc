/*
 * Fills reply messages with the addresses and ports at which servers and gateways listen. Each
 * address text is parsed as an Endpoint and then goes either into a numeric IPv4 field or, as
 * bytes, into an IPv6 one. Entries are appended, so the callers pass messages whose address lists
 * are still empty.
 */
#include "standin/addresses.h"

#include "proto/common.pb.h"
#include "standin/net/endpoint.h"

namespace vorn::standin {
namespace {

using AddressList = google::protobuf::RepeatedPtrField<fs::IPAddress>;

void AddAddresses(const std::vector<std::string>& addresses, uint16_t port, AddressList* list) {
  for (const std::string& address : addresses) {
    const Endpoint endpoint{address};
    fs::IPAddress* message = list->Add();
    message->set_port(port);
    if (endpoint.is_ipv6()) {
      message->mutable_hostipaddr()->mutable_ipv6()->set_addr(endpoint.AddressBytes());
    } else {
      // The field is signed, so the upper half of the IPv4 range turns negative with the same
      // bits: 3232235521 is stored as -1062731775.
      message->set_hostip(static_cast<int32_t>(endpoint.Ipv4Number()));
    }
  }
}

}  // namespace

void DescribeServer(const ServerRecord& server, bool with_gateway, fs::Server* message) {
  message->set_serverid(server.id);
  if (!server.topology.empty()) message->set_topology(server.topology);
  AddAddresses(server.addresses, server.port, message->mutable_ips());
  for (fs::IPAddress& address : *message->mutable_ips()) {
    address.set_hostname(server.hostname);
  }
  message->mutable_secondaryports()->Assign(server.secondary_ports.begin(),
                                            server.secondary_ports.end());

  const std::vector<uint16_t>& external_ports = server.external_ports;
  // External addresses carry the first external port, or the server's ordinary port when none is
  // configured.
  AddAddresses(server.external_addresses, external_ports.empty() ? server.port : external_ports[0],
               message->mutable_externalips());
  message->mutable_externalports()->Assign(external_ports.begin(), external_ports.end());

  if (with_gateway && server.gateway)
    DescribeGateway(*server.gateway, message->mutable_trelgwinfo());
}

void DescribeGateway(const GatewayRecord& gateway, fs::GatewayInfo* message) {
  message->set_gwid(gateway.id);
  AddAddresses(gateway.addresses, gateway.port, message->mutable_ips());
}

// Here the port is given once for the whole message, and the addresses are split by kind into two
// lists, so their relative order across kinds is lost.
void DescribePort(const std::vector<std::string>& addresses, uint16_t port, fs::IPPort* message) {
  message->set_port(port);
  for (const std::string& address : addresses) {
    const Endpoint endpoint{address};
    if (endpoint.is_ipv6()) {
      message->add_hostipaddrs()->mutable_ipv6()->set_addr(endpoint.AddressBytes());
    } else {
      message->add_ips(static_cast<int32_t>(endpoint.Ipv4Number()));
    }
  }
}

}  // namespace vorn::standin
