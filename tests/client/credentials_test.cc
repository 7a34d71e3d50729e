#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "base/files.h"
#include "base/status_codes.h"
#include "client/client_test.h"
#include "client/connect.h"
#include "client/id_names.h"
#include "client/user_info.h"
#include "client/user_resolution.h"
#include "dispatch/engine.h"
#include "proto/cldb.pb.h"
#include "proto/fileserver.pb.h"
#include "support/log_capture.h"

namespace vorn::fs {
namespace {

using standin::AuthCall;
using standin::CldbCall;
using standin::FileCall;
using testing::ElementsAre;

// Three separate cases: the ticket's user, a user in the CLDB's catalog, and one that neither
// knows.
constexpr uint32_t kTicketUid = 7000;
constexpr uint32_t kAnn = 7001;
constexpr uint32_t kUnknownUid = 7999;

// As the doors' objects do, it only holds what it is given.
struct PlainUserInfo final : ApiCommonUserInfo {
  bool isImpersonatedUser() override { return true; }
  std::optional<std::string> getUserName() override { return name; }
  std::optional<std::string> getFullUserName() override { return full_name; }
  uint32_t getUserID() override { return uid; }
  std::vector<uint32_t> getGroupIDList() override { return gids; }
  std::string getEncryptedImpMsg() override { return message; }
  void setUserID(uint32_t id) override { uid = id; }

  Status setGroupIDList(std::span<const uint32_t> ids) override {
    gids.assign(ids.begin(), ids.end());
    return Status::Ok();
  }

  Status setEncryptedImpersonationMsg(std::string_view bytes) override {
    message = bytes;
    return Status::Ok();
  }

  std::optional<std::string> name;
  std::optional<std::string> full_name;
  uint32_t uid = 0;
  std::vector<uint32_t> gids;
  std::string message;
};

class CredentialsTest : public test::ClientTest {
 protected:
  explicit CredentialsTest(standin::ClusterOptions options = {}) : ClientTest(std::move(options)) {
    cluster_.catalog().users.Put({.id = kAnn, .name = "vorn-ann", .gids = {70, 71}});
    cluster_.catalog().groups.Put({.id = 7070, .name = "vorn-staff"});
  }

  // Reads what the server received rather than what the client believes it sent. The thread's
  // former identity returns when the scope ends.
  CredentialsMsg SentAs(const Identity& identity) {
    const ScopedIdentity scope(identity);
    EXPECT_OK(Getattr());
    return log().Last(getattr_).As<GetattrRequest>().creds();
  }

  // Returns the status instead of expecting success, for users that may be refused. It gives no
  // groups, which leaves them to be found by the client.
  Status GetattrAs(uint32_t uid) {
    const ScopedIdentity scope(Identity({.uid = uid}));
    return Getattr();
  }

  const standin::Match resolve_ = CldbCall(194);
};

class SecureCredentialsTest : public CredentialsTest {
 protected:
  // The login needs the cluster, so it can only follow the base's constructor.
  SecureCredentialsTest() : CredentialsTest({.secure = true}) { Login({}); }

  void Login(standin::TicketOptions ticket, std::vector<uint32_t> gids = {700}) {
    // Overwrites the user, so callers choose only the ticket's rights, lifetime and groups.
    ticket.user = {kTicketUid, std::move(gids), "vorn-service"};
    cluster_.Login(ticket);
  }
};

TEST_F(CredentialsTest, EachThreadSendsItsOwnUserWithTheEffectiveGroupFirst) {
  // Connects before the log is cleared, which leaves just the 2 * 50 requests of the threads to be
  // counted.
  ASSERT_OK(Getattr());
  log().Clear();
  {
    std::vector<std::jthread> threads;
    for (const uint32_t uid : {1001, 1002}) {
      threads.emplace_back([&, uid] {
        client().credentials().SetThreadLocalUserInfo(
            {.uid = uid, .egid = uid + 5, .gids = {9, 1006}});
        for (int i = 0; i < 50; ++i) EXPECT_OK(Getattr());
      });
    }
  }
  ASSERT_EQ(log().Count(getattr_), 100u);
  for (const standin::Request& request : log().Requests(getattr_)) {
    // User 1001 has effective group 1006, which is also in the list and is moved to the front, not
    // sent twice. User 1002 has 1007, which is not in the list and is put before it.
    const std::vector<uint32_t> expected =
        request.creds->uid == 1001 ? std::vector{1006u, 9u} : std::vector{1007u, 1006u, 9u};
    ASSERT_EQ(request.creds->gids, expected);
  }

  // No effective group is given; for the process's own uid its real one is filled in.
  const CredentialsMsg own = SentAs(Identity({.uid = getuid(), .gids = {9}, .carried_id = 4}));
  EXPECT_EQ(own.gids(0), getegid());
  EXPECT_EQ(own.carriedid(), 4u);
}

TEST_F(CredentialsTest, ADoorActingForAnotherUserPutsBackExactlyWhatItFound) {
  // A thread of its own keeps the identities set here away from the main thread.
  const std::jthread caller([&] {
    client().credentials().SetThreadLocalUserInfo(
        {.uid = 1001, .egid = 1005, .gids = {9}, .carried_id = 4, .user_name = "vorn-bob"});
    const Identity saved = Credentials::SaveThreadLocalUserInfo();

    // The same uid with other groups is still another identity, and it brings no name along.
    client().credentials().SetThreadLocalUserInfo({.uid = 1001, .gids = {12}});
    EXPECT_EQ(Identity::CurrentUser()->user_name, "");
    EXPECT_EQ(Identity::CurrentUser()->carried_id, 0u);
    EXPECT_THAT(SentAs(Identity::Current()).gids(), ElementsAre(12));

    Credentials::RestoreThreadLocalUserInfo(saved);
    EXPECT_EQ(Identity::CurrentUser()->user_name, "vorn-bob");
    const CredentialsMsg sent = SentAs(Identity::Current());
    EXPECT_THAT(sent.gids(), ElementsAre(1005, 9));
    EXPECT_EQ(sent.carriedid(), 4u);

    // Restoring an empty identity takes the user off the thread altogether.
    Credentials::RestoreThreadLocalUserInfo(Identity());
    EXPECT_EQ(Identity::CurrentUser(), nullptr);
  });
}

TEST_F(CredentialsTest, WithoutSecurityANamedUserRunsAsTheProcess) {
  PlainUserInfo info;
  info.uid = kAnn;
  ASSERT_OK(apiCommonSetThreadUser(client(), &info));
  // The object named another user, but without security the request goes out as the process.
  EXPECT_EQ(SentAs(Identity::Current()).uid(), getuid());

  EXPECT_TRUE(client().credentials().UserValidForOperation(getuid(), std::nullopt));
  EXPECT_FALSE(client().credentials().UserValidForOperation(kAnn, "vorn-ann"));
  // A uid without groups would have to be resolved; here it is refused without asking the CLDB.
  EXPECT_EQ(GetattrAs(kUnknownUid), EINVAL);
  EXPECT_EQ(log().Count(resolve_), 0u);
}

TEST_F(CredentialsTest, NamesThatOnlyTheCldbKnowsResolveAndAreKeptThirtySeconds) {
  EXPECT_THAT(GetUid("vorn-ann"), test::IsOkAndHolds(kAnn));
  EXPECT_THAT(getUserIdInternal("vorn-ann")->gids, ElementsAre(70, 71));
  EXPECT_EQ(GetUid("vorn-nobody").status(), EINVAL);
  EXPECT_EQ(GetGid("vorn-nobody").status(), EINVAL);
  EXPECT_EQ(apiCommonGetGroupName(7070), "vorn-staff");

  EXPECT_EQ(GetVornGid(), 0u);
  // The key stands twice, with and without spaces around the sign, and the second value is the one
  // that holds.
  ASSERT_OK(WriteFileAtomically(cluster_.home().path() / "conf/daemon.conf",
                                "vorn.daemon.group = no\nvorn.daemon.group=vorn-staff\n"));
  EXPECT_EQ(GetVornGid(), 7070u);

  log().Clear();
  EXPECT_EQ(apiCommonGetUserName(kAnn), "vorn-ann");
  // At 29 seconds the kept name still serves, at 29 + 1 = 30 it is asked for again, which makes
  // the second request.
  clock_.Advance(Seconds(29));
  // A name that was really found is not replaced by one that is set from outside.
  apiCommonSetIdName(kAnn, "another");
  EXPECT_EQ(apiCommonGetUserName(kAnn), "vorn-ann");
  EXPECT_EQ(log().Count(), 1u);
  clock_.Advance(Seconds(1));
  EXPECT_EQ(apiCommonGetUserName(kAnn), "vorn-ann");
  EXPECT_EQ(log().Count(), 2u);

  // A uid without a name is shown as its digits. Unlike a real name, these digits give way to the
  // name set below.
  EXPECT_EQ(apiCommonGetUserName(kUnknownUid), "7999");
  const test::LogCapture trace(Module::ApiCommon, TraceLevel::kDebug);
  apiCommonSetIdName(kUnknownUid, "svc");
  EXPECT_EQ(apiCommonGetUserName(kUnknownUid), "svc");
  EXPECT_TRUE(trace.Contains("IdRemove: Removed uid name: 7999, 7999")) << trace.Text();
}

TEST_F(CredentialsTest, ATokenFileFailsAConnectToAClusterWithoutSecurity) {
  // The clusters file is no token, but it exists, and pointing at it is enough for the connect to
  // be refused.
  setenv("VORN_JWT_TOKEN_LOCATION", cluster_.home().clusters_file().c_str(), 1);
  EXPECT_EQ(connectCluster("default", 0, false).status(), EPERM);
}

TEST_F(SecureCredentialsTest, RequestsCarryTheTicketsUserWhoeverAsks) {
  EXPECT_EQ(SentAs(Identity({.uid = kAnn, .gids = {1}})).uid(), kTicketUid);
  const CredentialsMsg carrying = SentAs(Identity({.uid = kAnn, .gids = {1}, .carried_id = 4}));
  EXPECT_EQ(carrying.uid(), kTicketUid);
  EXPECT_EQ(carrying.carriedid(), 4u) << "the carried id is not the thread user's to drop";

  const std::vector<standin::Request> requests = log().Requests();
  // The order counts: authentication comes first, then the root lookup, already encrypted and
  // under the ticket's uid.
  EXPECT_TRUE(AuthCall(1).Fits(requests.at(0)));
  EXPECT_TRUE(CldbCall(5).Fits(requests.at(1)));
  EXPECT_TRUE(requests[1].body_encrypted);
  EXPECT_EQ(requests[1].creds->uid, kTicketUid);
}

TEST_F(SecureCredentialsTest, WithoutATicketNothingIsSent) {
  std::filesystem::remove(cluster_.home().ticket_file());
  EXPECT_EQ(connectCluster("default", 0, false).status(), kErrNoTicket);
  // The missing ticket is noticed before anything goes out, and a later login in the same process
  // is enough to recover.
  EXPECT_EQ(log().Count(), 0u);

  Login({});
  EXPECT_OK(Getattr());
}

TEST_F(SecureCredentialsTest, TheMonitorFollowsANewTicketWhileOthersSend) {
  ASSERT_OK(Getattr());
  // Keeps requests running while the ticket changes; each of them must succeed, whichever ticket
  // it meets.
  std::jthread sender([&](std::stop_token stop) {
    while (!stop.stop_requested()) ASSERT_OK(Getattr());
  });

  Login({}, {800, 801});
  clock_.Advance(Seconds(30));
  // Both connections have to take up the new ticket, the one to the CLDB and the one to the file
  // server that answered last.
  ASSERT_TRUE(log().Await(AuthCall(2).On(cluster_.cldb_node().id())));
  ASSERT_TRUE(log().Await(AuthCall(2).On(log().Last(getattr_).node)));
  // Assigning an empty jthread stops and joins the sender, so the last Getattr in the log is the
  // one sent below.
  sender = {};
  EXPECT_THAT(SentAs(Identity()).gids(), ElementsAre(800, 801));
}

TEST_F(SecureCredentialsTest, AnExpiredTicketEndsARequestAndMarksNoServerDown) {
  Login({.lifetime = Seconds(10)});
  // Fetched while the ticket is still good, so the container's servers are known before it
  // expires.
  ASSERT_OK(client().cid_cache().GetBinding(Root().cid));
  // One second past the ticket's 10.
  clock_.Advance(Seconds(11));

  EXPECT_EQ(Getattr(), kErrTicketExpired);
  EXPECT_EQ(RunOperation({}, [&] { return Getattr(); }), kErrTicketExpired);
  EXPECT_EQ(client().cid_cache().containers().ValidNumFileServers(Root().cid), 3);
}

// A refused ticket is the user's problem, not the server's: the server stays in use.
TEST_F(CredentialsTest, ATicketThatEveryServerRefusesEndsARequestAfterOneSend) {
  constexpr uint32_t kRefused = 1001;
  // More refusals than any road would try, so that a road that tries on still ends.
  constexpr size_t kRefusals = 20;
  // Matches by uid, so the same procedure still works for another user.
  const standin::Match refused_getattr =
      FileCall(GetattrProc).Where<GetattrRequest>([](const GetattrRequest& request) {
        return request.creds().uid() == kRefused;
      });
  ASSERT_OK(Getattr());
  const Identity refused({.uid = kRefused, .gids = {9}});
  const struct {
    const char* road;
    std::function<Status()> call;
  } cases[] = {
      {"hard mount", [&] { return Getattr(); }},
      {"soft mount", [&] { return Getattr({.no_hard_mount = true}); }},
      {"update", [&] { return Getattr({.is_update = true}); }},
      {"soft update", [&] { return Getattr({.is_update = true, .no_hard_mount = true}); }},
      {"call-back form", [&] { return RunOperation({}, [&] { return Getattr(); }); }},
      {"event", [&] { return Getattr({.road = RequestRoad::kEvent}); }},
  };
  for (const auto& [road, call] : cases) {
    SCOPED_TRACE(road);
    log().Clear();
    clock_.ClearSleeps();
    // Armed afresh for each road, since one road uses up only one of the refusals.
    faults().Add(refused_getattr, standin::Fault().Reject(standin::kRejectTicket), kRefusals);
    {
      const ScopedIdentity scope(refused);
      EXPECT_EQ(call(), kErrInvalidTicket);
    }
    // Removes the refusals left over, 19 when the road gave up after one send.
    faults().Clear();
    EXPECT_EQ(log().Count(getattr_), 1u);
    EXPECT_EQ(log().Count(CldbCall(cldb::ContainerOnFileServerFailProc)), 0u);
    EXPECT_THAT(clock_.SleepsMs(), testing::IsEmpty());
    EXPECT_EQ(client().cid_cache().containers().ValidNumFileServers(Root().cid), 3);
    // Another user, 1002, gets through right afterwards, so the refusal has not spoiled the server
    // for others.
    const ScopedIdentity other(Identity({.uid = kRefused + 1, .gids = {9}}));
    EXPECT_OK(Getattr());
  }
}

TEST_F(SecureCredentialsTest, OtherUsersAreResolvedAtTheCldbOncePerTimeout) {
  Login({.can_impersonate = true, .impersonated_uids = {kAnn}});
  const CredentialsMsg ann = SentAs(Identity({.uid = kAnn}));
  // The identity named no groups, so these come from the CLDB's entry for the user.
  EXPECT_THAT(ann.gids(), ElementsAre(70, 71));
  EXPECT_EQ(ann.username(), "vorn-ann");
  EXPECT_TRUE(ann.has_encryptedimpersonationmsg());

  // Meant for the unknown user: the one failed answer is kept as well and must not be asked for
  // again.
  faults().Add(resolve_, standin::Fault().Answer(EINVAL));
  log().Clear();
  EXPECT_EQ(GetattrAs(kUnknownUid), EINVAL);
  clock_.Advance(Seconds(1799));
  {
    // Giving groups with the uid changes the error, but still causes no new question to the CLDB.
    const ScopedIdentity with_groups(Identity({.uid = kUnknownUid, .gids = {1}}));
    EXPECT_EQ(Getattr(), ENOENT);
  }
  EXPECT_OK(GetattrAs(kAnn));
  EXPECT_EQ(log().Count(resolve_), 1u);
  // Only the known user's request has reached a file server; those of the unknown one ended in the
  // client.
  EXPECT_EQ(log().Count(FileCall()), 1u);

  // 1799 + 1 = 1800 seconds, and the known user is resolved anew.
  clock_.Advance(Seconds(1));
  EXPECT_OK(GetattrAs(kAnn));
  EXPECT_EQ(log().Count(resolve_), 2u);
}

TEST_F(SecureCredentialsTest, ADoorsUserObjectIsFilledAndThenInstalled) {
  Login({.can_impersonate = true});
  PlainUserInfo info;
  EXPECT_EQ(apiCommonGetUserInfo(client(), info), EPERM);
  // The short name alone is not enough; the lookup succeeds once the full name is there.
  info.name = "ann";
  EXPECT_EQ(apiCommonGetUserInfo(client(), info), EINVAL);
  info.full_name = "vorn-ann";
  ASSERT_OK(apiCommonGetUserInfo(client(), info));

  ASSERT_OK(apiCommonSetThreadUser(client(), &info));
  EXPECT_EQ(SentAs(Identity::Current()).uid(), kAnn);
  // A null object takes the user off the thread, and requests go back to the ticket's user.
  ASSERT_OK(apiCommonSetThreadUser(client(), nullptr));
  EXPECT_EQ(SentAs(Identity::Current()).uid(), kTicketUid);

  CredentialsMsg creds;
  SetattrMsg owner;
  ASSERT_OK(
      client().credentials().AddCredentials(&creds, {.user_name = "vorn-ann", .owner = &owner}));
  EXPECT_EQ(owner.uid(), kAnn);
  // The owner's group is the first of the user's groups, 70 of 70 and 71.
  EXPECT_EQ(owner.gid(), 70u);
}

}  // namespace
}  // namespace vorn::fs
