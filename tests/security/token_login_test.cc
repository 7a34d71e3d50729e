/*
 * Runs getTicketFromToken() against local login servers, with its files in a temporary directory.
 * A login sends the user's token to the configured clusters in turn, writes one line per ticket
 * received and replaces the token with the newest one returned. The tests choose the servers'
 * replies through LoginServer, list the servers with SetClusters() or SetOnlyCluster(), call
 * LogIn() and compare the files and the requests that arrived. A login that returns -1 must leave
 * both files as they were.
 */
#include "security/login/token_login.h"

#include <gmock/gmock.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <future>

#include "proto/security.pb.h"
#include "support/login/login_server.h"
#include "support/temp_dir.h"

namespace vorn::test {
namespace {

using namespace fs;
using std::filesystem::perms;

constexpr char kOldTickets[] = "old ticket\n";
// The newline inside shows that line breaks are taken out before sending: the servers receive
// "token".
constexpr char kOldToken[] = "to\nken\n";

class TokenLoginTest : public testing::Test {
 protected:
  // The files start out readable by others, so that a successful login can be seen to narrow their
  // permissions.
  TokenLoginTest() {
    dir_.Write("tickets", kOldTickets, 0644);
    dir_.Write("token", kOldToken, 0644);
  }

  void SetClusters(const std::string& lines, const std::string& trust_store) {
    dir_.Write("conf/clusters", lines);
    dir_.Write("conf/trust", trust_store);
  }

  // The cluster is called c, which is why the ticket lines expected by its users start with "c ".
  void SetOnlyCluster(const LoginServer& cldb) {
    SetClusters("c " + cldb.address(), cldb.certificate());
  }

  // A null user leaves the name out of the request. The refresh file is passed even where no test
  // has written it; its absence is not an error and just leaves out the refresh token.
  int LogIn(const char* user = nullptr) {
    return getTicketFromToken(user, dir_.Path("token").c_str(), dir_.Path("tickets").c_str(), false,
                              dir_.Path("conf/clusters").c_str(), dir_.Path("conf/trust").c_str(),
                              dir_.Path("conf/refresh").c_str(), nullptr);
  }

  // Also walks the directory, so a temporary file left next to the two real ones fails the test.
  // The walk does not descend into conf.
  void ExpectFiles(const std::string& tickets, const std::string& token) {
    EXPECT_EQ(dir_.Read("tickets"), tickets);
    EXPECT_EQ(dir_.Read("token"), token);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      EXPECT_THAT(entry.path().filename().string(), testing::AnyOf("tickets", "token", "conf"));
    }
  }

  TempDir dir_;
};

TEST_F(TokenLoginTest, CollectsATicketFromEveryClusterThatAnswers) {
  // Cluster one fails over from broken to first and never needs spare, cluster two cannot be
  // reached, and cluster three gets the token that first handed out. One silent cluster does not
  // fail the login.
  const LoginServer broken(HttpReply{.status = 500});
  const LoginServer first(LoginReply("T1", "second token"));
  const LoginServer spare(LoginReply("T2", "unused"));
  const LoginServer third(LoginReply("T3", "last token"));
  const LoginPort unreachable;
  SetClusters(
      "one cldbHttpsPort=1 " + broken.address() + ";" + first.address() + ":7222 " +
          spare.address() + "\ntwo " + unreachable.address + "\nthree " + third.address(),
      broken.certificate() + first.certificate() + spare.certificate() + third.certificate());
  dir_.Write("conf/refresh", "refresh\n");

  ASSERT_EQ(LogIn("ann"), 0);
  ExpectFiles("one T1\nthree T3\n", "last token\n");
  // Both files were created with 0644 and must end up accessible to their owner only.
  for (const char* name : {"tickets", "token"}) {
    EXPECT_EQ(std::filesystem::status(dir_.Path(name)).permissions(),
              perms::owner_read | perms::owner_write);
  }
  EXPECT_EQ(broken.requests().size(), 1u);
  EXPECT_EQ(spare.requests().size(), 0u);
  EXPECT_EQ(first.requests().at(0).authtoken(), "token");
  EXPECT_EQ(first.requests().at(0).refreshtoken(), "refresh");
  EXPECT_EQ(first.requests().at(0).username(), "ann");
  // The token from the first reply is used at once for the next cluster, not just saved at the
  // end.
  EXPECT_EQ(third.requests().at(0).authtoken(), "second token");
}

TEST_F(TokenLoginTest, EmptyTokenDoesNotReplaceTheUsers) {
  const LoginServer cldb(LoginReply("T", ""));
  SetOnlyCluster(cldb);
  // The ticket file need not exist beforehand.
  unlink(dir_.Path("tickets").c_str());
  ASSERT_EQ(LogIn(), 0);
  ExpectFiles("c T\n", kOldToken);
  EXPECT_FALSE(cldb.requests().at(0).has_username() || cldb.requests().at(0).has_refreshtoken());
}

TEST_F(TokenLoginTest, BadRepliesLeaveTheOldFiles) {
  const std::string good = LoginReply("TICKET", "a long new token").body;
  GetJwtTicketResponse refusal;
  refusal.set_errorcode(13);
  // The refusal carries a ticket as well, so it is the error code alone that has to reject it.
  refusal.set_ticket("T");
  // The last reply is well formed, but its ticket contains a line break: written as it stands, it
  // would add a line for a cluster named other.
  const HttpReply replies[] = {{500, good},         {200, ""},
                               {200, "<html>"},     {200, good.substr(0, good.size() - 8)},
                               LoginReply(refusal), LoginReply("T\nother FORGED", "new token")};
  for (const HttpReply& reply : replies) {
    SCOPED_TRACE(reply.body);
    const LoginServer cldb(reply);
    SetOnlyCluster(cldb);
    EXPECT_EQ(LogIn(), -1);
    // A bad reply is not followed by another attempt at the same server.
    EXPECT_EQ(cldb.requests().size(), 1u);
    ExpectFiles(kOldTickets, kOldToken);
  }
}

TEST_F(TokenLoginTest, TokenGoesOnlyToACertifiedServer) {
  const LoginServer untrusted(LoginReply("T", "new"));
  const LoginServer misnamed(LoginReply("T", "new"), "127.0.0.1");
  // Only misnamed has its certificate in the trust store, so the two servers have to be turned
  // down for different reasons.
  SetClusters("c " + untrusted.address() + " " + misnamed.address(), misnamed.certificate());
  EXPECT_EQ(LogIn(), -1);
  // The connection must be given up before the token is sent, not after the reply.
  EXPECT_EQ(untrusted.requests().size() + misnamed.requests().size(), 0u);
  ExpectFiles(kOldTickets, kOldToken);
}

TEST_F(TokenLoginTest, FailingWriteLeavesTheOldFiles) {
  const std::string too_long(100, 'x');
  rlimit usual;
  getrlimit(RLIMIT_FSIZE, &usual);
  const rlimit tight{50, usual.rlim_max};
  // Writing past the limit would otherwise kill the process by signal; ignored, the write fails
  // with an error that the login can handle.
  std::signal(SIGXFSZ, SIG_IGN);

  // The first reply overflows the ticket file and the second the token file. In the second case
  // the tickets fit in 50 bytes, yet the old ones must stay, so neither file may be replaced
  // before both are written.
  for (const HttpReply& reply : {LoginReply(too_long, "new"), LoginReply("T", too_long)}) {
    const LoginServer cldb(reply);
    SetOnlyCluster(cldb);
    // The limit holds for the whole process, so it is lowered only around the login, after the
    // configuration has been written.
    setrlimit(RLIMIT_FSIZE, &tight);
    const int result = LogIn();
    setrlimit(RLIMIT_FSIZE, &usual);
    EXPECT_EQ(result, -1);
    ExpectFiles(kOldTickets, kOldToken);
  }
}

TEST_F(TokenLoginTest, PlantedLinksReceiveNothing) {
  const LoginServer cldb(LoginReply("T", "new"));
  SetOnlyCluster(cldb);
  const std::string trap = dir_.Write("conf/trap", "");
  // Names made from the process id are easy to foresee, so links wait there for anything that
  // opens them for writing. ExpectFiles() also requires that the links are gone afterwards.
  std::filesystem::create_symlink(trap, dir_.Path("tickets." + std::to_string(getpid())));
  std::filesystem::create_hard_link(trap, dir_.Path("token." + std::to_string(getpid())));
  EXPECT_EQ(LogIn(), 0);
  ExpectFiles("c T\n", "new\n");
  EXPECT_EQ(dir_.Read("conf/trap"), "");
}

TEST_F(TokenLoginTest, NothingIsSentWithoutATokenFile) {
  const LoginServer cldb(LoginReply("T", "new"));
  SetOnlyCluster(cldb);
  unlink(dir_.Path("token").c_str());
  EXPECT_EQ(LogIn(), -1);
  EXPECT_EQ(cldb.requests().size(), 0u);
}

TEST_F(TokenLoginTest, LoginsOfOneProcessTakeTurns) {
  const LoginServer cldb(LoginReply("T", "new"));
  SetOnlyCluster(cldb);
  std::vector<std::future<int>> logins;
  // Forces real threads; a deferred task would only run inside get(), one after the other.
  for (int i = 0; i < 4; ++i)
    logins.push_back(std::async(std::launch::async, [this] { return LogIn(); }));
  for (std::future<int>& login : logins) EXPECT_EQ(login.get(), 0);

  ExpectFiles("c T\n", "new\n");
  // Only the first login may see the old token. The others must read the file after it was
  // replaced, so reading, asking and writing have to form one step.
  const auto sent_old_token = testing::Property(&GetJwtTicketRequest::authtoken, "token");
  EXPECT_THAT(cldb.requests(), testing::Contains(sent_old_token).Times(1));
}

}  // namespace
}  // namespace vorn::test
