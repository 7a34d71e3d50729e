#include "objectstore/node_commands.h"

#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "cldb/cldb_nodes.h"
#include "client/vor_client.h"
#include "proto/clustermetrics.pb.h"
#include "proto/common.pb.h"
#include "rpc/rpc_binding.h"
#include "rpc/rpc_thr.h"

namespace vorn::fs {
namespace {

constexpr uint16_t kExecuteCommandProc = clustermetrics::ExecuteCommandProc;

}  // namespace

NodeCommands::NodeCommands(VorClient& client) : client_(client) {
  client_.WatchCldbNodes([this](const CldbNodeList& nodes) { updateCldbHoststatsInfo(nodes); });
}

NodeCommands::~NodeCommands() { client_.WatchCldbNodes({}); }

NodeCommands& NodeCommands::Of(VorClient& client) { return client.Attached<NodeCommands>(); }

RpcBinding* NodeCommands::BindingTo(const std::vector<IpAddr>& addresses, uint32_t flags) const {
  return RpcBinding::GetBindingTo({.ips = addresses,
                                   .port = kHoststatsPort,
                                   .cluster_name = client_.cluster_name(),
                                   .key_type = client_.cid_cache().context().options().key_type,
                                   .flags = flags});
}

void NodeCommands::createLocalHoststatsBinding() {
  RpcBinding* const binding = BindingTo({IpAddr::FromNumeric("127.0.0.1")}, 0);
  const MutexLock lock(hoststatsLock_);
  localHoststatsBinding_ = binding;
}

void NodeCommands::createCldbHoststatsBindingsWithoutLock() {
  cldbHoststatsBindings_.clear();
  for (const StoredNode& node : nodes_) {
    cldbHoststatsBindings_.push_back(BindingTo(node.addresses, kBindingLocated));
  }
}

void NodeCommands::createCldbHoststatsBindings() {
  const MutexLock lock(hoststatsLock_);
  createCldbHoststatsBindingsWithoutLock();
  hoststatsBindingsReady_ = true;
}

void NodeCommands::EnsureBindings() {
  {
    const MutexLock lock(hoststatsLock_);
    if (hoststatsBindingsReady_) return;
  }
  createLocalHoststatsBinding();
  createCldbHoststatsBindings();
}

void NodeCommands::updateCldbHoststatsInfo(const CldbNodeList& nodes) {
  std::vector<StoredNode> stored;
  size_t addresses = 0;
  for (const CldbNodeList::Entry& entry : nodes.entries) {
    if (stored.size() == kMaxNodes || addresses + entry.ips.size() > kMaxAddresses) {
      VORN_WARN(Client, "hoststats: keeping %d of %d CLDB nodes, %d addresses", stored.size(),
                nodes.entries.size(), addresses);
      break;
    }
    stored.push_back({entry.ips});
    addresses += entry.ips.size();
  }
  const MutexLock lock(hoststatsLock_);
  nodes_ = std::move(stored);
  if (hoststatsBindingsReady_) createCldbHoststatsBindingsWithoutLock();
}

RpcBinding* NodeCommands::LocalFirst() const {
  const MutexLock lock(hoststatsLock_);
  return useLocalHoststatsFirst_ ? localHoststatsBinding_ : nullptr;
}

uint32_t NodeCommands::current_node() const {
  const MutexLock lock(hoststatsLock_);
  return cldbHoststatsBindings_.empty() ? 0 : curHoststatsBinding_ % cldbHoststatsBindings_.size();
}

RpcBinding* NodeCommands::getCurrentHoststatsBinding(uint32_t* index) const {
  const MutexLock lock(hoststatsLock_);
  if (cldbHoststatsBindings_.empty()) return nullptr;
  *index = curHoststatsBinding_ % cldbHoststatsBindings_.size();
  return cldbHoststatsBindings_[*index];
}

void NodeCommands::setCurrentHoststatsBinding(uint32_t index) {
  const MutexLock lock(hoststatsLock_);
  curHoststatsBinding_ = index;
}

RpcBinding* NodeCommands::getNextHoststatsBinding(uint32_t* index, uint32_t attempts,
                                                  bool* exhausted) const {
  const MutexLock lock(hoststatsLock_);
  const size_t count = cldbHoststatsBindings_.size();
  *exhausted = attempts > count;
  if (*exhausted) return nullptr;
  *index = (*index + 1) % count;
  return cldbHoststatsBindings_[*index];
}

void NodeCommands::executeCommand(clustermetrics::CommandId command, const std::string& args,
                                  clustermetrics::ExecuteCommandResponse* reply) {
  EnsureBindings();
  clustermetrics::ExecuteCommandRequest request;
  request.set_commandid(command);
  request.set_args(args);
  reply->Clear();
  if (const Status added = client_.credentials().AddCredentials(request.mutable_creds());
      !added.ok()) {
    VORN_ERROR(Client, "cmd: %d not sent, no credentials: %s(%d)", command, added, added);
    reply->set_status(added.code());
    return;
  }

  auto accepted = [&](RpcBinding* binding) {
    const Status sent =
        RpcThr::SendRequest(binding, HoststatsProgramId, kExecuteCommandProc, &request, reply);
    return sent.ok() && reply->status() == 0;
  };
  if (RpcBinding* const local = LocalFirst(); local != nullptr && accepted(local)) return;

  uint32_t index = 0;
  RpcBinding* binding = getCurrentHoststatsBinding(&index);
  for (uint32_t attempts = 1; binding != nullptr; ++attempts) {
    if (accepted(binding)) {
      VORN_DEBUG(Client, "cmd: %d is scheduled in %s hoststats with args: %s", command,
                 binding->GetPeerSockAddr(), args);
      if (attempts > 1) setCurrentHoststatsBinding(index);
      return;
    }
    bool exhausted = false;
    binding = getNextHoststatsBinding(&index, attempts, &exhausted);
  }
  reply->Clear();
  reply->set_status(kNoNodeReached);
}

}  // namespace vorn::fs
