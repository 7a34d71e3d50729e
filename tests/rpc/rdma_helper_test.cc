/*
 * Installs a table of stub callbacks as the RDMA layer and checks when the transport calls them
 * and what it does with their results. Most stubs leave a line in events; others fill in a message
 * or complete with a fixed error that the test can recognise at the far end. Nothing is sent by
 * RDMA: the calls run over the ordinary transport, and the tests look at the callbacks, the
 * headers and the status codes.
 */
#include "rpc/rdma/rdma_helper.h"

#include "base/iovec.h"
#include "proto/common.pb.h"
#include "proto/rdma.pb.h"
#include "proto/rpcadminserver.pb.h"
#include "rpc/rpc_fixture.h"
#include "standin/net/caller.h"

namespace vorn::test {
namespace {

using namespace fs;
using testing::ElementsAre;

// What the test's layer has been told about peers on 127.0.0.2. Read it after the RPC thread has
// been waited for.
std::vector<std::string> events;
// Set by the test thread and read by fill_access_info when a header is made, hence atomic. At 0
// the record stays empty.
std::atomic<int> segments_to_send = 0;

// Peers at other addresses are dropped, so the list of events can be compared exactly.
void Note(const char* event, const IpAddr& addr) {
  if (addr == IpAddr::V4(0x7f000002)) {
    events.push_back(event);
  }
}

constexpr RdmaHelper kLayer = {
    .register_endpoint =
        [](int, uint64_t, std::span<const uint32_t> ipv4, const RdmaEndpoint& endpoint) {
          EXPECT_THAT(ipv4, testing::Contains(0x7f000001));
          events.push_back("listening " + std::to_string(endpoint.rdma_port));
        },
    .port = [](int) -> uint16_t { return 4791; },
    .context_of = [](RpcBinding& binding) -> void* { return &binding; },
    .fill_access_info =
        [](RpcBinding&, RdmaAccessInfo* info) {
          while (info->segments_size() < segments_to_send) {
            info->add_segments();
          }
        },
    .access_info_arrived =
        [](RpcBinding&, const RdmaAccessInfo& info) {
          events.push_back("segments " + std::to_string(info.segments_size()));
        },
    .register_address = [](RpcBinding&, const IpAddr& addr) { Note("address", addr); },
    .connecting = [](RpcBinding&, const IpAddr& addr) { Note("connecting", addr); },
    .start_transfer = [](RpcBinding&, const IpAddr& addr) { Note("transfer", addr); },
    .closed = [](RpcBinding&, const IpAddr& addr) { Note("closed", addr); },
    .begin_refresh = [](RpcBinding&, const IpAddr& addr) { Note("begin", addr); },
    .end_refresh = [](RpcBinding&, const IpAddr& addr) { Note("end", addr); },
    .dump_server_info =
        [](const RdmaDumpServerInfoRequest&, RdmaDumpServerInfoResponse* response,
           RpcCompletion done) {
          // The response is filled in before the call completes with an error, so the test can see
          // that both reach the caller.
          response->add_devices();
          done(Status(EBUSY));
        },
    .read = [](RpcCallContext&, IovSpan, IovSpan, RpcCompletion done) { done(Status(EIO)); },
};

class RdmaHelperTest : public PlainAndSecureTest {
 protected:
  RdmaHelperTest() {
    // Must precede StartRpc: the endpoint is reported while the transport starts, and "listening
    // 4791" is the first event expected.
    g_RdmaHelper = &kLayer;
    port_ = StartRpc({.rdma_port = 4791, .programs = {kTestProgram}});
  }

  uint16_t port_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Both, RdmaHelperTest, testing::Bool(), SecurityName);

TEST_P(RdmaHelperTest, FollowsTheLifeOfAConnection) {
  BindingRequest request = RequestFor(StartNode(2));
  request.ips.erase(request.ips.begin());
  RpcBinding* binding = RpcBinding::GetBindingTo(request);
  binding->SetRdmaPort(4791);
  for (int calls = 0; calls < 20; ++calls) {
    ASSERT_OK(Echo(binding, "bulk", kEcho, {.starts_rdma = true}));
  }
  ASSERT_OK(RpcThr::CloseBinding(binding));
  EXPECT_EQ(RefreshRdmaConnections(*binding), 1u);
  // Twenty calls asked for RDMA, yet there is one "transfer". The refresh after the close adds
  // "begin" and "end" for the one address it counted.
  EXPECT_THAT(events, ElementsAre("listening 4791", "address", "address", "connecting", "transfer",
                                  "closed", "begin", "end"));
}

TEST_P(RdmaHelperTest, AnAccessRecordTravelsOnlyWhileTheHeaderHasRoom) {
  standin::Node& node = StartNode();
  int largest = 0;
  // Each segment adds at least two bytes, a tag and a length, so 255 of them take 510 or more.
  // Somewhere on the way the record stops fitting, and the calls must go on succeeding without it.
  for (int segments = 0; segments < 256; ++segments) {
    segments_to_send = segments;
    ASSERT_OK(Echo(BindingTo(node))) << segments;
    const RpcHeader header = *node.log().Last().header;
    EXPECT_EQ(header.rdmaport(), 4791u);
    EXPECT_TRUE(segments != 0 || !header.has_rdmaaccessinfo());
    largest = std::max<int>(largest, header.ByteSizeLong() + (GetParam() ? 32 : 0));
  }
  // Shows that the record was still sent when the header was nearly full, and not given up early.
  EXPECT_GE(largest, 511);

  RdmaAccessInfo info;
  info.add_segments();
  // Puts a record with one segment into the node's reply, to test the receiving side.
  node.faults().Add(kEchoCall, standin::Fault().EditHeader([&](RpcHeader& header) {
    header.set_rdmaaccessinfo(info.SerializeAsString());
  }));
  ASSERT_OK(Echo(BindingTo(node)));
  EXPECT_EQ(events.back(), "segments 1");
}

TEST_P(RdmaHelperTest, ServesDiagnosticsAndPayloadReads) {
  standin::Caller caller({"127.0.0.1", port_},
                         {authority_ ? std::optional(authority_->Issue()) : std::nullopt});
  RdmaDumpServerInfoResponse dump;
  ASSERT_OK(caller.Call(RpcAdminServerProgramId, RdmaDumpServerInfoProc,
                        RdmaDumpServerInfoRequest(), &dump));
  // The layer's error travels inside the response, while the call itself succeeds.
  EXPECT_EQ(dump.status(), EBUSY);
  EXPECT_EQ(dump.devices_size(), 1);

  ASSERT_OK(caller.Send({.program = kTestProgram,
                         .edit_header = [](RpcHeader& header) { header.set_rdmapayload(true); }}));
  const IncomingCall call = RpcThr::FetchNewCall(0);
  const iovec one[] = {MakeIov("room")};
  std::vector<int> codes;
  const auto note = [&](Status status) { codes.push_back(status.code()); };
  GetDataByRdma(call.get(), {}, {}, note);
  GetDataByRdma(call.get(), one, {}, note);
  GetDataByRdma(call.get(), one, one, note);
  g_RdmaHelper = &RdmaDefaultHelper;
  GetDataByRdma(call.get(), one, one, note);
  // In order: no local room is success with nothing to do, room without a remote side is invalid,
  // both together reach the layer's read, and the default helper supports none of it. The codes
  // are read at once, so the completions must have run before GetDataByRdma returns.
  EXPECT_THAT(codes, ElementsAre(0, EINVAL, EIO, ENOTSUP));
  EXPECT_FALSE(CanCarryRdma(*call->binding));
}

}  // namespace
}  // namespace vorn::test
