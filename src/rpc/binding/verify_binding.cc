/*
 * Logs when a node turns up under another cluster name and its description differs as well.
 * `VerifyBinding` compares the names first and asks `ReportChange` only if both are known and
 * differ; a node whose id, flags and addresses still fit is passed over in silence.
 */
#include "rpc/binding/verify_binding.h"

#include <algorithm>

#include "rpc/binding/channel.h"
#include "rpc/rpc_trace.h"

namespace vorn::fs {
namespace {

// Says what has changed, if anything has.
bool ReportChange(const BindingPeer& peer, const std::vector<IpAddr>& known,
                  const BindingRequest& request) {
  if (peer.id != request.peer_id) {
    RPC_LOG("Old peerId %llx new peerId %llx\n", peer.id, request.peer_id);
    return true;
  }
  // Only these two flags count. 0x00a against 0x002 differs in 0x008, which is `kBindingLocated`,
  // and is a change; 0x003 against 0x002 differs in 0x001, which the mask drops.
  if (((peer.flags ^ request.flags) & (kBindingExternalAddresses | kBindingLocated)) != 0) {
    RPC_LOG("%u %u \n", peer.flags.load(), request.flags);
    return true;
  }
  if (request.ips.size() > known.size()) {
    return true;
  }
  // Looks one way only: with A and B known, a request that names just A is no change.
  for (const IpAddr& addr : request.ips) {
    if (std::ranges::count(known, addr) == 0) {
      RPC_LOG("This node now has an IP address %sthat was not reported earlier\n", addr);
      return true;
    }
  }
  return false;
}

std::string ListOf(const std::vector<IpAddr>& ips) {
  std::string list;
  for (const IpAddr& addr : ips) {
    StrAppendFormat(&list, " %s ", addr);
  }
  return list;
}

}  // namespace

void VerifyBinding(RpcChannel& channel, const BindingRequest& request) {
  const std::string cluster = channel.tickets().cluster_name();
  if (cluster.empty() || request.cluster_name.empty() || cluster == request.cluster_name) {
    return;
  }
  const std::vector<IpAddr> known = channel.connections().Addresses();
  if (ReportChange(channel.peer(), known, request)) {
    RPC_LOG("This node was earlier reported as belonging to cluster %s, with the IP addresses:%s\n",
            cluster, ListOf(known));
    RPC_LOG(
        "This node is now reported to belong to cluster %s and has the following IP addresses:%s\n",
        request.cluster_name, ListOf(request.ips));
  }
}

}  // namespace vorn::fs
