#include "client/connect.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/status_codes.h"
#include "client/client_registry.h"
#include "client/client_test.h"
#include "client/process_settings.h"
#include "client/startup.h"
#include "client/user_resolution.h"
#include "client/working_directory.h"
#include "proto/cldb.pb.h"
#include "proto/fileserver.pb.h"
#include "rpc/keys/security_helper.h"
#include "rpc/rpc_thr.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/stream_capture.h"

namespace vorn::fs {
namespace {

using standin::CldbCall;
using standin::Fault;
using testing::ElementsAre;

// Counts this process's threads by the names the kernel holds for them. Linux keeps at most 15
// characters of such a name, so a longer argument would find nothing.
size_t ThreadsNamed(std::string_view name) {
  size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread may end between the listing and the read; getline then fails and the thread adds 0.
    count += std::getline(comm, line) && line == name;
  }
  return count;
}

// Without new_instance the caller joins the shared client; with it the caller gets a client apart,
// and the shared one stays the default.
Result<ClientHandle> ConnectToDefault(bool new_instance = false) {
  return connectCluster("DEFAULT", 0, new_instance);
}

class ConnectTest : public test::ClientTest {
 protected:
  // Tells when the client is destroyed, without keeping it.
  struct Witness : ClientAttachment {
    explicit Witness(VorClient&) {}
    ~Witness() override { destroyed = true; }
    // Static because it is read after the object that sets it is gone.
    static inline std::atomic<bool> destroyed = false;
  };
};

TEST_F(ConnectTest, ManyThreadsShareOneClientMadeWithOneRequest) {
  std::vector<ClientHandle> handles(16);
  {
    // The jthreads join at the end of this block, so the handles are complete before they are
    // compared.
    std::vector<std::jthread> threads;
    for (ClientHandle& handle : handles) {
      // A thread writes only its own element, so no lock is needed. A failed connect leaves an
      // empty handle, which the comparison below catches.
      threads.emplace_back([&handle] { handle = ConnectToDefault().value_or({}); });
    }
  }
  for (const ClientHandle& handle : handles) ASSERT_EQ(handle.get(), &client());
  // 16 handles from the threads and the fixture's own make 17.
  EXPECT_EQ(client().usage().handles(), 17);

  ASSERT_THAT(log().Procedures(), ElementsAre(5));
  const standin::Request lookup = log().Last();
  EXPECT_EQ(lookup.As<cldb::ContainerRootLookupRequest>().rootpath(), "vorn.cluster.root");
  EXPECT_EQ(lookup.creds->uid, getuid());
  EXPECT_EQ(lookup.creds->gids.at(0), getegid());

  // A separate client costs a second root lookup. Joining the default afterwards costs none, so
  // the log ends at two.
  ASSERT_OK_AND_ASSIGN(const ClientHandle own, ConnectToDefault(/*new_instance=*/true));
  EXPECT_NE(own.get(), &client());
  EXPECT_EQ(ConnectToDefault()->get(), &client());
  EXPECT_THAT(log().Procedures(), ElementsAre(5, 5));
}

TEST_F(ConnectTest, AUserWhomTheMachineDoesNotKnowConnects) {
  // Only root can become such a user; anyone else connects as themselves.
  constexpr uid_t kStranger = 54321;
  namespace files = std::filesystem;
  // After the switch below the process is no longer root and must still get at the files in this
  // directory.
  files::permissions(cluster_.home().path(), files::perms::all);
  if (getuid() == 0) {
    // The saved uid stays 0, which is what lets the test switch back at its end.
    ASSERT_EQ(setresuid(kStranger, kStranger, 0), 0);
  }

  ASSERT_OK(ConnectToDefault());
  EXPECT_EQ(log().Last().creds->uid, getuid());
  EXPECT_EQ(log().Count(), 1u);
  EXPECT_EQ(WorkingDirectory(), "/user/" + LocalUserName(getuid()));
  if (getuid() == kStranger) {
    ASSERT_EQ(setresuid(0, 0, 0), 0);
  }
}

TEST(ServerConnectTest, AServerProcessFetchesTheServerKeyAndFailsWithoutIt) {
  standin::Cluster cluster({.secure = true});
  cluster.home().Export();
  cluster.Login({.key_type = CldbKey});
  cluster.home().SetServerTicket(cluster.name(), cluster.authority()->Issue({.key_type = CldbKey}));
  g_isNfs4Client = true;

  // The fault is used up by the first connect, which must leave no server key behind. The second
  // connect then fetches the key, so the failure is not remembered.
  cluster.faults().Add(standin::CldbCall(cldb::GetServerKeyProc), standin::Fault().Answer(EPERM));
  EXPECT_FALSE(ConnectToDefault().ok());
  EXPECT_EQ(SecurityHelper::CheckKeyPresence(ServerKey), ENOENT);
  EXPECT_OK(ConnectToDefault());
  EXPECT_OK(SecurityHelper::CheckKeyPresence(ServerKey));
}

TEST(SecureConnectTest, TicketsSealedWithTheProcesssOwnKeyFileKeyAreRead) {
  // Declared before the cluster, so that the key is in place while the cluster is set up and is
  // dropped only after the cluster is gone.
  const test::ScopedEnv key("VORN_KEY_FILE_KEY", "00112233445566778899aabbccddeeff");
  standin::Cluster cluster({.secure = true});
  cluster.home().Export();
  EXPECT_OK(ConnectToDefault());
  EXPECT_GT(cluster.log().Count(CldbCall()), 0u);
}

TEST_F(ConnectTest, AFailedStartUpIsTriedAgain) {
  std::filesystem::remove(cluster_.home().core_site());
  EXPECT_EQ(ConnectToDefault().status(), ENOENT);
  EXPECT_EQ(getDefaultClusterName(), cluster_.name());

  // These values are set after the failed attempt and still take effect: only a start-up that
  // succeeds settles the process's settings.
  SetProperty("fs.vorn.working.dir", "vornfs://ignored/w/$USERNAME");
  SetProperty("fs.vorn.binding.inactive.threshold", "1000");
  setenv("VORN_CLIENT_NUM_RPC_THREADS", "3", 1);
  setenv("VORN_CLIENT_ADDITIONAL_SHMEM", "1", 1);
  ASSERT_OK(ConnectToDefault());
  // The scheme and host of the configured URI are dropped and $USERNAME is filled in.
  EXPECT_EQ(WorkingDirectory(), "/w/" + LocalUserName(getuid()));
  EXPECT_EQ(RpcThr::numRpcThrServers(), 3);
  EXPECT_EQ(RpcBinding::timeoutSeconds_, 99u);
  // The property asked for 1000, so it is not taken over as given.
  EXPECT_EQ(RpcBinding::inactiveThreshold100Millis_, 7500u);
  EXPECT_EQ(Settings().shmem_pages, 2560u + 2048u);

  // The process is already started, so the 30 seconds of a later start-up change nothing.
  VorClientInitParams later;
  later.rpcTimeoutSec = 30;
  ASSERT_OK(JavaInit(&later, 1));
  EXPECT_EQ(RpcBinding::timeoutSeconds_, 99u);
}

// The tablet cache's limit in the start-up parameters counts eight entries a KiB, and one of 64 KiB
// or less leaves the default in place.
struct TabletLimitCase {
  int kib;
  int64_t entries;
};

class TabletLimitTest : public ConnectTest, public testing::WithParamInterface<TabletLimitCase> {};

TEST_P(TabletLimitTest, TakesEightEntriesAKiBAboveTheSmallestLimit) {
  VorClientInitParams params;
  params.tabletLruLimitKB = GetParam().kib;
  ASSERT_OK(JavaInit(&params, 1));
  EXPECT_EQ(Settings().tables.tablet_lru_limit, GetParam().entries);
}

// 64 and 65 are the two sides of the limit. 65 KiB gives 65 * 8 = 520 entries, fewer than the
// default of 4099, so a slightly larger parameter can mean a smaller cache.
INSTANTIATE_TEST_SUITE_P(Limits, TabletLimitTest,
                         testing::Values(TabletLimitCase{0, 4099}, TabletLimitCase{1, 4099},
                                         TabletLimitCase{64, 4099}, TabletLimitCase{65, 520}));

TEST_F(ConnectTest, ACappedSettingIsReportedOnce) {
  SetProperty("fs.vorn.pool.batch.size", "5000");
  // Starts before the first connect, because that is when the message is written.
  const test::StreamCapture errors(stderr);
  EXPECT_OK(ConnectToDefault());
  // A new instance forces a second client to be built, where joining the first would prove nothing
  // about a repeated message.
  EXPECT_OK(ConnectToDefault(/*new_instance=*/true));
  EXPECT_EQ(errors.Text(), "Capping the thread pool batch size to 1024\n");
  EXPECT_EQ(Settings().params.maxThreadPoolBatchSize, 1024);
}

TEST_F(ConnectTest, AHostMayTurnHardMountOff) {
  // Has to be set before client() is called, since that call makes the client.
  disableHardMount = true;
  EXPECT_FALSE(client().hard_mount());
}

TEST_F(ConnectTest, ClustersAreFoundByNameByPathAndByCldb) {
  VorClient* const first = &client();
  standin::Cluster later;
  // Makes the second cluster's name known in the first one's home; without it the name could not
  // be resolved.
  later.IntroduceTo(cluster_.home());

  ASSERT_OK_AND_ASSIGN(const ClientHandle second, connectPath("/vorn/" + later.name() + "/x"));
  EXPECT_EQ(second->cluster_name(), later.name());
  EXPECT_EQ(connectPath("vornfs:///vorn/" + later.name() + "/a b")->get(), second.get());
  // A path that does not start with /vorn/ belongs to the default cluster.
  EXPECT_EQ(connectPath("/elsewhere")->get(), first);
  // The address of a CLDB leads to the client already made under the cluster's name, not to a
  // second one.
  EXPECT_EQ(connectCluster("127.0.0.1", later.cldb_node().port(), false)->get(), second.get());
  EXPECT_EQ(connectPath(StrFormat("vornfs://127.0.0.1:%d/x", later.cldb_node().port()))->get(),
            second.get());

  EXPECT_EQ(connectPath("relative").status(), EINVAL);
  EXPECT_EQ(connectPath("other://127.0.0.1/x").status(), EINVAL);
  // An unknown cluster name is an error and does not fall back to the default cluster.
  EXPECT_EQ(connectPath("/vorn/unknown/x").status(), ENOENT);
  std::filesystem::remove(cluster_.home().db_client_file());
  EXPECT_EQ(connectZedaZOCluster("default").status(), ENOENT);  // It has no settings file.
  EXPECT_EQ(connectZedaZOClusterDefault(std::nullopt)->get(), first);
}

TEST_F(ConnectTest, ANameThatNoGroupListsIsUnknownAfterOneAnswer) {
  // Connects first, so that the requests and sleeps of this start-up do not mix with those under
  // test.
  client();
  // Armed for two answers although one is expected: a repeated question would be refused as well
  // and show up in the count.
  faults().Add(CldbCall(cldb::ClusterGroupListProc), Fault().Answer(ENOENT), 2);
  clock_.ClearSleeps();
  EXPECT_EQ(connectCluster("no-group-lists-this", 0, false).status(), ENOENT);
  EXPECT_EQ(log().Count(CldbCall(cldb::ClusterGroupListProc)), 1u);
  EXPECT_THAT(clock_.SleepsMs(), testing::IsEmpty());
}

TEST_F(ConnectTest, AResidentHostSizesTheProcessAndMarksItsRequests) {
  ASSERT_OK(
      GetVorClient(cluster_.name(), {.rpc_threads = 2, .writer_threads = 5, .creds_mark = true}));
  EXPECT_EQ(RpcThr::numRpcThrServers(), 2);
  EXPECT_EQ(Settings().writer_threads, 5);

  // Neither this connect nor the Getattr names the mark, yet the request carries it, so it holds
  // for the process.
  ASSERT_OK(connectPath("/x"));
  ASSERT_OK(Getattr());
  EXPECT_TRUE(log().Last(getattr_).As<GetattrRequest>().creds().credsmark());
}

TEST_F(ConnectTest, TheCleanerDestroysAClientAnHourAfterItsDisconnect) {
  SetProperty("fs.vorn.stale.client.cleanup.interval", "60");
  const VorClient* old = nullptr;
  {
    ASSERT_OK_AND_ASSIGN(const ClientHandle handle, ConnectToDefault());
    // Twice the hour that the cleaner allows; if it counted, the client would go too early and the
    // check against the disconnect time would fail.
    clock_.Advance(std::chrono::hours(2));  // Time with a handle does not count.
    handle->Attached<Witness>();
    // From here on client() gets a new client, while this one lingers until the cleaner takes it.
    handle->usage().MarkForDisconnect();
    // A plain pointer, used for comparison only; a handle would keep the client from being cleaned
    // up.
    old = handle.get();
  }
  const MonoTime disconnected = Clock::Now();
  EXPECT_NE(&client(), old);
  // A thread names itself once it runs, and a destroyed client's monitor is joined after its
  // attachments are gone: both are seen a moment later.
  EXPECT_TRUE(test::Eventually([] { return ThreadsNamed("vorn-monitor") == 2; }));

  // Moves the clock in steps of a minute so that the cleaner gets its turns on the way.
  ASSERT_TRUE(clock_.AdvanceUntil(Seconds(60), [] { return Witness::destroyed.load(); }));
  EXPECT_GT(Clock::Now() - disconnected, std::chrono::minutes(60));
  EXPECT_TRUE(test::Eventually([] { return ThreadsNamed("vorn-monitor") == 1; }));
  EXPECT_OK(Getattr());
}

TEST_F(ConnectTest, DestroyingAClientEndsItsRetries) {
  // Keeps asking in the background, as the upper layers' threads do.
  struct Asker : ClientAttachment {
    explicit Asker(VorClient&) {}
    // Shutdown waits for the request to end. If the purge did not break off the retries, this join
    // would hang.
    void Shutdown() override { thread.join(); }
    std::thread thread;
  };
  ASSERT_OK_AND_ASSIGN(ClientHandle handle, ConnectToDefault(/*new_instance=*/true));
  // The server asks for a retry every time, so the request cannot end by itself.
  faults().Add(getattr_, Fault().Answer(kErrServerRetry), standin::kAlways);
  clock_.HoldSleeps();

  Status result;
  handle->Attached<Witness>();
  // The thread gets a plain pointer, so it does not count as a holder, and the capture reads it
  // before the handle is moved away.
  handle->Attached<Asker>().thread =
      std::thread([&, own = handle.get()] { result = Getattr(*own); });
  // The request must be waiting between two tries before the purge, or the test would not show
  // that a waiting retry is ended.
  ASSERT_TRUE(clock_.WaitForSleeps(1));

  ClientRegistry::Instance().RemoveAndPurgeClient(std::move(handle));
  EXPECT_TRUE(Witness::destroyed);
  // Can be read without a lock because Shutdown has joined the thread that wrote it.
  EXPECT_EQ(result, ECANCELED);
  EXPECT_FALSE(GetClientforDebug());
}

TEST_F(ConnectTest, TheLastHandleMayGoOnTheClientsOwnThread) {
  struct Keeper : ClientAttachment {
    explicit Keeper(VorClient&) {}
    void MonitorPass() override {
      // Drops the last handle on the client's own monitor thread, which therefore cannot wait for
      // itself to finish.
      if (purged) handle = {};
    }
    ClientHandle handle;
    // Set by the test's thread and read by the monitor. The handle is stored before this turns
    // true, so the monitor does not touch it half written.
    std::atomic<bool> purged = false;
  };
  ASSERT_OK_AND_ASSIGN(ClientHandle handle, ConnectToDefault());
  handle->Attached<Witness>();
  Keeper& keeper = handle->Attached<Keeper>();
  // The client now holds a handle to itself and outlives the purge, which also keeps the keeper
  // reference valid below.
  keeper.handle = handle;

  ClientRegistry::Instance().RemoveAndPurgeClient(std::move(handle));
  EXPECT_FALSE(Witness::destroyed);
  keeper.purged = true;
  EXPECT_TRUE(clock_.AdvanceUntil(Seconds(30), [] { return Witness::destroyed.load(); }));
}

TEST_F(ConnectTest, AnAttachmentThatIsFirstUsedDuringShutdownIsShutDownToo) {
  // A local class cannot use the function's automatic variables or have static data members, hence
  // a static counter out here.
  static int shutdowns = 0;
  struct Late : ClientAttachment {
    explicit Late(VorClient&) {}
    void Shutdown() override { ++shutdowns; }
  };
  struct Early : ClientAttachment {
    explicit Early(VorClient& client) : client(client) {}
    // Adds an attachment while the shutdown is already going through them; the newcomer must get
    // its turn too, and just once.
    void Shutdown() override { client.Attached<Late>(); }
    VorClient& client;
  };
  ASSERT_OK_AND_ASSIGN(ClientHandle handle, ConnectToDefault());
  handle->Attached<Early>();
  ClientRegistry::Instance().RemoveAndPurgeClient(std::move(handle));
  EXPECT_EQ(shutdowns, 1);
}

TEST_F(ConnectTest, AClientOfOneServerAsksNoCldb) {
  cldb::ContainerInfo record;
  // The server's record comes straight from the catalog, so getting it leaves no request in the
  // log.
  ASSERT_TRUE(cluster_.catalog().Describe(Root().cid, &record));
  // GetClient is used directly here, without one of the connect calls, so the process is started
  // explicitly.
  ASSERT_OK(init());
  ASSERT_OK_AND_ASSIGN(const auto fixed,
                       VorClient::GetClient({.cluster_name = cluster_.name(),
                                             .root_cid = Root().cid,
                                             .server = std::make_shared<Server>(record.mserver()),
                                             .fixed_server = true}));
  EXPECT_OK(Getattr(*fixed));
  EXPECT_THAT(log().Procedures(), ElementsAre(GetattrProc));
  // A fixed server has to be given along with the flag.
  EXPECT_EQ(VorClient::GetClient({.fixed_server = true}).status(), EINVAL);
}

TEST(WorkingDirectory, TakesPathsAndUris) {
  ASSERT_OK(setWorkingDirectory("vornfs:/a"));
  // A relative path is added to the directory set before: /a and b make /a/b.
  ASSERT_OK(setWorkingDirectory("b"));
  EXPECT_EQ(setWorkingDirectory("vornfs://host"), EINVAL);
  EXPECT_EQ(setWorkingDirectory("other://host/x"), EINVAL);
  EXPECT_EQ(setWorkingDirectory(""), EINVAL);
  // Added to /a/b this would make 4 + 1 + 1019 = 1024 characters.
  EXPECT_EQ(setWorkingDirectory(std::string(1019, 'x')), ENAMETOOLONG);
  // The refused calls have left the directory as it was.
  EXPECT_EQ(WorkingDirectory(), "/a/b");
}

}  // namespace
}  // namespace vorn::fs
