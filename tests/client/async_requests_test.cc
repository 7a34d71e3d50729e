#include <filesystem>

#include "base/status_codes.h"
#include "client/client_services.h"
#include "client/client_test.h"
#include "client/rpc_event_queue.h"
#include "client/yfs_comms.h"
#include "dispatch/global_dispatch.h"
#include "dispatch/wait_group.h"
#include "proto/fileserver.pb.h"
#include "support/log_capture.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using testing::ElementsAre;

size_t ThreadCount() {
  // Linux lists one directory here for each thread of the process.
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), {});
}

class AsyncRequestsTest : public test::ClientTest {
 protected:
  // A request with its reply. Send passes the addresses of both members on, so a Query must
  // neither move nor die before its completion has run.
  struct Query {
    explicit Query(const Fid& fid) { fid.CopyTo(request.mutable_node()); }

    GetattrRequest request;
    GetattrResponse reply;
  };

  void Send(Query& query, Completion done) {
    ASSERT_OK(client().credentials().AddCredentials(query.request.mutable_creds()));
    YfsComms::SendRequestToYfs(client(), Fid::From(query.request.node()),
                               MessageRequest{GetattrProc, &query.request, &query.reply}, {},
                               std::move(done));
  }

  Status SendRaw(uint16_t procedure, std::string* reply) {
    Query query(Root());
    EXPECT_OK(client().credentials().AddCredentials(query.request.mutable_creds()));
    const std::string bytes = query.request.SerializeAsString();
    Event finished;
    Status result;
    YfsComms::SendRequestToYfs(client(), Root(),
                               RawRequest{kFileServerProgram, procedure, bytes,
                                          [=](std::string_view got) { *reply = got; }},
                               {}, [&](Status status) {
                                 result = status;
                                 finished.Set();
                               });
    // The request refers to bytes and the completion to the locals above, so this function may not
    // return before the completion has run.
    finished.Wait();
    return result;
  }
};

TEST_F(AsyncRequestsTest, EachFormJudgesAnAnswerInItsOwnWords) {
  const struct {
    int status;
    const char* blocking;
    const char* callback;
  } cases[] = {
      {ESRCH, "Received NoMasterForContainer err response from",
       "Received NoMasterForContainer err in response from"},
      {ESTALE, "Received ESTALE err response from", "Received ESTALE err in response from"},
      {kErrServerRetry, "Received error response from", "Received ErrServerRetry err in response"},
      {ENODEV, "Received ContainerNotOnNode err reponse from",
       "Received ContainerNotOnNode err in response from"},
  };
  ASSERT_OK(Getattr());
  test::LogCapture trace(Module::Client, TraceLevel::kDebug);
  // The blocking form is judged before the callback form is sent. The capture keeps running, so
  // the check that the callback's text is absent would fail if the order were reversed.
  for (const auto& [status, blocking, callback] : cases) {
    faults().Add(getattr_, Fault().Answer(status), 1);
    EXPECT_OK(Getattr());
    EXPECT_TRUE(trace.Contains(blocking)) << status;
    EXPECT_FALSE(trace.Contains(callback)) << status;

    faults().Add(getattr_, Fault().Answer(status), 1);
    Query query(Root());
    Event done;
    Send(query, [&](Status result) {
      EXPECT_OK(result);
      done.Set();
    });
    done.Wait();
    EXPECT_TRUE(trace.Contains(callback)) << status;
  }
}

TEST_F(AsyncRequestsTest, ABackOffHoldsUpNothingElseOnItsQueue) {
  ASSERT_OK(Getattr());
  // The pause now lasts until the clock is advanced, which keeps the first request waiting while
  // the second is sent.
  clock_.HoldSleeps();
  faults().Add(getattr_, Fault().Answer(ENODEV), 2);

  Query waiting(Root());
  Event retried;
  Send(waiting, [&](Status status) {
    EXPECT_OK(status);
    retried.Set();
  });
  ASSERT_TRUE(clock_.WaitForSleeps(1));
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(1000));

  Query other(Root());
  Event passed;
  Send(other, [&](Status) { passed.Set(); });
  // Comes back although the clock has not moved. If the pause blocked the queue's thread, this
  // wait would never end.
  passed.Wait();
  EXPECT_FALSE(retried.IsSet());

  clock_.Advance(Seconds(1));
  retried.Wait();
}

TEST_F(AsyncRequestsTest, AThousandRequestsOfOneFileRunInOrderOnItsQueue) {
  SetProperty("fs.vorn.db.async.work.threads", "6");
  const Fid file = {2049, 5, 1};
  std::string ignored;
  // Lets connections and worker threads come into being first, so that the count below is taken in
  // a settled state.
  ASSERT_OK(SendRaw(GetattrProc, &ignored));
  const size_t threads = ThreadCount();
  log().Clear();

  // Holds back all the replies, so that a thousand requests are pending at once when the threads
  // are counted.
  const auto held = faults().Hold(getattr_, 1000);
  // A deque leaves its elements in place when it grows at the end. A vector would move them and
  // break the pointers already given to Send.
  std::deque<Query> queries;
  WaitGroup pending(1000);
  for (uint32_t i = 0; i < 1000; ++i) {
    // The fids share cid and cinum and differ only in uniq, so the requests land on the same
    // queue, number 8, and uniq records the order of sending.
    Send(queries.emplace_back(Fid{file.cid, file.cinum, i}), [&](Status) {
      EXPECT_EQ(GlobalDispatch::MyCpuQid(), 8);
      pending.Done();
    });
  }
  ASSERT_TRUE(log().Await(getattr_, 1000));
  // Pending requests occupy no threads of their own.
  EXPECT_EQ(ThreadCount(), threads);
  ASSERT_TRUE(held->Await(1000));
  held->Release();
  pending.Wait();

  const std::vector<GetattrRequest> sent = log().Messages<GetattrRequest>(getattr_);
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(sent[i].node().uniq(), i);
}

TEST_F(AsyncRequestsTest, RawRepliesAreHandedOverAndTheirStatusIsRead) {
  std::string bytes;
  ASSERT_OK(SendRaw(GetattrProc, &bytes));
  GetattrResponse reply;
  ASSERT_TRUE(reply.ParseFromString(bytes));
  EXPECT_TRUE(reply.has_attr());

  faults().Add(getattr_, Fault().Answer(EACCES));
  faults().Add(getattr_, Fault().AnswerBytes(""));
  faults().Add(getattr_, Fault().AnswerBytes("\xff"));
  // The status is read out of the raw reply, so a refusal by the server becomes the result. A
  // reply that cannot be used ends as EPROTO.
  EXPECT_EQ(SendRaw(GetattrProc, &bytes), EACCES);
  EXPECT_EQ(SendRaw(GetattrProc, &bytes), EPROTO);
  EXPECT_EQ(SendRaw(GetattrProc, &bytes), EPROTO);

  // Emptied so that the bytes found afterwards must come from the next call. It hands the reply
  // over even though it cannot read the status of this procedure and reports EPROTONOSUPPORT.
  bytes.clear();
  EXPECT_EQ(SendRaw(ReadlinkProc, &bytes), EPROTONOSUPPORT);
  EXPECT_FALSE(bytes.empty());

  Event finished;
  // An unsuitable program number is reported through the completion, like any other failure.
  YfsComms::SendRequestToLocalService(client(), 5660, {.program = 1}, {}, [&](Status status) {
    EXPECT_EQ(status, EINVAL);
    finished.Set();
  });
  finished.Wait();
}

TEST_F(AsyncRequestsTest, EventsComeBackOnceEachAfterThePolicyHasHadItsSay) {
  RpcEventQueue queue(client());
  Query query(Root());
  ASSERT_OK(client().credentials().AddCredentials(query.request.mutable_creds()));
  const RpcEvent getattr = {
      .fid = Root(), .procedure = GetattrProc, .request = &query.request, .response = &query.reply};
  // Takes the event by value, so each run starts with fresh fields. The queue gives back the same
  // address it was handed, and a false return from RetryAsyncErrEvent means that the error is
  // final.
  const auto run = [&](RpcEvent event) {
    queue.SendAsyncRpcRequest(&event);
    RpcEvent* done = nullptr;
    queue.GetEvents({&done, 1});
    EXPECT_EQ(done, &event);
    EXPECT_FALSE(queue.RetryAsyncErrEvent(&event));
    return event.error;
  };

  faults().Add(getattr_, Fault().Answer(kErrQuickRetry));
  EXPECT_OK(run(getattr));
  // The quick retry was made inside the queue after 10 ms, and the caller saw just the success.
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(10));

  faults().Add(getattr_, Fault().Answer(EACCES));
  EXPECT_EQ(run(getattr), EACCES);
  // No fault is scripted for this one: a request for the gateway program to this fid ends with
  // ENODEV by itself.
  EXPECT_EQ(run({.fid = Root(), .program = TRELGatewayServerProgramId}), ENODEV);

  // A server that lacks the procedure leaves no tries for the caller to go on with.
  faults().Add(getattr_, Fault().Answer(ENOSYS), 3);
  EXPECT_EQ(run(getattr), ENOSYS);
  faults().Add(FileCall(HardLinkProc), Fault().Reject());
  RpcEvent link = getattr;
  link.procedure = HardLinkProc;
  EXPECT_EQ(run(link), ENOSYS);

  // The failure report is a request of its own, which an RPC thread could never make.
  cluster_.MasterOf(Root().cid).Stop();
  Event finished;
  RpcEvent update = getattr;
  update.isUpdate = true;
  // An event with a callback is completed through it, so GetEvents is not called for this one.
  update.callback = [&](Status status) {
    EXPECT_OK(status);
    finished.Set();
  };
  queue.SendAsyncRpcRequest(&update);
  finished.Wait();
  EXPECT_EQ(log().Count(standin::CldbCall(8)), 1u);
}

TEST_F(AsyncRequestsTest, ACallOnOneBindingIsTriedThreeTimes) {
  ASSERT_OK_AND_ASSIGN(const ServerBinding server, client().cid_cache().GetBinding(Root().cid));
  Query query(Root());
  // Fails without end, so the number of requests shows the call's own limit.
  faults().Add(getattr_, Fault().Answer(EAGAIN), standin::kAlways);

  EXPECT_EQ(MakeRpcBindingCall(
                client(), server.binding,
                {"Getattr", kFileServerProgram, GetattrProc, &query.request, &query.reply}),
            EAGAIN);
  EXPECT_EQ(log().Count(getattr_), 3u);
  // Three tries but a single pause of 1 s, so one of the two repeats follows at once.
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(1000));
}

}  // namespace
}  // namespace vorn::fs
