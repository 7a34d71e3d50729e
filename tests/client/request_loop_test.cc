/*
 * Runs whole client calls against a test cluster and checks the loop that sends, pauses, rebinds
 * and gives up. A test queues faults for chosen procedures, makes a call, then reads the request
 * log for what was sent and the test clock for the pauses in between. Many tests make one plain
 * call first, so that the container is already looked up and only the traffic under test remains
 * to be checked. Hooks passed with a call can watch or steer each attempt.
 */
#include <thread>

#include "base/status_codes.h"
#include "client/client_services.h"
#include "client/client_stats.h"
#include "client/client_test.h"
#include "client/process_settings.h"
#include "proto/cldb.pb.h"
#include "proto/fileserver.pb.h"
#include "rpc/rpc_binding.h"
#include "support/log_capture.h"

namespace vorn::fs {
namespace {

using standin::CldbCall;
using standin::Fault;
using standin::FileCall;
using standin::kAlways;
using standin::When;
using testing::AllOf;
using testing::ElementsAre;
using testing::Ge;
using testing::HasSubstr;
using testing::Le;

class RequestLoopTest : public test::ClientTest {
 protected:
  // The pauses of a query that succeeds after `times` such answers.
  std::vector<int64_t> PausesFor(int status, size_t times) {
    // This first call gets lookups out of the way, and clearing the sleeps drops pauses left by
    // earlier uses in the same test.
    EXPECT_OK(Getattr());
    clock_.ClearSleeps();
    faults().Add(getattr_, Fault().Answer(status), times);
    EXPECT_OK(Getattr());
    return clock_.SleepsMs();
  }
};

TEST_F(RequestLoopTest, ASoftMountGivesUpOnABusyServer) {
  UseSoftMount();
  // The fault never runs out, so the call can end only because the policy stops it.
  faults().Add(getattr_, Fault().Answer(kErrServerRetry), kAlways);

  EXPECT_EQ(Getattr(), EAGAIN);
  EXPECT_EQ(log().Count(getattr_), 3u);
  // Three sends have two gaps between them; no pause follows the last failure. Each attempt counts
  // as done in the statistics, not just the call as a whole.
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(1000, 1000));
  EXPECT_EQ(clientStats.fsGetattr.done, 3);
  EXPECT_EQ(clientStats.allRpcs.inFlight, 0);
}

TEST_F(RequestLoopTest, AHardMountOutlastsEveryKindOfPatience) {
  // The pause grows by a second per try and stops growing at 9000 ms, hence eleven answers: the
  // last three show the cap.
  EXPECT_THAT(PausesFor(kErrServerRetry, 11),
              ElementsAre(1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 9000, 9000));
  EXPECT_THAT(PausesFor(kErrQuickRetry, 2), ElementsAre(10, 20));
  // Five answers give only four pauses, and two ENODEV answers give one, so one repeat in each
  // call goes out without waiting.
  EXPECT_THAT(PausesFor(kErrTieredFile, 5), ElementsAre(1000, 2000, 2000, 4000));
  EXPECT_THAT(PausesFor(ENODEV, 2), ElementsAre(1000));
  EXPECT_THAT(PausesFor(ESRCH, 1), ElementsAre(AllOf(Ge(100), Le(501))));

  faults().Add(getattr_, Fault().Answer(kErrServerRetry), kAlways);
  // The flag takes the hard mount's patience from this one call. Without it the standing fault
  // could keep the call busy for good.
  EXPECT_EQ(Getattr({.no_hard_mount = true}), EAGAIN);
}

TEST_F(RequestLoopTest, AStaleAnswerIsCheckedOnceAgainstANewLookup) {
  // Fills the container lookup beforehand, so the one lookup logged afterwards must come from the
  // ESTALE answer.
  ASSERT_OK(Getattr());
  log().Clear();
  faults().Add(getattr_, Fault().Answer(ESTALE), kAlways);

  EXPECT_EQ(Getattr(), ESTALE);
  EXPECT_THAT(log().Procedures(), ElementsAre(GetattrProc, cldb::ContainerLookupProc, GetattrProc));
}

TEST_F(RequestLoopTest, ARejectedNewerProcedureGivesWayToTheOlder) {
  const auto read = [&] {
    ReadFileRequest request;
    ReadFileResponse reply;
    return client().Call(FileReadMCProc, Root(), request, &reply,
                         {.older_procedure = FileReadProc});
  };
  faults().Add(FileCall(FileReadMCProc), Fault().Reject());
  // These four answers serve the four sends that follow the rejection: two older reads, one newer
  // read and the mkdir. EACCES ends a call at once, so each send stands for one step.
  faults().Add(FileCall(), Fault().Answer(EACCES), 4);

  EXPECT_EQ(read(), EACCES);
  // Makes 8191 checks, as it counts from 1. The next read still uses the older procedure, and the
  // one after it tries the newer one again.
  for (int check = 1; check < 8192; ++check) client().server_features().CheckIfNewRpcsEnabled();
  EXPECT_EQ(read(), EACCES);
  EXPECT_EQ(read(), EACCES);
  EXPECT_EQ(Mkdir("d"), EACCES);
  EXPECT_THAT(log().Procedures(FileCall()),
              ElementsAre(FileReadMCProc, FileReadProc, FileReadProc, FileReadMCProc, MkdirSUProc));
}

TEST_F(RequestLoopTest, AnUpdateReportsADeadMasterAndFollowsTheNewOne) {
  ASSERT_OK(Mkdir("before"));
  cluster_.MasterOf(Root().cid).Stop();
  log().Clear();

  ASSERT_OK(Mkdir("after"));
  // One call to procedure 8 is the whole CLDB traffic: the failure is reported, and no separate
  // container lookup follows. The query test below expects no such call.
  EXPECT_THAT(log().Procedures(CldbCall()), ElementsAre(8));
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(AllOf(Ge(100), Le(501))));
  EXPECT_TRUE(files().Exists("/after"));

  // A later query must go to the new master as well, which shows that the update left the client
  // with the new location.
  ASSERT_OK(Getattr());
  EXPECT_EQ(log().Last(getattr_).node, cluster_.MasterOf(Root().cid).id());
}

TEST_F(RequestLoopTest, AQueryMovesToTheNextReplicaWithoutAReport) {
  ASSERT_OK(Getattr());
  // The client picks the replica itself, so the log has to tell which server to stop.
  const standin::NodeId reader = log().Last(getattr_).node;
  for (size_t i = 0; i < cluster_.server_count(); ++i) {
    if (cluster_.server(i).id() == reader) cluster_.server(i).Stop();
  }

  ASSERT_OK(Getattr());
  EXPECT_NE(log().Last(getattr_).node, reader);
  EXPECT_EQ(log().Count(CldbCall(8)), 0u);
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(1000));
}

TEST_F(RequestLoopTest, AContainerThatNobodyHoldsFailsWithoutASend) {
  test::LogCapture trace(Module::Client, TraceLevel::kError);
  // No server holds container 9999, so the call fails while binding, before any file request. The
  // root query at the end shows that the client still works afterwards.
  EXPECT_FALSE(GetRootInfo(client(), 9999).ok());
  EXPECT_EQ(log().Count(FileCall()), 0u);
  EXPECT_THAT(trace.Text(), HasSubstr("GetRootProc fid: 9999.0.0"));
  EXPECT_THAT(trace.Text(), HasSubstr("GetRootProc GetBinding failed for cid 9999"));

  EXPECT_THAT(GetRootInfo(client(), Root().cid), test::IsOkAndHolds(Root()));
}

TEST_F(RequestLoopTest, HooksSeeEveryAttempt) {
  // One fault for each attempt, in this order. The first goes to the policy and leads to an
  // attribute refresh, the second is sent again by the interceptor, and the third is ended by it
  // with its status kept.
  faults().Add(getattr_, Fault().Answer(kErrPlainTextRefused));
  faults().Add(getattr_, Fault().Answer(EIO));
  faults().Add(getattr_, Fault().Answer(kErrDataTiered));
  std::vector<int> sends;
  int refreshes = 0;

  const Status status = Getattr({
      .prepare =
          [&](Attempt& attempt) {
            // Holds the number of sends already made, so the first attempt sees 0.
            sends.push_back(attempt.sends);
            return Status::Ok();
          },
      .intercept =
          [](const Attempt&, Outcome& outcome) {
            if (outcome.reply == EIO) return Interception::kSendAgain;
            return outcome.reply == kErrDataTiered ? Interception::kFinish
                                                   : Interception::kAskPolicy;
          },
      .refresh_attributes =
          [&] {
            ++refreshes;
            return Status::Ok();
          },
  });
  EXPECT_EQ(status, kErrDataTiered);
  EXPECT_THAT(sends, ElementsAre(0, 1, 2));
  EXPECT_EQ(refreshes, 1);
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre());
}

TEST_F(RequestLoopTest, ASilentServerTimesOutAsConfiguredAndIsLoggedAsSlow) {
  // The property says 30, yet the binding ends up with 9 seconds, and the repeat must come at
  // least that long after the ignored request. That also exceeds the slow threshold of 5000 ms.
  SetProperty("fs.vorn.rpc.timeout", "30");
  SetProperty("fs.vorn.slowops.threshold", "5000");
  ASSERT_OK(Getattr());
  test::LogCapture trace(Module::Client, TraceLevel::kError);
  faults().Add(getattr_, Fault().Ignore());

  std::atomic<bool> done = false;
  // The call blocks until its timeout, and only this test moves the clock, so it needs a thread of
  // its own.
  std::jthread caller([&] {
    EXPECT_OK(Getattr({.label = "GetattrProc"}));
    done = true;
  });
  // Wait for the request to arrive before moving time. The count is 2 because the warm-up call is
  // in the log too.
  ASSERT_TRUE(log().Await(getattr_, 2));
  ASSERT_TRUE(clock_.AdvanceUntil(Millis(100), [&] { return done.load(); }));

  const std::vector<standin::Request> sent = log().Requests(getattr_);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_GE(sent[2].time - sent[1].time, Seconds(9));
  EXPECT_EQ(RpcBinding::timeoutSeconds_, 9u);
  EXPECT_THAT(trace.Text(), testing::ContainsRegex("GetattrProc to fileserver .* took [0-9]+ ms"));
}

TEST_F(RequestLoopTest, ATableRequestWritesItsOwnLinesAndMayStayUncounted) {
  SetProperty("fs.vorn.slowops.threshold", "1000");
  clock_.FastForwardSleeps();
  ASSERT_OK(Getattr());
  // Captures at debug level, so that a line found absent below was not merely filtered out.
  test::LogCapture trace(Module::Client, TraceLevel::kDebug);
  faults().Add(getattr_, Fault().Answer(kErrServerRetry));
  const int64_t counted = clientStats.fsGetattr.done;

  std::vector<int64_t> slow;
  std::vector<ServerBinding> servers;
  EXPECT_OK(Getattr({.label = "GetattrProc",
                     .count = false,
                     .slow_line = [&](RpcBinding*, int64_t millis) { slow.push_back(millis); },
                     .intercept =
                         [&](const Attempt& attempt, Outcome&) {
                           servers.push_back(attempt.server);
                           return Interception::kAskPolicy;
                         }}));

  // The first attempt's time runs to the end of its pause.
  EXPECT_THAT(slow, ElementsAre(Ge(1000)));
  // Two attempts were made, but neither may change the counter when count is false.
  EXPECT_EQ(clientStats.fsGetattr.done, counted);
  EXPECT_FALSE(trace.Contains("GetattrProc to fileserver"));
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_NE(servers[0].server, kNoServer);
  EXPECT_NE(servers[0].binding, nullptr);

  int no_server = 0;
  const Fid nowhere{2147483600u, 16, 2};
  GetattrRequest request;
  GetattrResponse reply;
  // With its own no_server_line, the call runs that hook once in place of the usual binding error
  // line.
  EXPECT_NE(client().Call(GetattrProc, nowhere, request, &reply,
                          {.label = "GetattrProc", .no_server_line = [&] { ++no_server; }}),
            Status::Ok());
  EXPECT_EQ(no_server, 1);
  EXPECT_FALSE(trace.Contains("GetattrProc GetBinding failed"));
}

TEST_F(RequestLoopTest, AnUpdateOfASnapshotTakesAnyServerAfterAFailure) {
  const Fid snapshot = files().MakeSnapshot(standin::kRootVolumeName, "s");
  const auto update = [&](bool relax) {
    GetattrRequest request;
    snapshot.CopyTo(request.mutable_node());
    GetattrResponse reply;
    faults().Add(getattr_, Fault().Reset(When::kBeforeRequest));
    return client().Call(GetattrProc, snapshot, request, &reply,
                         {.is_update = true, .relax_on_mirror = relax});
  };
  const auto reports = [&] { return log().Count(CldbCall(cldb::ContainerOnFileServerFailProc)); };

  // The relaxed update has to run first: reports() counts over the whole log, so the strict
  // update's reports would spoil the check for zero.
  ASSERT_OK(update(true));
  EXPECT_EQ(reports(), 0u);

  EXPECT_OK(update(false));
  EXPECT_GT(reports(), 0u);
}

}  // namespace
}  // namespace vorn::fs
