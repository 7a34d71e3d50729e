#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include "base/ip_addr.h"
#include "cldb/cid_cache.h"
#include "cldb/cldb_call.h"
#include "cldb/container_cache.h"
#include "client/request_options.h"
#include "client/vor_client.h"
#include "dispatch/operation_report.h"
#include "gateway_test.h"
#include "proto/cldb.pb.h"
#include "proto/common.pb.h"
#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "proto/msiserver.pb.h"
#include "standin/fileserver/local_index_service.h"
#include "support/async_result.h"
#include "vorn/async/open.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using test::AsyncResult;

// The first port after the local file server's.
constexpr uint16_t LocalIndexPortBeyond() { return standin::LocalIndexService::kLastPort + 1; }

// What the copy call-back was given, try by try.
struct Copies {
  // The string is built from pointer and length, so zero bytes inside a serialized reply are kept.
  static void Copy(int len, unsigned char* reply, void* copies) {
    static_cast<Copies*>(copies)->replies.emplace_back(reinterpret_cast<char*>(reply), len);
  }
  std::vector<std::string> replies;
};

class ForwardedRequestsTest : public test::ConnectedGatewayTest {
 protected:
  VorClient& gateway_client() { return *reinterpret_cast<VorClient*>(fs_); }

  // The forwarding call takes finished bytes, so the credentials have to be put into the message
  // here.
  std::string RootGetattr() {
    GetattrRequest request;
    Fid::VolumeRoot(cluster_.root_volume().root_cid).CopyTo(request.mutable_node());
    EXPECT_OK(gateway_client().credentials().AddCredentials(request.mutable_creds()));
    return request.SerializeAsString();
  }

  // Without `result` this waits and returns the error. With it the call returns 0 at once, which
  // says nothing about the outcome; the caller must then wait on `result` and keep it and `copies`
  // alive until then.
  int ToServer(uint16_t procedure, Copies* copies, AsyncResult* result = nullptr) {
    AsyncResult own;
    AsyncResult& done = result != nullptr ? *result : own;
    // The bytes stay the gateway's until the call-back.
    const std::string& bytes = getattr_.emplace_back(RootGetattr());
    const Fid root = Fid::VolumeRoot(cluster_.root_volume().root_cid);
    SendRequestToYfs(fs_, &root, kFileServerProgram, procedure, bytes.data(),
                     static_cast<int>(bytes.size()), Copies::Copy, copies, AsyncResult::Callback,
                     &done);
    return result != nullptr ? 0 : done.Wait();
  }

  int ToCldb(uint32_t cid, Copies* copies) {
    cldb::ContainerLookupRequest request;
    request.add_cids(cid);
    const std::string bytes = request.SerializeAsString();
    AsyncResult done;
    SendRequestToCldb(fs_, kCldbProgram, cldb::ContainerLookupProc, bytes.data(),
                      static_cast<int>(bytes.size()), Copies::Copy, copies, AsyncResult::Callback,
                      &done);
    // The wait keeps `bytes` and `done` alive for as long as the request needs them.
    return done.Wait();
  }

  // A deque, because adding at its end leaves references to older elements valid. The bytes of a
  // request still in flight must not move when another one is built, as they could in a vector.
  std::deque<std::string> getattr_;
};

// What a child forked after the connect gets of the gateway's calls: every one ends at once.
// The child runs no test macros and leaves by _exit, as a forked child of this program must.
int RefusedInForkedChild(uint64_t fs, const Fid& root, const std::string& getattr) {
  const auto start = std::chrono::steady_clock::now();
  // Stores the error in the int it is given. The lambda captures nothing, so it converts to the
  // plain function pointer the calls expect.
  static constexpr auto kKeep = [](void* err, int got) { *static_cast<int*>(err) = got; };
  // Here and below, -1 means that no call-back has run. The values are read without any waiting,
  // so a refusal has to call back before its call returns.
  int forwarded = -1;
  Copies copies;
  SendRequestToYfs(fs, &root, kFileServerProgram, GetattrProc, getattr.data(),
                   static_cast<int>(getattr.size()), Copies::Copy, &copies, kKeep, &forwarded);
  int opened = -1;
  FidMsg fid;
  root.CopyTo(&fid);
  async::Open(reinterpret_cast<VorClient*>(fs), &fid, false, nullptr, nullptr, kKeep, &opened);
  uint64_t word = 0;
  uint32_t type = 0;
  int stated = -1;
  // This call refuses in another way than the two above: it returns -1 and leaves `stated`
  // untouched, as no call-back follows.
  const int queued =
      FileStat(fs, "/", &word, &word, &word, &word, &type, nullptr, nullptr, kKeep, &stated);

  const bool refused =
      forwarded == ENOTRECOVERABLE && opened == ENOTRECOVERABLE && queued == -1 && stated == -1;
  // The result becomes the child's exit status, so 0 is success. The limit of one second catches a
  // refusal that comes only after a time-out.
  return refused && std::chrono::steady_clock::now() - start < std::chrono::seconds(1) ? 0 : 1;
}

TEST_F(ForwardedRequestsTest, AChildForkedAfterTheConnectIsRefusedAtOnce) {
  Copies copies;
  // Shows that the connection works in the parent before the fork, so the child's refusals cannot
  // come from a failed connect.
  ASSERT_EQ(ToServer(GetattrProc, &copies), 0);
  // Built in the parent because RootGetattr uses a test macro, which the child must not run.
  const std::string getattr = RootGetattr();
  const Fid root = Fid::VolumeRoot(cluster_.root_volume().root_cid);

  const pid_t child = fork();
  if (child == 0) _exit(RefusedInForkedChild(fs_, root, getattr));
  int status = -1;
  // The child is polled with WNOHANG and a deadline, since a plain wait would hang the whole test
  // if the child hung.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // If the child is still running at the deadline, `status` is still -1, which WIFEXITED does not
  // take for a normal exit. The child is then killed and waited for, so that it does not stay
  // behind.
  if (!WIFEXITED(status)) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ToServer(GetattrProc, &copies), 0) << "the parent goes on";
}

TEST_F(ForwardedRequestsTest, AFileServersRepliesReachTheGatewayUnchanged) {
  Copies copies;
  EXPECT_EQ(ToServer(GetattrProc, &copies), 0);
  ASSERT_EQ(copies.replies.size(), 1u);
  GetattrResponse reply;
  ASSERT_TRUE(reply.ParseFromString(copies.replies[0]));
  EXPECT_TRUE(reply.has_attr());

  // An error status in the reply becomes the error of the call, and yet the bytes are handed over
  // as well, so the gateway can read the rest of the reply.
  faults().Add(standin::FileCall(GetattrProc), Fault().Answer(EACCES));
  EXPECT_EQ(ToServer(GetattrProc, &copies), EACCES);
  ASSERT_EQ(copies.replies.size(), 2u);
  ASSERT_TRUE(reply.ParseFromString(copies.replies[1]));
  EXPECT_EQ(reply.status(), EACCES);

  // Bytes that cannot be parsed give no status to pass on, so the call ends with EPROTO.
  faults().Add(standin::FileCall(GetattrProc), Fault().AnswerBytes("\xff\xff"));
  EXPECT_EQ(ToServer(GetattrProc, &copies), EPROTO);

  // Sent and answered, but the library cannot read the status of this reply.
  copies.replies.clear();
  EXPECT_EQ(ToServer(ReadlinkProc, &copies), EPROTONOSUPPORT);
  EXPECT_EQ(copies.replies.size(), 1u);
}

TEST_F(ForwardedRequestsTest, ARequestInFlightIsListedInTheDebugReport) {
  const auto held = faults().Hold(standin::FileCall(GetattrProc));
  Copies copies;
  AsyncResult result;
  // Passing a result makes ToServer return without waiting. Waiting here would never end, because
  // the request is released only further down.
  ToServer(GetattrProc, &copies, &result);
  ASSERT_TRUE(held->Await());

  PrintServerResponse report;
  FillClientWAInfo(report);
  ASSERT_EQ(report.threads_size(), 1);
  EXPECT_EQ(report.threads(0).threadid(), "YfsRequest");
  // The entry is identified by the address of the argument that the caller gave for its call-back.
  EXPECT_EQ(report.threads(0).opcontext(), reinterpret_cast<uintptr_t>(&result));

  held->Release();
  EXPECT_EQ(result.Wait(), 0);
  // Cleared so that the entry from the first report cannot be counted again; after the call-back
  // the list must be empty.
  report.Clear();
  FillClientWAInfo(report);
  EXPECT_EQ(report.threads_size(), 0);
}

TEST_F(ForwardedRequestsTest, TheCldbsRepliesAreTheGatewaysToRead) {
  Copies copies;
  // Unlike a file server's status, the ENOENT in this reply does not become the call's error: the
  // call gives 0 and the gateway has to read the status itself.
  EXPECT_EQ(ToCldb(99999, &copies), 0);
  ASSERT_EQ(copies.replies.size(), 1u);
  cldb::ContainerLookupResponse reply;
  ASSERT_TRUE(reply.ParseFromString(copies.replies[0]));
  EXPECT_EQ(reply.status(), ENOENT);

  // The 0 above does not mean that replies pass unexamined, as both of these planted answers end
  // in EPROTO.
  for (const char* bytes : {"", "\xff\xff"}) {
    faults().Add(standin::CldbCall(cldb::ContainerLookupProc), Fault().AnswerBytes(bytes));
    EXPECT_EQ(ToCldb(cluster_.root_volume().root_cid, &copies), EPROTO);
  }
}

TEST_F(ForwardedRequestsTest, AssignedContainersAreCachedWithOrWithoutTheReply) {
  // The container exists in the catalog and its description is planted as the answer, so the test
  // knows which cid the cache must hold afterwards.
  const uint32_t cid = cluster_.catalog().CreateContainer(cluster_.root_volume().id).id;
  cldb::ContainerAssignResponse assigned;
  cluster_.catalog().Describe(cid, assigned.add_containers());
  faults().Add(standin::CldbCall(cldb::ContainerAssignProc), Fault().AnswerWith(assigned));

  unsigned char* bytes = nullptr;
  int length = -1;
  IpAddr writer = IpAddr::FromNumeric("127.0.0.9");
  AsyncResult with_reply;
  ContainerAssign(fs_, 2049, false, &writer, 5692, &bytes, &length, AsyncResult::Callback,
                  &with_reply);
  ASSERT_EQ(with_reply.Wait(), 0);
  EXPECT_EQ(length, static_cast<int>(assigned.ByteSizeLong()));
  // Nothing here looked this container up, so the three servers come from the assignment's answer.
  EXPECT_EQ(gateway_client().cid_cache().containers().ValidNumFileServers(cid), 3);
  const auto request =
      log().Messages<cldb::ContainerAssignRequest>(standin::CldbCall(cldb::ContainerAssignProc));
  ASSERT_EQ(request.size(), 1u);
  // The writer's address and the number 2049 travel in the request's client and paramone fields.
  EXPECT_EQ(IpAddr::From(request[0].client()).ToString(), "127.0.0.9");
  EXPECT_EQ(request[0].paramone(), 2049u);

  faults().Add(standin::CldbCall(cldb::ContainerAssignProc), Fault().Answer(ENOSPC));
  AsyncResult without_reply;
  // The writer and both reply pointers may be null. The error still arrives through the call-back.
  ContainerAssign(fs_, 1, false, nullptr, 0, nullptr, nullptr, AsyncResult::Callback,
                  &without_reply);
  EXPECT_EQ(without_reply.Wait(), ENOSPC);
}

TEST_F(ForwardedRequestsTest, InterfacesAreHandedOverBeforeTheCallReturns) {
  // Both functions have the same signature, so one loop over their addresses covers them.
  for (auto* call : {&GetInterfaces, &GetVipInterfaces}) {
    Copies copies;
    AsyncResult result;
    call(fs_, Copies::Copy, &copies, AsyncResult::Callback, &result);
    // Checked before Wait(), which would also accept an answer that came later.
    ASSERT_TRUE(result.done());
    EXPECT_EQ(result.Wait(), 0);
    ASSERT_EQ(copies.replies.size(), 1u);
    ListInterfaceInfo list;
    EXPECT_TRUE(list.ParseFromString(copies.replies[0]));
  }

  AsyncResult local;
  SendRequestToLocalService(fs_, 5660, /*prog=*/1, 1, nullptr, 0, nullptr, nullptr,
                            AsyncResult::Callback, &local);
  EXPECT_EQ(local.Wait(), EINVAL) << "no local service serves that program";

  // Switched off and then on again, so at least one of the two calls must change the setting,
  // whatever it was before.
  SetRdmaTransport(fs_, false);
  EXPECT_FALSE(gateway_client().server_features().supports_rdma());
  SetRdmaTransport(fs_, true);
  EXPECT_TRUE(gateway_client().server_features().supports_rdma());
}

TEST_F(ForwardedRequestsTest, ALocalServiceIsAskedOnceAndItsAnswerIsTheGatewaysToRead) {
  standin::LocalIndexService local(cluster_.AsMember());
  // Matches this one procedure of the index program, both for planting faults and for counting
  // what arrived.
  const standin::Match to_local = {.program = MSIServerProgramId, .procedure = MSIPutProc};
  PutRequest put;
  // Two rows in one request, so that the reply can be checked for one response per row, each with
  // its own version id.
  put.add_rows()->mutable_msirowinfo()->set_actions(1);
  put.add_rows()->mutable_msirowinfo()->set_actions(1);
  const std::string bytes = put.SerializeAsString();
  const auto send = [&](uint16_t port, Copies* copies) {
    AsyncResult done;
    SendRequestToLocalService(fs_, port, MSIServerProgramId, MSIPutProc, bytes.data(),
                              static_cast<int>(bytes.size()), Copies::Copy, copies,
                              AsyncResult::Callback, &done);
    return done.Wait();
  };

  Copies copies;
  ASSERT_EQ(send(local.port(), &copies), 0);
  ASSERT_EQ(copies.replies.size(), 1u);
  PutResponse reply;
  ASSERT_TRUE(reply.ParseFromString(copies.replies[0]));
  ASSERT_EQ(reply.msiresponses_size(), 2);
  EXPECT_NE(reply.msiresponses(0).versionid(), reply.msiresponses(1).versionid());
  // The request goes to the loopback address at the port given, and its body arrives byte for byte
  // as it was sent.
  const standin::Request arrived = log().Last(to_local);
  EXPECT_EQ(arrived.endpoint.address, "127.0.0.1");
  EXPECT_EQ(arrived.endpoint.port, local.port());
  EXPECT_EQ(arrived.body, bytes);

  // The reply's status is left to the gateway, and a lost connection is not tried again.
  faults().Add(to_local, Fault().Answer(EACCES));
  EXPECT_EQ(send(local.port(), &copies), 0);
  ASSERT_TRUE(reply.ParseFromString(copies.replies.back()));
  EXPECT_EQ(reply.status(), EACCES);
  // The reset below strikes after the request has arrived, so the lost try is itself in the log.
  // One more entry means a single try; a repeat would have made it two.
  const size_t before = log().Count(to_local);
  faults().Add(to_local, Fault().Reset(standin::When::kBeforeReply));
  EXPECT_NE(send(local.port(), &copies), 0);
  EXPECT_EQ(log().Count(to_local), before + 1);
  // The two replies are the good one and the one with EACCES. The lost connection added none.
  EXPECT_EQ(copies.replies.size(), 2u);

  // The index program is only on the local file server's ports.
  EXPECT_EQ(send(LocalIndexPortBeyond(), &copies), EINVAL);
}

}  // namespace
}  // namespace vorn::fs
