/*
 * Answers the procedures about the cluster as a whole and keeps its clients in touch. Registration
 * stores a client and hands it the pending news; later heartbeats count up its record and fetch
 * further news. Both drain the same command queue in the registry, so a command reaches whichever
 * client calls first.
 */
#include "proto/cldb.pb.h"
#include "standin/cldb/cldb.h"
#include "standin/cldb/procedures.h"

namespace vorn::standin {
namespace {

using namespace fs::cldb;

Status DescribeCluster(Cldb& cldb, Call&, const ClusterInfoRequest&, ClusterInfoResponse* reply) {
  const CldbSettings settings = cldb.settings();
  reply->set_capacitymb(settings.capacity_mb);
  reply->set_usedmb(settings.used_mb);
  if (!settings.connect_string.empty()) reply->set_zkconnectstring(settings.connect_string);
  return Status::Ok();
}

Status GetConnectString(Cldb& cldb, Call&, const GetZkConnectStringRequest&,
                        GetZkConnectStringResponse* reply) {
  const std::string connect_string = cldb.settings().connect_string;
  if (!connect_string.empty()) reply->set_zkconnectstring(connect_string);
  return Status::Ok();
}

Status Register(Cldb& cldb, Call&, const FileServerRegisterRequest& request,
                FileServerRegisterResponse* reply) {
  if (!request.has_fsid()) return Status(EINVAL);
  cldb.registry().clients.Put(
      {request.fsid(), request.hostname(), request.posixclientinfo().mountpath()});
  *reply = cldb.registry().TakeNews();
  return Status::Ok();
}

// An unknown id gets only the order to register and returns before TakeNews, so queued commands
// stay for the registration that follows.
Status Heartbeat(Cldb& cldb, Call&, const FileServerHeartbeatRequest& request,
                 FileServerHeartbeatResponse* reply) {
  ClientRegistry& registry = cldb.registry();
  if (!registry.clients.Update(request.fsid(), [](ClientRecord& client) { ++client.heartbeats; })) {
    reply->add_commands()->set_work(FileServerCommand::SERVER_REGISTRATION);
    return Status::Ok();
  }
  const FileServerRegisterResponse news = registry.TakeNews();
  *reply->mutable_commands() = news.commands();
  *reply->mutable_clustergroupconfs() = news.clusters();
  *reply->mutable_referrals() = news.referrals();
  return Status::Ok();
}

// Peeks instead of taking, because this reply has no room for commands and would lose them.
Status ListClusterGroup(Cldb& cldb, Call&, const ClusterGroupListRequest&,
                        ClusterGroupListResponse* reply) {
  *reply->mutable_clusters() = cldb.registry().PeekNews().clusters();
  return Status::Ok();
}

}  // namespace

// Except for GetZkConnectStringProc, these are on the master's list, so a read-only node refuses
// them with EROFS.
void AddClusterProcedures(Cldb& cldb) {
  cldb.Add(ClusterInfoProc, DescribeCluster);
  cldb.Add(GetZkConnectStringProc, GetConnectString);
  cldb.Add(FileServerRegisterProc, Register);
  cldb.Add(FileServerHeartbeatProc, Heartbeat);
  cldb.Add(ClusterGroupListProc, ListClusterGroup);
}

}  // namespace vorn::standin
