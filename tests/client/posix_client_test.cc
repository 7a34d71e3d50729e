#include "client/posix_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/files.h"
#include "base/format.h"
#include "base/murmur_hash.h"
#include "cldb/cid_cache.h"
#include "cldb/memory_watch.h"
#include "cldb/registration/global_namespace.h"
#include "client/connect.h"
#include "client/startup.h"
#include "config/cluster_table.h"
#include "proto/cldb.pb.h"
#include "support/cluster_test.h"
#include "vorn/posix_client.h"

namespace vorn::fs {
namespace {

using standin::CldbCall;
using standin::Fault;
using testing::ElementsAre;
using testing::HasSubstr;

const standin::Match kRegistration = CldbCall(cldb::FileServerRegisterProc);
const standin::Match kHeartbeat = CldbCall(cldb::FileServerHeartbeatProc);

// Each inner list is a node's addresses.
cldb::ClusterGroupConf Member(const std::string& name,
                              const std::vector<std::vector<std::string>>& nodes, int port = 7222) {
  cldb::ClusterGroupConf member;
  member.set_cname(name);
  for (const std::vector<std::string>& addresses : nodes) {
    // One node becomes one endpoint, whose addresses share the port.
    IPPort* endpoint = member.add_cldbnodeipports()->add_ipports();
    endpoint->set_port(port);
    for (const std::string& text : addresses) endpoint->add_ips(IpAddr::FromNumeric(text).ipv4());
  }
  return member;
}

// Gives the CLDB as a text instead of a list of nodes, the other form in which a member can come.
cldb::ClusterGroupConf MemberAt(const std::string& name, const std::string& cldb_text) {
  cldb::ClusterGroupConf member = Member(name, {});
  member.set_cldbip(cldb_text);
  return member;
}

class PosixClientTest : public test::ClusterTest {
 protected:
  explicit PosixClientTest(standin::ClusterOptions options = {.cldbs = 2}) : ClusterTest(options) {
    // Both files hold more than is wanted: only the first line is the name, and only the leading
    // hex digits, 00ff, are the id.
    Write("hostname", "box\nignored\n");
    Write("hostid", "00ff and more\n");
  }

  std::string PathOf(const std::string& name) { return cluster_.home().path() / name; }
  void Write(const std::string& name, const std::string& text, mode_t mode = 0600) {
    ASSERT_OK(WriteFileAtomically(PathOf(name), text, mode));
  }
  // A missing file reads as "none", which is how tests see that a file has been removed.
  std::string Read(const std::string& name) { return ReadWholeFile(PathOf(name)).value_or("none"); }

  standin::ClientRegistry& registry() { return cluster_.cldb().registry(); }

  // Uses the PosixClient attached to the shared client, so repeated calls work on the same
  // registration state.
  RegistrationOutcome Register() {
    return client().Attached<PosixClient>().registration().RegisterPosixClient(node_);
  }
  // Leaves the answer's news in again_ and value_, and the node's kind decides which sort of
  // heartbeat is sent.
  int Beat(uint64_t id) {
    return FuseHeartbeat(client(), id, &again_, node_.is_nfs_server, &value_);
  }
  cldb::FileServerHeartbeatRequest LastBeat() {
    return log().Last(kHeartbeat).As<cldb::FileServerHeartbeatRequest>();
  }

  PosixNode node_ = {.mount_path = "/mnt/vorn",
                     .owner = "ada",
                     .install_dir = cluster_.home().path(),
                     .addresses = {IpAddr::FromNumeric("127.0.0.9"), IpAddr::FromNumeric("::1")}};
  int again_ = 0;
  uint32_t value_ = 7;
};

TEST_F(PosixClientTest, AMountRegistersAtTheMasterUnderTheHashOfItsPath) {
  client();
  // The role moves after the client has connected, so the registration has to find the new master
  // by itself.
  cluster_.SetCldbRole(1, standin::CldbRole::kMaster);

  const RegistrationOutcome outcome = Register();
  ASSERT_OK(outcome.status);
  // The seed 255 is the host id 00ff. The mask clears the top bit, so the id is never negative as
  // a signed number.
  EXPECT_EQ(outcome.id, MurmurHash64A("/mnt/vorn", 255) & INT64_MAX);

  const auto request = log().Last(kRegistration).As<cldb::FileServerRegisterRequest>();
  EXPECT_EQ(log().Last(kRegistration).node, cluster_.cldb_node(1).id());
  EXPECT_EQ(request.fsid(), outcome.id);
  EXPECT_EQ(request.clienttype(), 3);
  EXPECT_EQ(request.posixclientinfo().owner(), "ada");
  EXPECT_TRUE(request.flag23() && request.has_creds());
  EXPECT_EQ(request.hbstats().value13(), 99u);
  EXPECT_GT(request.hbstats().bytessent(), 0u);
  // The node's two addresses are split by family, one into each list.
  ASSERT_EQ(request.serveraddresses_size(), 1);
  ASSERT_EQ(request.serveripv6addrs_size(), 1);
  EXPECT_EQ(request.serveripv6addrs(0).hostname(), "box");
}

TEST_F(PosixClientTest, BadHostFilesEndARegistrationBeforeItIsSent) {
  const struct {
    std::string name;
    std::string id;
    bool gave_up;
  } cases[] = {{"", "1", false},
               {"\n", "1", false},
               {std::string(256, 'x'), "1", false},
               {std::string(255, 'x'), "", true},
               {"box", "g1", true}};
  for (const auto& [name, id, gave_up] : cases) {
    Write("hostname", name);
    Write("hostid", id);
    // A bad name does not count as giving up, a bad host id does.
    EXPECT_THAT(Register(), testing::FieldsAre(Status(ENOENT), 0, gave_up)) << name << id;
  }
  EXPECT_EQ(log().Count(kRegistration), 0u);

  // The file still holds the bad id g1, so success shows that a given id keeps it from being
  // needed.
  node_.id = 77;  // Needs no host id.
  EXPECT_THAT(Register(), testing::FieldsAre(Status::Ok(), 77, false));

  uint64_t id = 0;
  int failed = 0;
  EXPECT_EQ(RegisterPosixClient(client(), "/m", &id, &failed, false, std::string(250, 'd').c_str()),
            EINVAL);
}

TEST_F(PosixClientTest, ASoftMountGivesUpOnACldbThatIsNotReadyOrRefuses) {
  UseSoftMount();
  // The faults are used in this order. The first registration takes the three ESRCH answers before
  // it gives up, the others one fault each: 3 + 1 + 1 = 5 requests.
  faults().Add(kRegistration, Fault().Answer(ESRCH), 3);
  faults().Add(kRegistration, Fault().Answer(EPERM));
  faults().Add(kRegistration, Fault().Reject());
  for (const int code : {ESRCH, EPERM, ENOSYS}) {
    // The id is not 0 even on failure, because it is worked out before anything is sent.
    EXPECT_THAT(Register(), testing::FieldsAre(Status(code), testing::Ne(0), true));
  }
  EXPECT_EQ(log().Count(kRegistration), 5u);
}

TEST_F(PosixClientTest, HeartbeatsCountTheAcceptedOnesAndBringNews) {
  const uint64_t id = Register().id;
  EXPECT_EQ(Beat(id), 0);
  faults().Add(kHeartbeat, Fault().Answer(EACCES));
  EXPECT_EQ(Beat(id), EACCES);
  EXPECT_EQ(Beat(id), 0);
  EXPECT_EQ(again_, 0);

  cldb::FileServerHeartbeatResponse reply;
  reply.add_commands()->set_work(cldb::FileServerCommand::CONTAINER_MOVE);
  // Stands behind another command, so the request to register again must be found beyond the first
  // entry.
  reply.add_commands()->set_work(cldb::FileServerCommand::SERVER_REGISTRATION);
  reply.set_callervalue(42);
  // The opposite of the present value, so that taking it over can be seen.
  reply.set_supportrdmatransport(!client().supports_rdma());
  faults().Add(kHeartbeat, Fault().AnswerWith(reply));
  EXPECT_EQ(Beat(id), 0);
  EXPECT_EQ(again_, 1);
  EXPECT_EQ(value_, 42u);
  EXPECT_EQ(client().supports_rdma(), reply.supportrdmatransport());

  std::vector<uint32_t> numbers;
  for (const auto& beat : log().Messages<cldb::FileServerHeartbeatRequest>(kHeartbeat)) {
    numbers.push_back(beat.requestnum());
    EXPECT_TRUE(beat.hbreqflag16());
    EXPECT_FALSE(beat.hbstats().has_highmemoryalarm());
  }
  // The number counts accepted heartbeats. The refused one was sent with 1, so the next is sent
  // with 1 again, and only after that comes 2.
  EXPECT_THAT(numbers, ElementsAre(0, 1, 1, 2));
}

TEST_F(PosixClientTest, TheGroupIsWrittenDefaultClusterFirstAndWithoutInjectedText) {
  cluster_.home().SetCluster("local", "secure=false 127.0.0.1:1");
  cluster_.home().SetCluster("one", "secure=false 127.0.0.1:2");
  cldb::ClusterGroupConf trusted = MemberAt("two", "127.0.0.5:7222");
  trusted.set_truststore("CERTIFICATE");
  // The first entry for a name with a usable address wins, so the second one for the default
  // cluster is dropped. A name with a line break or a CLDB text with extra words could add or
  // change a line in the file, and such members are left out.
  for (const cldb::ClusterGroupConf& member :
       {Member("one", {{}, {"127.0.0.4"}}), trusted,
        Member(cluster_.name(), {{"127.0.0.1", "127.0.0.2"}, {"127.0.0.3"}}),
        MemberAt(cluster_.name(), "127.0.0.6:1"), MemberAt("x\nlocal", "127.0.0.6:1"),
        MemberAt("local", "secure=false 127.0.0.6:1")}) {
    registry().AddCluster(member);
  }

  ASSERT_OK(Register().status);
  // The first character of the constant is skipped because joining a path that begins with a slash
  // would replace the home instead of extending it.
  EXPECT_EQ(Read(&kGlobalClustersFileName[1]),
            cluster_.name() +
                " secure=true 127.0.0.1:7222;127.0.0.2:7222 127.0.0.3:7222\n"
                "one secure=true 127.0.0.4:7222\n"
                "two secure=true 127.0.0.5:7222\n"
                "local secure=false 127.0.0.1:1\n");
  EXPECT_EQ(Read(&kGlobalTrustStoreName[1]), "CERTIFICATE\n");

  // Without a group the files go, and the ordinary one is followed again.
  registry().ClearClusterGroup();
  ASSERT_OK(Register().status);
  EXPECT_EQ(Read(&kGlobalClustersFileName[1]), "none");
  EXPECT_EQ(Read(&kGlobalTrustStoreName[1]), "none");
  cluster_.home().SetCluster("later", "secure=false 127.0.0.1:3");
  // The group is not asked here, so the cluster must come from the ordinary file.
  EXPECT_NE(FindCluster("later", 0, /*ask_global_namespace=*/false), nullptr);
}

TEST(CldbIpsStringTest, IsCutAtAWholeNode) {
  const cldb::ClusterGroupConf member =
      Member("big", std::vector<std::vector<std::string>>(100, {"127.0.0.1"}));
  const std::string text = GetCldbIpsString(member.cldbnodeipports());
  // A node takes 14 characters and a separator, and sizeof counts 15 because of the closing null.
  // 68 nodes make 68 * 15 - 1 = 1019 characters; a 69th would make 1034 and is left out whole.
  EXPECT_EQ(text.size(), 68 * sizeof("127.0.0.1:7222") - 1);
}

class SecureGroupTest : public PosixClientTest {
 protected:
  SecureGroupTest() : PosixClientTest({.secure = true}) {}
};

TEST_F(SecureGroupTest, AClusterKnownOnlyFromTheGroupCanBeConnected) {
  standin::Cluster other({.secure = true});
  // Introducing the other cluster also lists it in this file. Writing the old text back leaves the
  // ticket but makes the group the only source of the name.
  const std::string only_ours = Read("conf/vorn-clusters.conf");
  other.IntroduceTo(cluster_.home());  // For the ticket.
  Write("conf/vorn-clusters.conf", only_ours);
  registry().AddCluster(MemberAt(other.name(), other.cldb_node().endpoint().ToString()));

  // Connects before the fault is added, so the fault is left for the direct call below.
  client();
  faults().Add(CldbCall(cldb::ClusterGroupListProc), Fault().Answer(EPERM));
  // The refusal comes back inside the response, as a status and a message.
  const cldb::ClusterGroupListResponse refused =
      GetCGInfoAndUpdateGlobalConf(client().cid_cache().cldb(), *ClusterTable());
  EXPECT_EQ(refused.status(), EPERM);
  EXPECT_THAT(refused.errmsg(), HasSubstr("GetCGInfoAndUpdateGlobalConf: Failed to fetch CGInfo"));

  const Result<ClientHandle> connected = connectCluster(other.name(), 0, /*new_instance=*/false);
  ASSERT_OK(connected.status());
  // The root container shows that the client belongs to the other cluster and not to the default
  // one.
  EXPECT_EQ((*connected)->root_cid(), other.root_volume().root_cid);
}

// Lives outside the test because the call-backs below capture nothing.
std::vector<std::string> g_referrals;

TEST_F(PosixClientTest, AnNfsServerGetsReferralsAndReportsTheirExports) {
  clearReferralsCb = [] { g_referrals.clear(); };
  addReferralsCb = [](int count, char** names, char** ips) {
    for (int i = 0; i < count; ++i) g_referrals.push_back(StrFormat("%s=%s", names[i], ips[i]));
  };
  cldb::ExternalNfsServer referral;
  // The semicolon and the space would split a shell command, so this shows that the name reaches
  // the script as part of one argument.
  referral.set_externalservername("nas; true");
  referral.set_ips("127.0.0.7,127.0.0.8");
  registry().AddReferral(referral);
  registry().AddCluster(MemberAt("one", "127.0.0.5:7222"));

  cldb::GetNfsExportsResponse report;
  *report.add_servers() = referral;
  Write("report", report.SerializeAsString());
  std::filesystem::create_directory(PathOf("server"));
  // Copies the report to the path in its first argument, and only then notes the other two. Once
  // the test sees the arguments file filled, the report is in place.
  Write("server/getexportsinfo",
        "#!/bin/sh\ncd \"$VORN_HOME\" && cp report \"$1\" && echo \"$2|$3\" >arguments\n", 0700);

  node_.is_nfs_server = true;
  // The process id makes the id, and with it the name of the file in /tmp, differ between test
  // processes running at once.
  const uint64_t id = 0xf00d00000000 + getpid();
  Write("hostid", StrFormat("%llx", id));
  // An NFS server uses the host id itself, not a hash of the mount path.
  EXPECT_EQ(Register().id, id);
  EXPECT_THAT(g_referrals, ElementsAre("nas; true=127.0.0.7,127.0.0.8"));
  ASSERT_TRUE(test::Eventually([&] { return Read("arguments") == "30|nas; true,127.0.0.7\n"; }));

  ASSERT_EQ(Beat(id), 0);
  EXPECT_EQ(LastBeat().extnfsserversinfo().SerializeAsString(), report.SerializeAsString());
  EXPECT_FALSE(LastBeat().has_hbreqflag16());
  // The report went out with the heartbeat before; without a new one there is nothing to send.
  ASSERT_EQ(Beat(id), 0);
  EXPECT_FALSE(LastBeat().has_extnfsserversinfo());

  // A link that somebody has planted is not followed.
  const std::string planted = StrFormat("/tmp/extnfs%llx", id);
  // The link leads to a valid report, so an empty list with status -1 shows that it was not read
  // through the link.
  std::filesystem::create_symlink(PathOf("report"), planted);
  EXPECT_EQ(Beat(id), 0);
  std::filesystem::remove(planted);
  EXPECT_EQ(LastBeat().extnfsserversinfo().status(), -1);
  EXPECT_EQ(LastBeat().extnfsserversinfo().servers_size(), 0);
}

TEST(MemoryWatchTest, TheAlarmStaysOnUntilTheSizeIsBelowTheLowThreshold) {
  MemoryWatch watch;
  // In KiB: the low threshold, the high one, and the size above which the process ends.
  watch.set_thresholds({1024'000, 1126'400, 1331'200, true});
  // The alarm needs more than the high threshold, so 1126400 does not raise it and 1126401 does,
  // reported as 1126401 / 1024 = 1100 MB. At exactly the low threshold it stays on with 1000, and
  // one KiB less ends it.
  const std::pair<uint64_t, uint64_t> size_and_reported_mb[] = {
      {1126'400, 0}, {1126'401, 1100}, {1024'000, 1000}, {1023'999, 0}};
  for (const auto& [size, reported_mb] : size_and_reported_mb) {
    watch.CheckResidentSize(size);
    cldb::FileServerHeartbeatStats stats;
    watch.PopulateMemoryStats(&stats);
    EXPECT_EQ(stats.highmemoryalarm(), reported_mb != 0) << size;
    EXPECT_EQ(stats.vmrssmb(), reported_mb);
  }
  EXPECT_EXIT(watch.CheckResidentSize(1331'201), testing::ExitedWithCode(0), "");
}

TEST(MemoryWatchTest, ChecksAtEverySixtiethHeartbeat) {
  MemoryWatch watch;
  // A running process is larger than 2 KiB, so a check is sure to raise the alarm, and the last
  // threshold is too high to end the process.
  watch.set_thresholds({1, 2, UINT64_MAX, true});
  std::vector<int> alarms;
  for (int beat = 1; beat <= 130; ++beat) {
    cldb::FileServerHeartbeatStats stats;
    watch.OnHeartbeat(&stats);
    if (stats.highmemoryalarm()) alarms.push_back(beat);
    // Clears the alarm again, so an alarm noted at a heartbeat comes from a check at that very
    // one: 1, 1 + 60 and 61 + 60.
    watch.CheckResidentSize(0);
  }
  EXPECT_THAT(alarms, ElementsAre(1, 61, 121));
}

}  // namespace
}  // namespace vorn::fs
