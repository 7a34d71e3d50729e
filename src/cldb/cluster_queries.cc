#include "cldb/cluster_queries.h"

#include <unistd.h>

#include <algorithm>

#include "base/trace.h"
#include "cldb/cldb_client.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

using Event = CldbTry::Event;

// The lines that the two questions about the cluster have in common.
void ReportQueryTry(const char* request_name, const CldbTry& attempt) {
  if (!attempt.IsOutcome()) return;
  VORN_DEBUG(Cidcache, "%s to CLDB %s, return %lld resp status %lld", request_name, attempt.peer,
             attempt.error.code(), attempt.status);
  if (attempt.event == Event::kAnswer && attempt.status != 0 && attempt.status != ESRCH &&
      attempt.status != EROFS) {
    VORN_ERROR(Cidcache, "%s failed to CLDB %s, returned error %s(%lld)", request_name,
               attempt.peer, attempt.failure());
  }
}

void ReportClusterInfoTry(const CldbTry& attempt) {
  ReportQueryTry("ClusterInfoRequest", attempt);
  if (attempt.event == Event::kTicketFailure) {
    VORN_ERROR(Cidcache,
               "ClusterInfoRequest RPC failed since there is no %s to reach CLDB. Use vornlogin to "
               "obtain a ticket and retry",
               attempt.TicketProblem());
  } else if (attempt.event == Event::kNoAnswer) {
    VORN_ERROR(Cidcache, "ClusterInfoRequest to CLDB %s failed with RPC error %s(%lld)",
               attempt.peer, attempt.error);
  }
}

void ReportZkTry(const CldbTry& attempt) {
  ReportQueryTry("GetZkConnectStringRequest", attempt);
  if (attempt.event != Event::kNoAnswer) return;
  if (attempt.error == ENOSYS) {
    VORN_DEBUG(Cidcache, "GetZkConnectStringRequest RPC not supported for CLDB %s", attempt.peer);
  } else {
    VORN_ERROR(Cidcache, "GetZkConnectStringRequest to CLDB %s failed with RPC error %s(%lld)",
               attempt.peer, attempt.error);
  }
}

void ReportResolveUserTry(const CldbTry& attempt, const std::string& user) {
  if (attempt.event == Event::kNoAnswer) {
    VORN_ERROR(Cidcache, "ResolveUser failed to CLDB %s, username %s", attempt.peer, user);
    VORN_ERROR(Cidcache, "ResolveUser failed for username %s, error %s(%lld)", user, attempt.error);
  } else if (attempt.SaysTryAgain() && attempt.status == EROFS) {
    VORN_DEBUG(Cidcache, "ResolveUser: username %s, cldb %s says try-again with errno %lld", user,
               attempt.peer, attempt.status);
  } else if (attempt.SaysTryAgain()) {
    VORN_DEBUG(Cidcache, "ResolveUser: cldb %s says try-again for username %s, with errno %lld",
               attempt.peer, user, attempt.status);
  }
}

// True, after saying so, when the CLDB is not set up to resolve names.
bool ReportIfResolvingIsOff(Status status) {
  if (status != EOPNOTSUPP) return false;
  VORN_ERROR(Cidcache, "Client asked to resolve users at CLDB, but config is disabled");
  return true;
}

Result<CldbUserInfo> ReadUserInfo(const CredentialsMsg& creds) {
  if (!creds.has_uid() || creds.gids_size() == 0) return Status(ENOENT);
  CldbUserInfo info = {
      creds.uid(), {creds.gids().begin(), creds.gids().end()}, creds.username(), {}};
  if (creds.has_encryptedimpersonationmsg()) {
    info.impersonation_msg = creds.encryptedimpersonationmsg();
  }
  return info;
}

DiskStatus FromMiB(std::optional<uint64_t> capacity, std::optional<uint64_t> used) {
  constexpr int kMiBShift = 20;
  if (capacity) *capacity <<= kMiBShift;
  if (used) used = std::min(*used << kMiBShift, capacity.value_or(UINT64_MAX));
  return {capacity, used};
}

}  // namespace

Status getClusterInfo(CldbClient& cldb, bool flag, cldb::ClusterInfoResponse* reply) {
  cldb::ClusterInfoRequest request;
  request.set_inforeqval3(flag);
  request.set_iptype(cldb.context().getIPType());
  VORN_TRY(cldb.context().owner().AddCredentials(request.mutable_creds()));
  const CldbCall call = {
      .function = "getClusterInfo",
      .procedure = cldb::ClusterInfoProc,
      .target = CldbTarget::kMaster,
      .request = &request,
      .reply = reply,
      .status = StatusField(*reply),
      .report = ReportClusterInfoTry,
  };
  return cldb.Call(call).result();
}

Status getZkConnectInfo(CldbClient& cldb, cldb::GetZkConnectStringResponse* reply) {
  cldb::GetZkConnectStringRequest request;
  request.set_iptype(cldb.context().getIPType());
  VORN_TRY(cldb.context().owner().AddCredentials(request.mutable_creds()));
  const CldbCall call = {
      .function = "getZkConnectInfo",
      .ticket_subject = "GetZkConnectStringRequest RPC",
      .procedure = cldb::GetZkConnectStringProc,
      .request = &request,
      .reply = reply,
      .status = StatusField(*reply),
      .rules = {.unserved = CldbRetryRules::Unserved::kFinal},
      .report = ReportZkTry,
  };
  return cldb.Call(call).result();
}

std::optional<std::string> getZkConnectString(CldbClient& cldb) {
  // The string is good wherever it is present, whatever the status.
  cldb::GetZkConnectStringResponse reply;
  getZkConnectInfo(cldb, &reply).IgnoreError();
  if (reply.has_zkconnectstring()) return reply.zkconnectstring();
  for (const bool flag : {true, false}) {
    cldb::ClusterInfoResponse info;
    getClusterInfo(cldb, flag, &info).IgnoreError();
    if (info.has_zkconnectstring()) return info.zkconnectstring();
  }
  return std::nullopt;
}

DiskStatus DiskStatus::Of(const cldb::ClusterInfoResponse& reply) {
  return FromMiB(reply.has_capacitymb() ? std::optional(reply.capacitymb()) : std::nullopt,
                 reply.has_usedmb() ? std::optional(reply.usedmb()) : std::nullopt);
}

DiskStatus DiskStatus::Of(const cldb::VolumeLookupResponse& reply) {
  const auto& volume = reply.volinfo();
  return volume.volproperties().quota() != 0
             ? FromMiB(volume.volquota().quota(), volume.volquota().used())
             : FromMiB(reply.capacitymb(), reply.usedmb());
}

DiskStatus getDiskStatus(CldbClient& cldb) {
  cldb::ClusterInfoResponse reply;
  getClusterInfo(cldb, true, &reply).IgnoreError();
  const DiskStatus disk = DiskStatus::Of(reply);
  VORN_DEBUG(Cidcache, "ClusterInfoRequest successful: capacity %lu, used %lu",
             disk.capacity.value_or(0), disk.used.value_or(0));
  return disk;
}

Result<OwnerIds> GetUserCredsFromCLDB(CldbClient& cldb, const std::optional<std::string>& user,
                                      const std::optional<std::string>& group) {
  VORN_DEBUG(Cidcache, "Enter GetUserCredsFromCLDB, username: %s, groupname: %s",
             user.value_or("(null)"), group.value_or("(null)"));
  cldb::ResolveCredsRequest request;
  request.mutable_creds()->set_uid(getuid());
  if (user) request.set_username(*user);
  if (group) request.set_groupname(*group);

  cldb::ResolveCredsResponse reply;
  Status status =
      cldb.SendReqToCLDBWithErrorHandling(kCldbProgram, cldb::ResolveCredsProc, request, &reply,
                                          CldbTarget::kCurrent, LookupStatusField(reply));
  if (status.ok()) status = Status(reply.status());
  if (status.ok()) {
    return OwnerIds{user ? std::optional(reply.uid()) : std::nullopt,
                    group ? std::optional(reply.gid()) : std::nullopt};
  }
  if (!ReportIfResolvingIsOff(status)) {
    VORN_DEBUG(
        Cidcache,
        "GetUserCredsFromCLDB failed, could not get username for user %s,groupname: %s error "
        "%lld",
        user.value_or("(null)"), group.value_or("(null)"), status.code());
  }
  return status;
}

Result<CldbUserInfo> GetUserInfoFromCLDB(CldbClient& cldb,
                                         const std::variant<std::string, uint32_t>& user) {
  cldb::ResolveUserRequest request;
  if (const std::string* const name = std::get_if<std::string>(&user)) {
    request.set_username(*name);
  } else {
    request.set_uid(static_cast<int32_t>(std::get<uint32_t>(user)));
  }
  const std::string shown = request.has_uid() ? std::to_string(request.uid()) : request.username();
  VORN_DEBUG(Cidcache, "Enter GetUserInfoFromCLDB, username: %s", shown);

  cldb::ResolveUserResponse reply;
  const CldbOutcome outcome = cldb.Call({
      .function = "GetUserInfoFromCLDB",
      .ticket_subject = "ResolveUser",
      .procedure = cldb::ResolveUserProc,
      .request = &request,
      .reply = &reply,
      .status = StatusField(reply),
      .rules = {.moves_on_server_retry = true},
      .report = [&](const CldbTry& attempt) { ReportResolveUserTry(attempt, shown); },
  });
  const Status status = outcome.result();
  if (!status.ok() && !ReportIfResolvingIsOff(status)) {
    VORN_ERROR(
        Cidcache,
        "GetUserInfoFromCLDB failed to CLDB %s, could not get userinfo for user %s, error %lld",
        outcome.peer, shown, status.code());
  }
  VORN_DEBUG(Cidcache, "Exit GetUserInfoFromCLDB, username: %s, err %d", shown, status.code());
  VORN_TRY(status);
  return ReadUserInfo(reply.creds());
}

}  // namespace vorn::fs
