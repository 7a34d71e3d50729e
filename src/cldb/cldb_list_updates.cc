// How a CldbClient comes by its list: from the addresses it is given, from the clusters file, and
// from the CLDBs' own view.

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/trace.h"
#include "cldb/cldb_client.h"
#include "config/install_paths.h"
#include "dispatch/task_executor.h"
#include "proto/cldb.pb.h"
#include "proto/clustermetrics.pb.h"
#include "rpc/rpc_binding.h"
#include "security/identity.h"
#include "security/security.h"

namespace vorn::fs {
namespace {

using Slot = CldbList::Slot;

constexpr int64_t kMsBetweenUpdates = 30'000;

constexpr uint32_t kCldbBindingFlags =
    kBindingLocalAddresses | kBindingExternalAddresses | kBindingLocated | kBindingKeepAddresses;

cldb::ContainerRootLookupRequest NodeLookupRequest(const std::string& cluster_name) {
  cldb::ContainerRootLookupRequest request = NewRootLookupRequest();
  request.set_srcclustername(cluster_name);
  request.set_needcldbinfo(true);
  return request;
}

// Resolves names, so it blocks.
std::vector<CLDBHost> ReadHostsOfCluster(const std::string& cluster_name) {
  ClusterConfParser parser(&Security::GetSecurityInstance().cluster_options(),
                           GetClusterConfFile());
  while (std::optional<ClusterConfEntry> entry = parser.GetNextEntry()) {
    if (entry->name != cluster_name) continue;
    if (!entry->cldbHosts.empty()) return std::move(entry->cldbHosts);
    VORN_ERROR(Cidcache, "CLDB conf file has invalid entry for cluster %s", cluster_name);
  }
  VORN_ERROR(Cidcache, "CLDB conf file doesn't have entry for the cluster %s", cluster_name);
  return {};
}

void LogGivenHost(const CldbIpPortInfo::Host& host, size_t host_position, int extra_port) {
  for (size_t i = 0; i < host.addrs.size(); ++i) {
    VORN_INFO(Cidcache, "CLDB IPAddr %s at [%d][%d]", host.addrs[i], host_position, i);
  }
  VORN_INFO(Cidcache, "CLDB Port %u at [%d][%d]", host.port + extra_port, host_position,
            extra_port);
}

void LogOrder(const CldbList& list, const char* prefix) {
  for (size_t i = 0; i < list.size(); ++i) {
    VORN_DEBUG(Cidcache, "%scldb %s at index %d", prefix, PeerName{list.slots()[i].binding}, i);
  }
}

void LogReceivedNode(const CldbNodeList::Entry& node, const RpcBinding* binding) {
  for (size_t i = 0; i < node.ips.size(); ++i) {
    VORN_DEBUG(Cidcache, "copyCldbIPsFromMaster: cldb ip[%d]:%s", i, node.ips[i]);
  }
  VORN_DEBUG(Cidcache, "Received %s cldb ip from cldb: %s", node.reachable ? "valid" : "invalid",
             PeerName{binding});
}

void LogReplacedList(const CldbList& list, size_t active) {
  VORN_DEBUG(Cidcache, "Total CLDB bindings:%u active:%u unreachable:%u", list.size(), active,
             list.size() - active);
  for (size_t i = 0; i < list.size(); ++i) {
    VORN_DEBUG(Cidcache, "CLDB binding[%u]: %s", i, PeerName{list.slots()[i].binding});
  }
}

// The nodes that the CLDB cannot reach, and those that this client could not. `slots` has their
// bindings, in the same order.
CldbIpPortInfo GetUnreachableCldbInfo(const CldbNodeList& nodes, const std::vector<Slot>& slots,
                                      const std::vector<RpcBinding*>& passed_over) {
  CldbIpPortInfo info{.numAdditionalIpPorts = nodes.numAdditionalIpPorts};
  for (size_t i = 0; i < slots.size(); ++i) {
    const CldbNodeList::Entry& node = nodes.entries[i];
    const bool reachable = node.reachable && std::ranges::count(passed_over, slots[i].binding) == 0;
    if (!reachable && !node.ips.empty()) info.hosts.push_back({node.ips, node.port});
  }
  return info;
}

}  // namespace

RpcBinding* CldbClient::BindingTo(const std::vector<IpAddr>& addresses, int port) const {
  return RpcBinding::GetBindingTo({.ips = addresses,
                                   .port = static_cast<uint16_t>(port),
                                   .cluster_name = context_.cluster_name(),
                                   .key_type = context_.options().key_type,
                                   .flags = kCldbBindingFlags});
}

void CldbClient::InitCldbBindings(const CldbIpPortInfo& cldbs) {
  numAdditionalIpPorts_ = unreachable_.GetNumAdditionalIpPorts();
  std::vector<Slot> slots;
  int host_index = 0;
  for (size_t i = 0; i < cldbs.hosts.size(); ++i) {
    const CldbIpPortInfo::Host& host = cldbs.hosts[i];
    if (host.addrs.empty()) continue;
    for (int extra = 0; extra <= numAdditionalIpPorts_ && slots.size() < CldbTabSz; ++extra) {
      LogGivenHost(host, i, extra);
      slots.push_back({BindingTo(host.addrs, host.port + extra), host_index});
    }
    ++host_index;
  }
  // Hosts without an address keep empty slots, which count towards the limit on tries.
  slots.resize(std::min(cldbs.hosts.size() * (numAdditionalIpPorts_ + 1), CldbTabSz));
  shuffleCldbList(slots);

  CldbList list;
  list.Reset(std::move(slots));
  InitUnreachableCldbs(&list);
  const MutexLock lock(cldbLock_);
  list_ = std::move(list);
}

void CldbClient::InitUnreachableCldbs(CldbList* list) const {
  LogOrder(*list, "");
  const CldbIpPortInfo recorded = unreachable_.GetUnreachableCldbs();
  if (recorded.NumAddrs() == 0 || recorded.NumAddrs() == list->size()) return;

  std::vector<RpcBinding*> bindings;
  for (size_t i = 0; i < recorded.hosts.size(); ++i) {
    const CldbIpPortInfo::Host& host = recorded.hosts[i];
    if (host.addrs.empty()) {
      VORN_DEBUG(Cidcache, "cldb index %d has 0 ips", i);
      continue;
    }
    bindings.push_back(BindingTo(host.addrs, host.port));
    VORN_INFO(Cidcache, "Unreachable cldb %s from file", PeerName{bindings.back()});
  }
  list->MoveToEnd(bindings);
  LogOrder(*list, "Rearranged ");
}

std::optional<FileStamp> CldbClient::getCldbConfFileMtime() {
  const Result<FileStamp> stamp = StampOfFile(GetClusterConfFile());
  if (!stamp.ok()) return std::nullopt;
  return *stamp;
}

bool CldbClient::NeedRereadCldbInfo(const MutexLock& /*lock*/, bool check_period) {
  const int64_t now = Clock::WallSeconds();
  lastRereadCheckSecs_ = now;
  if (rereadingCldbInfo_) return false;

  if (const std::optional<FileStamp> stamp = getCldbConfFileMtime(); stamp != cldbConfStamp_) {
    cldbConfStamp_ = stamp;
    VORN_DEBUG(Cidcache, "CLDB conf file was modified, should read CLDB info");
    rereadingCldbInfo_ = true;
  } else if (check_period && lastRereadSecs_ + cldbRereadPeriodInSec < now) {
    VORN_DEBUG(Cidcache, "cldbRereadInterval timedout, should read CLDB info");
    rereadingCldbInfo_ = true;
  }
  return rereadingCldbInfo_;
}

void CldbClient::RereadNow() {
  MutexLock lock(cldbLock_);
  if (std::exchange(rereadingCldbInfo_, true)) return;
  lock.unlock();
  rereadCldbInfo();
}

bool CldbClient::rereadCldbInfo() {
  VORN_DEBUG(Cidcache, "Rereading CLDB conf file");
  const int64_t started = Clock::WallSeconds();
  const bool added = AdoptAnsweringCldbs(FindNewCldbs());

  const MutexLock lock(cldbLock_);
  rereadingCldbInfo_ = false;
  lastRereadSecs_ = started;
  return added;
}

std::vector<Slot> CldbClient::FindNewCldbs() {
  const std::vector<CLDBHost> hosts =
      RunBlocking([this] { return ReadHostsOfCluster(context_.cluster_name()); });
  const CldbList known = CopyOfList();
  std::vector<Slot> found;
  int host_index = known.NextHostIndex();
  for (const CLDBHost& host : hosts) {
    for (int extra = 0; extra <= numAdditionalIpPorts_ && found.size() < CldbTabSz; ++extra) {
      RpcBinding* const binding = BindingTo(host.addrs, host.port + extra);
      if (binding == nullptr) {
        VORN_DEBUG(Cidcache, "Binding to IP %s port %u is NULL", host.addrs.front(),
                   host.port + extra);
      } else if (known.Contains(binding)) {
        VORN_DEBUG(Cidcache, "CLDB %s already exists in CLDB info", PeerName{binding});
      } else {
        found.push_back({binding, host_index});
      }
    }
    ++host_index;
  }
  return found;
}

bool CldbClient::AdoptAnsweringCldbs(const std::vector<Slot>& candidates) {
  if (candidates.empty()) {
    VORN_DEBUG(Cidcache, "No new CLDBs found, not updating CLDBs info");
    return false;
  }
  VORN_DEBUG(Cidcache, "Found %d new CLDBs", candidates.size());

  bool added = false;
  int last_host = -1;
  for (const Slot& candidate : candidates) {
    if (std::exchange(last_host, candidate.hostIdx) == candidate.hostIdx) continue;
    cldb::ContainerRootLookupResponse reply;
    if (!Probe(candidate.binding, &reply).ok()) continue;
    if (!AppendIfRoom(candidate)) break;
    added = true;
    if (ApplyProbeReply(candidate.binding, reply)) break;
  }
  if (!added) VORN_DEBUG(Cidcache, "None of the new CLDBs are reachable, not updating CLDBs info");
  return added;
}

Status CldbClient::Probe(RpcBinding* binding, cldb::ContainerRootLookupResponse* reply) {
  VORN_TRY(context_.CheckRunning());
  const cldb::ContainerRootLookupRequest request = NodeLookupRequest(context_.cluster_name());
  const Status error = Send({.procedure = cldb::ContainerRootLookupProc,
                             .request = &request,
                             .reply = reply,
                             .logs_sends = false},
                            binding);
  if (error.ok()) {
    VORN_DEBUG(Cidcache, "Received Cldb Ips from %s", PeerName{binding});
  } else {
    VORN_ERROR(Cidcache, "Failed to reach new CLDB %s, error %s(%lld)", PeerName{binding}, error);
  }
  return error;
}

bool CldbClient::AppendIfRoom(const Slot& slot) {
  const MutexLock lock(cldbLock_);
  if (list_.size() >= CldbTabSz) return false;
  list_.Append(slot);
  return true;
}

bool CldbClient::ApplyProbeReply(const RpcBinding* binding,
                                 const cldb::ContainerRootLookupResponse& reply) {
  if (reply.status() != 0) {
    VORN_ERROR(Cidcache, "ContainerLookup failed to CLDB: %s, error %s(%lld)", PeerName{binding},
               Status(reply.status()));
    return false;
  }
  if (reply.ipports_size() == 0) return false;
  ProcessCLDBIPs(reply, context_.ip_type_flags()).IgnoreError();
  VORN_DEBUG(Cidcache, "Updated CLDBs info for the cluster %s", context_.cluster_name());
  return true;
}

void CldbClient::UpdateCldbInfo() {
  MutexLock lock(cldbLock_);
  cldbUpdateCond_.Wait(lock, [this] { return !cldbUpdateInProgress_; });
  if (lastCldbUpdateMs_ && Clock::NowMs() - *lastCldbUpdateMs_ <= kMsBetweenUpdates) return;
  cldbUpdateInProgress_ = true;
  lock.unlock();

  // Another user's credentials might have to come from the CLDB, and so wait for this update.
  const ScopedIdentity as_the_client{Identity()};
  signalCldbUpdateWaitThreads(LookUpCldbNodes(/*updating=*/true).ok());
}

void CldbClient::signalCldbUpdateWaitThreads(bool updated) {
  const MutexLock lock(cldbLock_);
  cldbUpdateInProgress_ = false;
  if (updated) lastCldbUpdateMs_ = Clock::NowMs();
  // After a failure the first to wake tries again, and the others wait for that one.
  cldbUpdateCond_.NotifyAll();
}

Status CldbClient::UpdateCldbInfoFile() { return LookUpCldbNodes(/*updating=*/false); }

Status CldbClient::LookUpCldbNodes(bool updating) {
  cldb::ContainerRootLookupRequest request = NodeLookupRequest(context_.cluster_name());
  request.set_rootpath(VornClusterDefaults::default_instance().clusterrootname());
  VORN_TRY(context_.owner().AddCredentials(request.mutable_creds()));

  cldb::ContainerRootLookupResponse reply;
  CldbCall call =
      GeneralCall(cldb::ContainerRootLookupProc, request, &reply, LookupStatusField(reply));
  call.updates_list = updating;
  VORN_TRY(Call(call).error);
  if (reply.status() == ENOENT) return Status(ENOENT);
  if (reply.ipports_size() == 0) return Status::Ok();
  return ProcessCLDBIPs(reply, GetClientClass(reply, context_.owner()));
}

Status CldbClient::ProcessCLDBIPs(const cldb::ContainerRootLookupResponse& reply,
                                  int client_class) {
  const std::optional<CldbNodeList> nodes = ReadCldbNodes(reply, client_class);
  if (!nodes) return Status::Ok();
  context_.owner().updateCldbHoststatsInfo(*nodes);
  return copyCldbIPsFromMaster(*nodes);
}

Status CldbClient::copyCldbIPsFromMaster(const CldbNodeList& nodes) {
  std::vector<Slot> slots;
  size_t active = 0;
  for (const CldbNodeList::Entry& node : nodes.entries) {
    slots.push_back({BindingTo(node.ips, node.port), node.hostIdx});
    active += node.reachable ? 1 : 0;
    LogReceivedNode(node, slots.back().binding);
  }
  // A list without a single address would cut the client off for good.
  if (std::ranges::none_of(slots, &Slot::binding)) return Status::Ok();

  MutexLock lock(cldbLock_);
  const bool had_cldbs = list_.size() > 0;
  const std::vector<RpcBinding*> passed_over = list_.Replace(slots, active);
  lastCldbUpdateMs_ = Clock::NowMs();
  LogReplacedList(list_, active);
  lock.unlock();

  if (!had_cldbs) return Status::Ok();
  return unreachable_.PersistUnreachableCldbs(GetUnreachableCldbInfo(nodes, slots, passed_over));
}

Status CldbClient::FillExecuteCommandRequest(clustermetrics::ExecuteCommandRequest* request) const {
  request->set_commandid(clustermetrics::WRITE_CLDB_INFO_TO_FILE);
  request->set_filemtime(CldbInfoFileModTime());
  return context_.owner().AddCredentials(request->mutable_creds());
}

}  // namespace vorn::fs
