#include "rpc/keys/security_helper.h"

#include <fstream>

#include "config/clusters_file.h"
#include "dispatch/global_dispatch.h"
#include "proto/cldb.pb.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"
#include "rpc/rpc_fixture.h"
#include "security/security.h"
#include "security/ticket.h"
#include "standin/cluster.h"
#include "support/stream_capture.h"
#include "support/test_clock.h"

namespace vorn::test {
namespace {

using namespace fs;
using standin::Fault;

// A process that has nothing but a CLDB-key ticket, in the server ticket file.
class SecurityHelperTest : public testing::Test {
 protected:
  SecurityHelperTest() {
    clock_.SkipSleeps();
    cluster_.home().Export();
    // Leaves the server ticket file, written on the next line, as the one source of a ticket.
    std::filesystem::remove(cluster_.home().ticket_file());
    cluster_.home().SetServerTicket(name_, cldb_ticket_);
    EXPECT_TRUE(ClusterConfParser(&security_.cluster_options()).FindEntry(name_));
    EXPECT_OK(RpcThr::Initialize({}, 1));
    for (size_t i = 0; i < cluster_.cldb_count(); ++i) {
      cldbs_.push_back(BindingTo(cluster_.cldb_node(i), CldbKey));
    }
    // Counted from 0, so the master is the last in cldbs_ and a search from the front meets the
    // other two first.
    cluster_.SetCldbRole(2, standin::CldbRole::kMaster);
  }

  RpcBinding* BindingTo(const standin::Node& node, ServerKeyType type) {
    return RpcBinding::GetBindingTo({.ips = {IpAddr::FromNumeric(node.addresses().front())},
                                     .port = node.port(),
                                     .cluster_name = name_,
                                     .key_type = type});
  }

  // The answer serves for one request; the next one to the same CLDB is handled normally.
  void Script(size_t cldb, int status) {
    cluster_.faults().Add(standin::CldbCall().On(cluster_.cldb_node(cldb).id()),
                          Fault().Answer(status));
  }

  Status Populate() { return SecurityHelper::PopulateVornServerKeyAwait(cldbs_, name_); }
  size_t Requests() { return cluster_.log().Count(standin::CldbCall()); }

  // Starts on one queue, where the completion must run too.
  static Status RunOnQueue(const std::function<void(RpcCompletion)>& start) {
    Event done;
    Status result;
    // The wait is on the test thread, which leaves the queue free to run the completion later.
    GlobalDispatch::ExecuteAt(kCldbQueue, [&] {
      start([&](Status status) {
        EXPECT_EQ(GlobalDispatch::MyCpuQid(), kCldbQueue);
        result = status;
        done.Set();
      });
    });
    done.Wait();
    return result;
  }

  TestClock clock_;
  standin::Cluster cluster_{{.secure = true, .cldbs = 3}};
  // This and the ticket below are initialised from cluster_, so they must be declared after it.
  const std::string name_ = cluster_.name();
  const TicketAndKey cldb_ticket_ = cluster_.authority()->Issue({.key_type = CldbKey});
  Security& security_ = Security::GetSecurityInstance();
  std::vector<RpcBinding*> cldbs_;
};

TEST_F(SecurityHelperTest, FindsTheMasterAndMakesATicketThatServersAccept) {
  // Entered before the key is fetched, because the blacklist comes to this process along with the
  // key.
  cluster_.authority()->Blacklist(4711, 5000);
  cluster_.cldb_node(0).Stop();
  Script(1, EROFS);
  Script(2, ESRCH);
  ASSERT_OK(Populate());
  EXPECT_THAT(clock_.SleepsMs(), testing::ElementsAre(3000));
  // CLDB 0 is down and logs nothing. CLDB 1 answers EROFS, CLDB 2 answers ESRCH, and after a pause
  // of three seconds CLDB 2 is asked again and gives the key: three requests.
  EXPECT_EQ(Requests(), 3u);
  EXPECT_EQ(cluster_.log().Last().As<cldb::GetServerKeyRequest>().creds().uid(), geteuid());
  EXPECT_THAT(security_.keys().GetKey(ServerKey),
              IsOkAndHolds(cluster_.authority()->key(ServerKey)));
  EXPECT_EQ(security_.blacklist().GetBlacklistTime(4711), 5000u);

  EXPECT_OK(RpcThr::SendRequest(BindingTo(cluster_.server(0), ServerKey), FileServerProgramId,
                                GetattrProc, nullptr, nullptr));
  EXPECT_TRUE(cluster_.log().Last().carried_ticket);

  EXPECT_OK(Populate());
  // The key is already there, so the second attempt asks no one and the count stays at 3.
  EXPECT_EQ(Requests(), 3u);
}

TEST_F(SecurityHelperTest, GivesUpAfterTheLastCldbOrAtARefusal) {
  for (const int status : {EPERM, EINVAL}) {
    // Makes the count below cover this round alone. A refusal by the first CLDB must end the
    // search although two more could be asked.
    cluster_.log().Clear();
    Script(0, status);
    EXPECT_THAT(Populate(), StatusIs(status));
    EXPECT_EQ(Requests(), 1u);
  }

  Script(0, 0);  // success without a key
  EXPECT_THAT(Populate(), StatusIs(EINVAL));

  for (size_t i = 0; i < cluster_.cldb_count(); ++i) {
    cluster_.cldb_node(i).Stop();
  }
  // With every CLDB down the search ends after one pass. It reports EROFS and, as checked below,
  // never pauses for a retry.
  EXPECT_THAT(Populate(), StatusIs(EROFS));
  EXPECT_THAT(SecurityHelper::CheckKeyPresence(ServerKey), StatusIs(ENOENT));
  EXPECT_THAT(SecurityHelper::PopulateVornServerKeyAwait(cldbs_, "no.ticket"), StatusIs(ENOENT));
  EXPECT_THAT(clock_.SleepsMs(), testing::IsEmpty());
}

TEST_F(SecurityHelperTest, KeepsOnlyTheTicketOfAClusterThatIsNotTheDefault) {
  // Puts another cluster first in the file, so the test's own is no longer the default. The
  // temporary stream closes at the end of the statement, so the text is on disk before the fetch.
  std::ofstream(cluster_.home().clusters_file()) << "first secure=true 127.0.0.1:1\n";
  EXPECT_OK(RunOnQueue([&](RpcCompletion done) {
    SecurityHelper::PopulateVornServerKey(cldbs_, name_, true, std::move(done));
  }));
  EXPECT_OK(SecurityHelper::CheckTicketPresence(name_, ServerKey));
  EXPECT_THAT(SecurityHelper::CheckKeyPresence(ServerKey), StatusIs(ENOENT));
}

TEST_F(SecurityHelperTest, FetchesAServerTicketOnce) {
  const auto fetch = [&](RpcCompletion done) {
    // Just the master is passed, so no request is spent on finding it.
    SecurityHelper::PopulateVornServerTicket({cldbs_[2]}, name_, "other", ClusterKey,
                                             std::move(done));
  };
  EXPECT_THAT(RunOnQueue(fetch), StatusIs(ENOENT));  // this form does not load the file
  ASSERT_OK(SecurityHelper::AddNewVornServerTicketEntries());
  EXPECT_OK(RunOnQueue(fetch));
  EXPECT_OK(RunOnQueue(fetch));
  // Of the three attempts, the first failed before asking and the third found the ticket already
  // held, so one request was sent.
  EXPECT_EQ(Requests(), 1u);
  EXPECT_EQ(cluster_.log().Last().As<cldb::GetServerTicketRequest>().clustername(), "other");
  EXPECT_OK(SecurityHelper::CheckTicketPresence("other", ClusterKey));
}

TEST_F(SecurityHelperTest, MakesTheUtilitiesTicketUnderTheUserKey) {
  const StreamCapture log(stderr);
  EXPECT_THAT(SecurityHelper::PopulateYfsUtilsTicket("/no/file"), StatusIs(EPERM));
  EXPECT_THAT(log.Text(), testing::StartsWith("Failed to set the server ticket file /no/file"));

  ASSERT_OK(SecurityHelper::PopulateYfsUtilsTicket());
  // The user key inside the CLDB ticket becomes the utilities' key. The new ticket is sealed with
  // it, so this process can open the ticket below without asking a server.
  EXPECT_THAT(security_.keys().GetKey(YfsUtilKey), IsOkAndHolds(cldb_ticket_.userkey().key()));
  TicketAndKey made;
  ASSERT_OK(security_.GetTicketAndKeyForCluster(YfsUtilKey, name_, &made));
  Ticket opened;
  ASSERT_OK(DecryptTicket(made.encryptedticket(), &opened, nullptr));
  // The ticket is made out to the user this process runs as.
  EXPECT_EQ(opened.usercreds().uid(), geteuid());
  EXPECT_EQ(opened.expirytime(), 922337203685477u);
}

}  // namespace
}  // namespace vorn::test
