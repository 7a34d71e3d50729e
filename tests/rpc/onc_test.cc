/*
 * Feeds the ONC service hand-built calls, over a socket or as if they had come by RDMA, and checks
 * which are served, refused or answered. OncCall builds a message and Record frames it for the
 * socket; RDMA messages go in unframed. Accepted calls come out of FetchNewCall, and Reply answers
 * them, blocking until the completion has run.
 */
#include "base/byte_order.h"
#include "base/iovec.h"
#include "rpc/onc/onc_service.h"
#include "rpc/rdma/rdma_helper.h"
#include "rpc/rpc_fixture.h"
#include "rpc/rpc_server.h"
#include "standin/net/socket.h"

namespace vorn::test {
namespace {

using namespace fs;

constexpr uint32_t kNfs = 100003;
constexpr uint32_t kNfsRead = 6;
constexpr uint32_t kNfsWrite = 7;

// Lays the words out big-endian, four bytes each, as ONC RPC expects: Words({23}) gives 00 00 00
// 17. The exchange hands over the current position and moves next on by four.
std::string Words(std::initializer_list<uint32_t> words) {
  std::string bytes(4 * words.size(), '\0');
  char* next = bytes.data();
  for (const uint32_t word : words) {
    StoreBE<uint32_t>(std::exchange(next, next + 4), word);
  }
  return bytes;
}

// The header is six words: transaction id, message type (0 is a call), RPC version, program,
// program version and procedure. The size counts these 24 bytes too, so 1536 leaves 1512 bytes of
// pattern, and 23 cuts the header one byte short.
std::string OncCall(uint32_t procedure, size_t size, uint32_t program = kNfs,
                    uint32_t version = 2) {
  return (Words({77, 0, version, program, 3, procedure}) + Pattern(size)).substr(0, size);
}

// The top bit marks the last fragment and the other 31 hold the length: a call of 24 bytes is
// preceded by 80 00 00 18.
std::string Record(const std::string& call) {
  return Words({0x8000'0000 | static_cast<uint32_t>(call.size())}) + call;
}

// The completion writes to locals of this frame, which is sound because the function does not
// return before done is set. The result is stored first, so it is complete when the wait ends.
Status Await(const std::function<void(RpcCompletion)>& start) {
  Event done;
  Status result;
  start([&](Status status) {
    result = status;
    done.Set();
  });
  done.Wait();
  return result;
}

Status Reply(IncomingCall call) {
  static const iovec reply[] = {MakeIov("re"), MakeIov("ply")};
  return Await([&](RpcCompletion done) { SendONCReply(std::move(call), reply, done); });
}

class OncTest : public RpcTest {
 protected:
  OncTest() {
    // Must come before StartRpc, which marks the cluster as not secure if there is no authority
    // yet.
    MakeSecure();  // which ONC clients know nothing of
    StartRpc();
    EXPECT_OK(RpcThr::ExportProgram(new RpcProgram(kNfs)));
    OnRpcThread([&] { port_ = server().entrances().ListenONC(0).value_or(0); });
  }

  static RpcServer& server() { return *RpcServer::Of(0); }

  standin::Socket Send(const std::string& bytes) const {
    standin::Socket socket = *standin::Socket::Connect({"127.0.0.1", port_}, Seconds(60));
    EXPECT_OK(socket.Write({standin::Slice(bytes)}));
    return socket;
  }

  uint16_t port_ = 0;
};

TEST_F(OncTest, ServesCallsAndTakesALongOneOnlyAsAnNfsWrite) {
  const std::string read = OncCall(kNfsRead, 1536);
  const std::string write = OncCall(kNfsWrite, 20'000);
  const standin::Socket socket = Send(Record(write) + Record(write) + Record(read));

  IncomingCall call = RpcThr::FetchNewCall(0);
  EXPECT_EQ(call->procedure, kNfsWrite);
  // A long write arrives in two parts: the start is in the body, and the rest has to be fetched as
  // payload.
  std::string rest(call->payload_length, '\0');
  ASSERT_OK(RpcThr::GetData(call.get(), std::array{MakeIov(rest)}));
  EXPECT_TRUE(call->body + rest == write);
  EXPECT_OK(Reply(std::move(call)));
  EXPECT_OK(Reply(RpcThr::FetchNewCall(0)));  // its payload is skipped
  std::string replies(10, '\0');
  ASSERT_OK(standin::SocketReader(socket).Read(replies.data(), replies.size()));
  EXPECT_EQ(replies, "replyreply");

  // That this call comes out whole shows that the reader found the next record behind the unread
  // payload.
  call = RpcThr::FetchNewCall(0);
  EXPECT_TRUE(call->body == read);
  ASSERT_OK(RpcThr::CloseBinding(call->binding));
  EXPECT_THAT(Reply(std::move(call)), StatusIs(ENOTCONN));
}

TEST_F(OncTest, ClosesTheConnectionOverAnyOtherRecord) {
  // The first three are bare record marks without the last-fragment bit. The others are complete
  // records: a read one byte over the 1536 served above, another program, and another program
  // version.
  for (const std::string& bytes :
       {Words({0}), Words({23}), Words({131'572}), Record(OncCall(kNfsRead, 1537)),
        Record(OncCall(1, 24, kNfs + 1)), Record(OncCall(1, 24, kNfs, 3))}) {
    char byte;
    EXPECT_THAT(Send(bytes).Read(&byte, 1), StatusIs(ECONNRESET)) << bytes.size();
  }
}

TEST_F(OncTest, ACallByRdmaIsAnsweredThroughTheLayer) {
  RpcBinding* client = nullptr;
  OnRpcThread([&] { client = &CreateAnonRdmaOnc(server(), IpAddr::V4(0x7f000009), port_, 20049); });
  const auto deliver = [&](const std::string& message) {
    Status result;
    OnRpcThread([&] { result = DataArrivedOnRdmaOnc(*client, message, {.argument = 42}); });
    return result;
  };
  EXPECT_THAT(deliver(OncCall(1, 24, kNfs + 1)), StatusIs(ENOSYS));
  EXPECT_THAT(deliver(OncCall(1, 23)), StatusIs(ESPIPE));
  ASSERT_OK(deliver(OncCall(kNfsRead, 100)));
  // No layer has been installed yet, so the call is accepted but its reply has no way out.
  EXPECT_THAT(Reply(RpcThr::FetchNewCall(0)), StatusIs(ENOTSUP));

  // Static because g_RdmaHelper keeps a pointer to it after the test body has ended.
  static const RdmaHelper layer = {
      .onc_read = [](RpcCallContext&, IovSpan, RpcCompletion done) { done(Status(EIO)); },
      .onc_send =
          [](const RpcCallContext& call, IovSpan reply, RpcCompletion done) {
            EXPECT_EQ(call.rdma_onc->argument, 42u);
            EXPECT_EQ(IovsToString(reply), "reply");
            done(Status::Ok());
          },
  };
  g_RdmaHelper = &layer;
  ASSERT_OK(deliver(OncCall(kNfsWrite, 100)));
  IncomingCall call = RpcThr::FetchNewCall(0);
  EXPECT_THAT(Await([&](auto done) { GetDataByRdma(call.get(), {}, {}, done); }), StatusIs(EIO));
  EXPECT_OK(Reply(std::move(call)));

  ASSERT_OK(RpcThr::CloseBinding(client));
  EXPECT_THAT(deliver(OncCall(kNfsRead, 100)), StatusIs(ENOTCONN));
}

}  // namespace
}  // namespace vorn::test
