#include "cldb/registration/posix_registration.h"

#include <atomic>
#include <cstdlib>

#include "base/build_version.h"
#include "base/environment.h"
#include "base/murmur_hash.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "cldb/registration/global_namespace.h"
#include "cldb/registration/heartbeat_stats.h"
#include "cldb/registration/host_files.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

using google::protobuf::RepeatedPtrField;
using Command = cldb::FileServerCommand;
using Event = CldbTry::Event;

// The accepted heartbeats of the whole process.
std::atomic<uint32_t> requestNum = 0;

[[noreturn]] void ExitForWantOfAddress(const std::string& host_name) {
  if (const std::optional<std::string> subnets = GetEnv("VORN_SUBNETS")) {
    VORN_ERROR(Cidcache,
               "Could not find local IP address with mask %s for %s. Verify that the subnet mask "
               "provided is valid.  Exiting",
               *subnets, host_name);
  } else {
    VORN_ERROR(Cidcache, "Could not find local IP address for %s. Exiting.", host_name);
  }
  std::exit(1);
}

// Each mount of a host gets an id of its own.
std::optional<uint64_t> IdOf(const PosixNode& node) {
  if (node.id != 0) {
    VORN_DEBUG(Cidcache, "fsid has been passed %llu ", node.id);
    return node.id;
  }
  std::optional<uint64_t> id = readHostId(node.install_dir + "/hostid");
  if (!id) {
    VORN_DEBUG(Cidcache, "Could not read hostid file");
    return std::nullopt;
  }
  if (!node.is_nfs_server) id = MurmurHash64A(node.mount_path, *id) & INT64_MAX;
  VORN_DEBUG(Cidcache, "fsid has been generated %llu ", *id);
  return id;
}

cldb::FileServerRegisterRequest RegisterRequestFor(const PosixNode& node, uint64_t id,
                                                   const std::string& host_name) {
  cldb::FileServerRegisterRequest request;
  request.set_fsid(id);
  request.set_hostname(host_name);
  request.set_buildversion(getVornBuildVersion());
  request.set_clienttype(cldb::NFS_V4);  // Even for a mount.
  request.set_flag11(true);
  request.set_flag45(true);
  for (const IpAddr& address : node.addresses) {
    IPAddress* record =
        address.isIpv6() ? request.add_serveripv6addrs() : request.add_serveraddresses();
    address.toIPAddress(record);
    record->set_hostname(host_name);
  }
  if (!node.is_nfs_server) {
    request.set_flag23(true);
    request.mutable_posixclientinfo()->set_mountpath(node.mount_path);
    request.mutable_posixclientinfo()->set_owner(node.owner);
  }
  FillHeartbeatStats(request.mutable_hbstats());
  return request;
}

void ReportRegistrationTry(const CldbTry& attempt, const PosixNode& node) {
  if (!attempt.IsOutcome()) return;
  const auto log_request = [&](TraceLevel level) {
    VORN_TRACE(Cidcache, level, "Registering to CLDB %s, with mount path %s, user %s", attempt.peer,
               node.mount_path, node.owner);
  };
  const auto log_result = [&](int code) {
    VORN_INFO(Cidcache, "Registering to CLDB %s returned with %d", attempt.peer, code);
  };

  log_request(TraceLevel::kInfo);
  log_result(attempt.error.code());
  if (attempt.status == ESRCH || attempt.status == EROFS) {
    log_result(attempt.status);
  } else if (attempt.error == ENOSYS) {
    VORN_ERROR(Cidcache,
               "Registration RPC failed possibly due to use of non impersonated ticket. Please use "
               "an impersonated ticket");
  } else if (attempt.event == Event::kNoAnswer) {
    log_request(TraceLevel::kError);
    VORN_ERROR(Cidcache, "Registering to CLDB %s failed with %s(%d)", attempt.peer, attempt.error);
  }
}

Status SendRegistration(CldbClient& cldb, const PosixNode& node,
                        cldb::FileServerRegisterRequest request,
                        cldb::FileServerRegisterResponse* reply) {
  VORN_TRY(cldb.context().owner().AddCredentials(request.mutable_creds()));
  const CldbOutcome outcome = cldb.Call({
      .function = "RegisterPosixClient",
      .ticket_subject = "Registration RPC",
      .procedure = cldb::FileServerRegisterProc,
      .target = CldbTarget::kMaster,
      .request = &request,
      .reply = reply,
      .status = StatusField(*reply),
      .rules = {.unserved = CldbRetryRules::Unserved::kFinal,
                .esrch_count = CldbRetryRules::EsrchCount::kFromMaster},
      .report = [&node](const CldbTry& attempt) { ReportRegistrationTry(attempt, node); },
  });
  if (!outcome.result().ok()) {
    VORN_ERROR(Cidcache, "Heartbeating to CLDB %s failed with err %d, status %d", outcome.peer,
               outcome.error.code(), reply->status());
  }
  return outcome.result();
}

void ReportHeartbeatTry(const CldbTry& attempt) {
  if (!attempt.IsOutcome()) return;
  VORN_DEBUG(Cidcache, "Heartbeating to CLDB %s, return %lld", attempt.peer, attempt.error.code());
  if (attempt.status == ESRCH || attempt.status == EROFS) {
    VORN_INFO(Cidcache, "Heartbeating to CLDB %s, return %lld", attempt.peer, attempt.status);
  } else if (attempt.event == Event::kNoAnswer) {
    VORN_ERROR(Cidcache, "Heartbeat RPC to CLDB %s failed with error %s(%d)", attempt.peer,
               attempt.error);
  }
}

Status SendHeartbeat(CldbClient& cldb, const cldb::FileServerHeartbeatRequest& request,
                     cldb::FileServerHeartbeatResponse* reply) {
  const CldbOutcome outcome = cldb.Call({
      .function = "PosixClientHeartbeat",
      .ticket_subject = "Heartbeat RPC",
      .procedure = cldb::FileServerHeartbeatProc,
      .target = CldbTarget::kMaster,
      .request = &request,
      .reply = reply,
      .status = StatusField(*reply),
      .rules = {.esrch_count = CldbRetryRules::EsrchCount::kFromMaster},
      .report = ReportHeartbeatTry,
  });
  if (!outcome.result().ok()) {
    VORN_ERROR(Cidcache, "Heartbeating to CLDB %s failed with status %lld", outcome.peer,
               outcome.result().code());
  }
  return outcome.result();
}

// True if the node is to register again. Virtual addresses and the server key are the business of
// an NFS monitor, to which this library has no connection.
bool HandleFileServerCmds(const RepeatedPtrField<Command>& commands, bool has_key) {
  if (commands.empty() && !has_key) VORN_DEBUG(Cidcache, "No commands are sent in the heartbeat");

  bool register_again = false;
  for (const Command& command : commands) {
    switch (command.work()) {
      case Command::SERVER_REGISTRATION:
        VORN_INFO(Cidcache, "CLDB asked to reregister");
        register_again = true;
        break;
      case Command::RELINQUISH_ALL_VIPS_REREG:
        VORN_INFO(Cidcache, "CLDB asked to relenquish all ips and reregister");
        register_again = true;
        break;
      case Command::NO_WORK:
      case Command::VOLUME_PROPERTIES:
      case Command::TAKEOVER_VIRTUAL_IP:
      case Command::RELINQUISH_VIRTUAL_IP:
      case Command::RELINQUISH_ALL_VIRTUAL_IPS:
        break;
      default:
        VORN_WARN(Cidcache, "Unknown command received from CLDB %d", int{command.work()});
    }
  }
  if (has_key) VORN_DEBUG(Cidcache, "Pushing the key information to nfs monitor");
  return register_again;
}

void ApplyClusterGroup(FCClusterConfParser& table, const ClusterGroup& group,
                       const RepeatedPtrField<cldb::ExternalNfsServer>& referrals,
                       bool is_nfs_server) {
  if (group.empty()) return;
  VORN_INFO(Cidcache, "Received Cluster Group info numClusters %d numReferrals %d", group.size(),
            referrals.size());
  UpdateGlobalNsClusters(table, group, is_nfs_server);
  if (is_nfs_server && !referrals.empty()) UpdateReferrals(referrals);
}

}  // namespace

RegistrationOutcome PosixRegistration::RegisterPosixClient(const PosixNode& node) {
  const Result<std::string> host_name = ReadHostName(node.install_dir);
  if (!host_name.ok()) return {host_name.status()};
  if (node.addresses.empty()) ExitForWantOfAddress(*host_name);
  const std::optional<uint64_t> id = IdOf(node);
  if (!id) return {.status = Status(ENOENT), .gave_up = true};

  cldb::FileServerRegisterResponse reply;
  const Status status =
      SendRegistration(cache_.cldb(), node, RegisterRequestFor(node, *id, *host_name), &reply);
  if (!status.ok()) return {.status = status, .id = *id, .gave_up = true};

  HandleFileServerCmds(reply.commands(), reply.has_serverkey());
  RemoveGlobalNsFiles(table_);
  ApplyClusterGroup(table_, reply.clusters(), reply.referrals(), node.is_nfs_server);
  if (node.is_nfs_server) referral_monitor_.Start(*id);
  return {.status = Status::Ok(), .id = *id};
}

Result<HeartbeatNews> PosixRegistration::PosixClientHeartbeat(uint64_t id, bool is_nfs_server) {
  cldb::FileServerHeartbeatRequest request;
  request.set_fsid(id);
  request.set_requestnum(requestNum);
  request.set_hbreqflag10(true);
  request.set_hbreqflag29(true);
  if (!is_nfs_server) {
    request.set_hbreqflag16(true);
  } else if (std::optional<cldb::GetNfsExportsResponse> report = referral_monitor_.TakeReport()) {
    *request.mutable_extnfsserversinfo() = *std::move(report);
  }
  VORN_TRY(cache_.context().owner().AddCredentials(request.mutable_creds()));
  FillHeartbeatStats(request.mutable_hbstats());
  cache_.memory_watch().OnHeartbeat(request.mutable_hbstats());

  cldb::FileServerHeartbeatResponse reply;
  VORN_TRY(SendHeartbeat(cache_.cldb(), request, &reply));

  HeartbeatNews news;
  news.register_again =
      !reply.commands().empty() && HandleFileServerCmds(reply.commands(), /*has_key=*/false);
  if (reply.has_callervalue()) news.caller_value = reply.callervalue();
  if (reply.has_supportrdmatransport()) news.supports_rdma = reply.supportrdmatransport();
  ApplyClusterGroup(table_, reply.clustergroupconfs(), reply.referrals(), is_nfs_server);
  ++requestNum;
  return news;
}

}  // namespace vorn::fs
