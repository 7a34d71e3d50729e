/*
 * Checks calls that a process sends to its own server, with the test thread at both ends. A test
 * starts a PendingCall, takes the queued call with FetchNewCall(0), answers it with SendReply and
 * then looks at the caller's result. Blocking requests appear just where this thread does not have
 * to answer them. A PendingCall waits in its destructor, so it needs a reply or a rejection before
 * it leaves scope.
 */
#include "base/iovec.h"
#include "proto/common.pb.h"
#include "proto/rpcadminserver.pb.h"
#include "rpc/rpc_fixture.h"
#include "rpc/rpc_server.h"

namespace vorn::test {
namespace {

using namespace fs;

// The test thread is both the caller and the program.
class LocalCallTest : public RpcTest {
 protected:
  // StartRpc runs inside the initializer, so the transport is up and its port known before the
  // binding is looked up.
  RpcBinding* const self_ = RpcBinding::GetBindingTo(
      {.ips = {IpAddr::FromNumeric("127.0.0.1")}, .port = StartRpc({.programs = {kTestProgram}})});
};

TEST_F(LocalCallTest, CopiesBothPayloadsAcrossVectorBoundaries) {
  std::string back(8, '\0');
  const iovec sent[] = {MakeIov("abc"), MakeIov("defgh")};
  // The eight bytes are cut 3+5 when sent, 4+4 when read and 1+7 when returned, so no two steps
  // share a boundary.
  const iovec room[] = {MakeIov(back.data(), 1), MakeIov(back.data() + 1, 7)};
  const PendingCall pending(self_, kEcho, {.payload = sent, .place_payload = [&](uint32_t n, bool) {
                                             EXPECT_EQ(n, 8u);
                                             return std::span(room);
                                           }});

  IncomingCall call = RpcThr::FetchNewCall(0);
  EXPECT_EQ(call->body, Text("pending").SerializeAsString());
  EXPECT_EQ(call->payload_length, 8u);
  EXPECT_TRUE(call->rights.privileged);
  std::string read(8, '\0');
  const iovec halves[] = {MakeIov(read.data(), 4), MakeIov(read.data() + 4, 4)};
  // Four bytes of room cannot take a payload of eight. The refusal must leave the payload
  // readable, since the next line fetches it whole.
  EXPECT_THAT(RpcThr::GetData(call.get(), {halves, 1}), StatusIs(EPROTO));
  EXPECT_OK(RpcThr::GetData(call.get(), halves));
  const Key answer = Text("answer");
  EXPECT_OK(RpcThr::SendReply(std::move(call), &answer, {.payload = halves}));

  EXPECT_OK(pending.Wait());
  EXPECT_EQ(pending.answer(), "answer");
  EXPECT_EQ(back, "abcdefgh");
  OnRpcThread([] { EXPECT_EQ(RpcServer::Of(0)->stats().connections_added, 0u); });
}

TEST_F(LocalCallTest, TakesABodyInWireFormInPlaceOfTheMessage) {
  const std::string body = Text("in wire form").SerializeAsString();
  const iovec sent[] = {MakeIov("abc")};
  const PendingCall pending(self_, kEcho, {.serialized = body, .payload = sent});

  IncomingCall call = RpcThr::FetchNewCall(0);
  EXPECT_EQ(call->body, body);
  EXPECT_EQ(call->payload_length, 3u);
  std::string read(3, '\0');
  const iovec into[] = {MakeIov(read)};
  EXPECT_OK(RpcThr::GetData(call.get(), into));
  EXPECT_EQ(read, "abc");
  const Key answer = Text("answer");
  EXPECT_OK(RpcThr::SendReply(std::move(call), &answer, {}));
  EXPECT_OK(pending.Wait());
  EXPECT_EQ(pending.answer(), "answer");
}

TEST_F(LocalCallTest, AnUnusableReplyFailsBothSides) {
  const Key good = Text("good");
  const RpcShutdownResponse incomplete;
  const iovec rubbish[] = {MakeIov("\xff")};
  const std::tuple<const RpcMessage*, IovSpan, int> cases[] = {
      {&incomplete, {}, EPERM}, {nullptr, rubbish, ENOENT}, {&good, rubbish, EPROTO}};
  for (const auto& [message, payload, code] : cases) {
    // This call offers no room for a reply payload. Whatever is wrong with the reply, replier and
    // caller must see the same code.
    const PendingCall pending(self_, kEcho);
    EXPECT_THAT(RpcThr::SendReply(RpcThr::FetchNewCall(0), message, {.payload = payload}),
                StatusIs(code));
    EXPECT_THAT(pending.Wait(), StatusIs(code));
  }

  const PendingCall rejected(self_, kEcho);
  EXPECT_OK(RpcThr::RejectCall(RpcThr::FetchNewCall(0)));
  EXPECT_THAT(rejected.Wait(), StatusIs(ENOSYS));
}

TEST_F(LocalCallTest, TakesRawBodiesAndRefusesWhatNoFrameCouldCarry) {
  const iovec level_minus_one[] = {MakeIov("\x08\xff\xff\xff\xff\xff"),
                                   MakeIov("\xff\xff\xff\xff\x01")};
  RpcTraceResponse response;
  EXPECT_OK(RpcThr::SendRequest(
      self_, RpcAdminServerProgramId, TraceLevelProc, nullptr, nullptr,
      {.payload = level_minus_one,
       .raw_reply = [&](std::string_view body) { response.ParseFromString(std::string(body)); }}));
  EXPECT_TRUE(response.has_level());

  EXPECT_THAT(RpcThr::SendRequest(self_, 999, 1, nullptr, nullptr), StatusIs(ENOSYS));
  // Echo blocks and nobody fetches calls here, so the refusal must come without any reply from
  // this thread.
  EXPECT_THAT(Echo(self_, std::string(kMaxBodyLen - 5, 'x')), StatusIs(ENOSYS));
}

}  // namespace
}  // namespace vorn::test
