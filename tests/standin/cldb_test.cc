#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proto/cldb.pb.h"
#include "standin/cluster.h"
#include "standin/net/caller.h"

namespace vorn::standin {
namespace {

using namespace fs::cldb;
using ::testing::ElementsAre;

// Reply comes first so that callers name it and the request type is deduced. An unset status would
// read as 0, hence the check that the server really filled it in.
template <typename Reply, typename Request>
Reply Ask(Caller& caller, CLDBProg procedure, const Request& request) {
  Reply reply;
  EXPECT_EQ(caller.Call(fs::CldbProgramId, procedure, request, &reply).code(), 0);
  EXPECT_TRUE(reply.has_status());
  return reply;
}

// Keeps the order of the list, since several tests depend on which server comes first or last.
std::vector<NodeId> Ids(const google::protobuf::RepeatedPtrField<fs::Server>& servers) {
  std::vector<NodeId> ids;
  std::ranges::transform(servers, std::back_inserter(ids), &fs::Server::serverid);
  return ids;
}

class CldbTest : public ::testing::Test {
 protected:
  // An empty volume name leaves the path unset, which turns the lookup into a probe for the CLDB
  // nodes.
  ContainerRootLookupResponse LookUpRoot(std::string_view volume, bool want_mirror = false) {
    ContainerRootLookupRequest request;
    if (!volume.empty()) request.set_rootpath(std::string(volume));
    request.set_wantmirror(want_mirror);
    return Ask<ContainerRootLookupResponse>(caller, ContainerRootLookupProc, request);
  }

  ContainerLookupResponse LookUp(uint32_t cid) {
    ContainerLookupRequest request;
    request.add_cids(cid);
    return Ask<ContainerLookupResponse>(caller, ContainerLookupProc, request);
  }

  NodeId Id(size_t server) { return cluster.server(server).id(); }

  // Comes first because the members below are initialised from it.
  Cluster cluster{{.cldbs = 3}};
  Catalog& catalog = cluster.catalog();
  const uint32_t root_cid = cluster.root_volume().root_cid;
  Caller caller{cluster.cldb_node(0).endpoint()};
};

TEST_F(CldbTest, TheRootLookupLeadsToTheMaster) {
  const ContainerInfo root = LookUpRoot("vorn.cluster.root").container();
  EXPECT_EQ(root.cid(), root_cid);
  EXPECT_EQ(root.volumeid(), cluster.root_volume().id);
  ASSERT_EQ(root.aservers_size(), 3);
  // The master is listed first among the servers. Serialising compares the whole entry, addresses
  // included.
  EXPECT_EQ(root.mserver().SerializeAsString(), root.aservers(0).SerializeAsString());
  EXPECT_EQ(root.mserver().ips(0).hostip(), 0x7f000101);

  Caller master({"127.0.1.1", static_cast<uint16_t>(root.mserver().ips(0).port())});
  // The answer to this procedure does not matter; its header names the server that replied, which
  // proves that the address leads to the master.
  EXPECT_EQ(master.Exchange({fs::FileServerProgramId, 9999})->header.peerid(),
            root.mserver().serverid());
  EXPECT_EQ(LookUpRoot("nothing").status(), ENOENT);
  EXPECT_EQ(LookUp(1).status(), ENOENT);
}

TEST_F(CldbTest, AProbeListsUnreachableNodesLast) {
  // Marks the node in the records only; the node itself keeps running.
  cluster.cldb().nodes().Update(cluster.cldb_node(1).id(), [](auto& n) { n.reachable = false; });
  const auto reply = LookUpRoot("");
  EXPECT_EQ(reply.status(), 0);
  ASSERT_EQ(reply.ipports_size(), 3);
  EXPECT_THAT(reply.ipports(1).ips(), ElementsAre(0x7f000003));
  EXPECT_EQ(reply.ipports(2).port(), cluster.cldb_node(1).port());
  ASSERT_EQ(reply.unreachableipports_size(), 1);
  EXPECT_THAT(reply.unreachableipports(0).ips(), ElementsAre(0x7f000002));
}

TEST_F(CldbTest, RolesDecideWhoAnswers) {
  const auto cluster_info = [](Caller& asking) {
    return Ask<ClusterInfoResponse>(asking, ClusterInfoProc, ClusterInfoRequest()).status();
  };
  Caller second(cluster.cldb_node(1).endpoint());
  EXPECT_EQ(cluster_info(caller), 0);
  EXPECT_EQ(cluster_info(second), EROFS);

  // Naming a new master demotes the old one, so the two answers change places.
  cluster.SetCldbRole(1, CldbRole::kMaster);
  EXPECT_EQ(cluster_info(caller), EROFS);
  EXPECT_EQ(cluster_info(second), 0);
  // The first node is no longer master but still serves container lookups; only a node that is not
  // ready refuses them, as the next step shows.
  EXPECT_EQ(LookUp(root_cid).status(), 0);

  cluster.SetCldbRole(0, CldbRole::kNotReady);
  EXPECT_EQ(LookUp(root_cid).status(), ESRCH);
  // Just the two direct questions reached the second node: the first one answers or refuses by
  // itself and forwards nothing.
  EXPECT_EQ(cluster.log().Count(CldbCall().On(cluster.cldb_node(1).id())), 2);
}

TEST_F(CldbTest, AReportIsBelievedOnlyOfAStoppedServer) {
  const auto report = [&] {
    ContainerOnFileServerFailRequest request;
    request.set_cid(root_cid);
    request.set_serverid(Id(0));
    return Ask<ContainerOnFileServerFailResponse>(caller, ContainerOnFileServerFailProc, request);
  };
  // The server is still running, so the report is not taken at its word and the master stays.
  EXPECT_EQ(report().status(), EAGAIN);
  EXPECT_EQ(cluster.MasterOf(root_cid).id(), Id(0));

  cluster.server(0).Stop();
  const auto reply = report();
  EXPECT_EQ(reply.status(), 0);
  EXPECT_EQ(reply.container().mserver().serverid(), Id(1));
  // The stopped server moves to the end of the list instead of leaving it, and the next one takes
  // over as master.
  EXPECT_THAT(Ids(reply.container().aservers()), ElementsAre(Id(1), Id(2), Id(0)));
  EXPECT_THAT(Ids(reply.container().unreachableservers()), ElementsAre(Id(0)));

  cluster.server(0).Start();
  const ContainerInfo healed = LookUp(root_cid).containers(0);
  EXPECT_EQ(healed.unreachableservers_size(), 0);
  // Coming back clears the unreachable mark without any report, but the returning server does not
  // regain its role as master.
  EXPECT_EQ(healed.mserver().serverid(), Id(1));
}

TEST_F(CldbTest, OffersMirrorsWhenAsked) {
  const auto source = *catalog.CreateVolume({.name = "v"});
  const auto mirror = *catalog.CreateVolume({.name = "m", .mirror_of = "v", .mirror_time_ms = 5});
  EXPECT_EQ(catalog.CreateVolume({.name = "v"}).code(), EEXIST);
  // Without the wish for a mirror the source itself is returned, even though a mirror exists.
  EXPECT_EQ(LookUpRoot("v").container().cid(), source.root_cid);

  const auto reply = LookUpRoot("v", true);
  EXPECT_TRUE(reply.ismirror());
  ASSERT_EQ(reply.mirrorcontainers_size(), 1);
  EXPECT_EQ(reply.mirrorcontainers(0).cid(), mirror.root_cid);
  // Each mirror container points back to the source container it copies.
  EXPECT_EQ(reply.mirrorcontainers(0).mirrorcid(), source.root_cid);
  EXPECT_EQ(reply.mirrorvolumeproperties(0).mirrorinfo().mirrordatatime(), 5);
}

TEST_F(CldbTest, DescribesAVolumeAndPagesItsContainers) {
  const auto volume = *catalog.CreateVolume({.name = "v", .quota_mb = 9, .used_mb = 4});
  // With the root container that the volume already has, this makes three.
  const uint32_t second = catalog.CreateContainer(volume.id).id;
  const uint32_t third = catalog.CreateContainer(volume.id).id;

  VolumeLookupRequest by_cid;
  // Asks by the last container, not the root, to show that any container of these leads to its
  // volume.
  by_cid.set_cid(third);
  const auto found = Ask<VolumeLookupResponse>(caller, VolumeLookupProc, by_cid);
  EXPECT_EQ(found.volinfo().volproperties().volumename(), "v");
  EXPECT_EQ(found.volinfo().volproperties().quota(), 9);
  EXPECT_EQ(found.volinfo().volquota().used(), 4);
  // Far beyond the ids handed out here, so no container has it.
  by_cid.set_cid(third + 1000);
  EXPECT_EQ(Ask<VolumeLookupResponse>(caller, VolumeLookupProc, by_cid).status(), ENOENT);

  VolumeContainersMapRequest request;
  request.set_volumeid(volume.id);
  request.set_maxcontainers(2);
  auto page = Ask<VolumeContainersMapResponse>(caller, VolumeContainersMapProc, request);
  ASSERT_EQ(page.containers_size(), 2);
  EXPECT_TRUE(page.hasmorecontainers());
  // The next page starts one past the last id seen. Two of the three containers were on the first
  // page, so one is left and the flag goes out.
  request.set_startcontainerid(second + 1);
  page = Ask<VolumeContainersMapResponse>(caller, VolumeContainersMapProc, request);
  ASSERT_EQ(page.containers_size(), 1);
  EXPECT_EQ(page.containers(0).cid(), third);
  EXPECT_FALSE(page.hasmorecontainers());
}

TEST_F(CldbTest, ASnapshotHasContainersUntilItIsRemoved) {
  const auto snapshot =
      *catalog.CreateSnapshot({.volume_id = cluster.root_volume().id, .name = "s"});
  // The snapshot has a root container of its own, which names the writable container and volume it
  // was taken from.
  const ContainerInfo frozen = LookUp(snapshot.root_cid).containers(0);
  EXPECT_EQ(frozen.snapid(), snapshot.id);
  EXPECT_EQ(frozen.rwcid(), root_cid);
  EXPECT_EQ(frozen.rwvolumeid(), cluster.root_volume().id);

  SnapshotRemoveRequest request;
  request.set_snapshotid(snapshot.id);
  EXPECT_EQ(Ask<SnapshotRemoveResponse>(caller, SnapshotRemoveProc, request).status(), 0);
  // Removing it twice reports ENOENT and not success, and its container disappears with it.
  EXPECT_EQ(Ask<SnapshotRemoveResponse>(caller, SnapshotRemoveProc, request).status(), ENOENT);
  EXPECT_EQ(LookUp(snapshot.root_cid).status(), ENOENT);
}

TEST_F(CldbTest, TierQuestionsNeverInviteEndlessRetries) {
  TierLookupRequest tier;
  tier.set_tierid(3);
  VolumeTierGatewayRequest gateway;
  gateway.set_volumeid(cluster.root_volume().id);
  // Both errors are final ones. An answer such as EAGAIN would have a client ask again for
  // something that is not configured.
  EXPECT_EQ(Ask<TierLookupResponse>(caller, TierLookupProc, tier).status(), ENOENT);
  EXPECT_EQ(Ask<VolumeTierGatewayResponse>(caller, VolumeTierGatewayProc, gateway).status(),
            EINVAL);

  // The same two requests are sent again below, so the records added here make the whole
  // difference.
  catalog.tiers.Put({.id = 3, .meta_volume_path = "/meta"});
  catalog.volumes.Update(gateway.volumeid(), [](VolumeRecord& volume) {
    volume.gateway = {.id = 1, .addresses = {"::1"}, .port = 8660};
    volume.erasure_coded = true;
    volume.erasure_coding_size_mb = 4;
  });
  EXPECT_EQ(Ask<TierLookupResponse>(caller, TierLookupProc, tier).tierproperties().metavolumepath(),
            "/meta");
  const auto reply = Ask<VolumeTierGatewayResponse>(caller, VolumeTierGatewayProc, gateway);
  EXPECT_EQ(reply.ecsizemb(), 4);
  // ::1 in raw form: fifteen zero bytes and then a one.
  EXPECT_EQ(reply.gatewayinfo().ips(0).hostipaddr().ipv6().addr(), std::string(15, '\0') + '\1');
}

TEST_F(CldbTest, ResolvesUsersAndGroupsUnlessSwitchedOff) {
  catalog.users.Put({70001, "zoe", {70002, 5}});
  catalog.groups.Put({70002, "pilots"});

  ResolveUserRequest user;
  user.set_username("zoe");
  // Compares uid, group list and name together, so a group that is lost or out of order shows up.
  EXPECT_EQ(Credentials::From(Ask<ResolveUserResponse>(caller, ResolveUserProc, user).creds()),
            (Credentials{70001, {70002, 5}, "zoe"}));
  ResolveKeyCloakUserRequest by_uid;
  by_uid.set_uid(70001);
  EXPECT_EQ(
      Ask<ResolveKeyCloakUserResponse>(caller, ResolveKeyCloakUserProc, by_uid).creds().username(),
      "zoe");
  ResolveGroupRequest group;
  // One above the only group added, so it is unknown.
  group.set_gid(70003);
  EXPECT_EQ(Ask<ResolveGroupResponse>(caller, ResolveGroupProc, group).status(), ENOENT);
  ResolveCredsRequest owner;
  owner.set_groupname("pilots");
  EXPECT_EQ(Ask<ResolveCredsResponse>(caller, ResolveCredsProc, owner).gid(), 70002);

  cluster.cldb().Configure([](CldbSettings& settings) { settings.resolves_users = false; });
  // The same request succeeded above. Switching the feature off gives an error of its own, not the
  // ENOENT of an unknown name.
  EXPECT_EQ(Ask<ResolveUserResponse>(caller, ResolveUserProc, user).status(), EOPNOTSUPP);
}

TEST_F(CldbTest, RegisteredClientsGetEachCommandOnce) {
  ClientRegistry& registry = cluster.cldb().registry();
  const auto heartbeat = [&] {
    FileServerHeartbeatRequest request;
    request.set_fsid(9);
    return Ask<FileServerHeartbeatResponse>(caller, FileServerHeartbeatProc, request);
  };
  // A client that has not registered is told to do so instead of being given work.
  EXPECT_EQ(heartbeat().commands(0).work(), FileServerCommand::SERVER_REGISTRATION);

  registry.AddCluster({});
  FileServerRegisterRequest request;
  request.set_fsid(9);
  EXPECT_EQ(
      Ask<FileServerRegisterResponse>(caller, FileServerRegisterProc, request).clusters_size(), 1);

  FileServerCommand command;
  command.set_work(FileServerCommand::RELINQUISH_ALL_VIRTUAL_IPS);
  registry.QueueCommand(command);
  // Asking for the list in between must not use up the queued command, which the next heartbeat
  // still has to deliver.
  EXPECT_EQ(Ask<ClusterGroupListResponse>(caller, ClusterGroupListProc, ClusterGroupListRequest())
                .clusters_size(),
            1);
  EXPECT_EQ(heartbeat().commands(0).work(), command.work());
  EXPECT_EQ(heartbeat().commands_size(), 0);
  // Three heartbeats were sent, but the one before registration had no client record to be counted
  // in.
  EXPECT_EQ(registry.clients.Find(9)->heartbeats, 2);
}

TEST(SecureCldb, HandsKeysAndTicketsToServersOnly) {
  Cluster cluster({.secure = true});
  Authority& authority = *cluster.authority();
  authority.Blacklist(7, 1234);
  const Endpoint cldb = cluster.cldb_node().endpoint();
  // Not the user that runs the process, so no right can come from the uid.
  const Credentials stranger{.uid = geteuid() + 1};

  Caller user(cldb, {authority.Issue({.user = stranger})});
  // The caller is properly authenticated and the call goes through; the refusal is in the status.
  EXPECT_EQ(Ask<GetServerKeyResponse>(user, GetServerKeyProc, GetServerKeyRequest()).status(),
            EPERM);

  // The same user again, now with a ticket under the CLDB key: it is the key type that marks a
  // server.
  Caller server(cldb, {authority.Issue({.user = stranger, .key_type = fs::CldbKey})});
  const auto keys = Ask<GetServerKeyResponse>(server, GetServerKeyProc, GetServerKeyRequest());
  EXPECT_EQ(keys.serverkey().key(), authority.key(fs::ServerKey));
  EXPECT_EQ(keys.clusterkey().key(), authority.key(fs::ClusterKey));
  ASSERT_EQ(keys.blacklistedaes_size(), 1);
  // The revocation made through the authority is passed on together with the keys, so that servers
  // can apply it.
  EXPECT_EQ(keys.blacklistedaes(0).blacklisttime(), 1234);

  GetServerTicketRequest request;
  request.set_keytype(fs::ServerKey);
  const auto issued = Ask<GetServerTicketResponse>(server, GetServerTicketProc, request);
  // The issued ticket has to work in practice: a file server of the cluster accepts it.
  EXPECT_EQ(Caller(cluster.server(0).endpoint(), {issued.serverticket()}).Connect().code(), 0);
}

}  // namespace
}  // namespace vorn::standin
