#include <signal.h>

#include <array>

#include "rpc/binding/ip_stats.h"
#include "rpc/rpc_fixture.h"
#include "rpc/rpc_server.h"
#include "standin/net/socket.h"
#include "support/stream_capture.h"

namespace vorn::test {
namespace {

using namespace fs;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;

IpAddr Ip(std::string_view text) { return IpAddr::FromNumeric(text); }

using StartUpTest = RpcTest;

TEST_F(StartUpTest, StartsAtMostFourInstancesAndEachOnlyOnce) {
  const uint16_t port = StartRpc({}, 6);
  EXPECT_EQ(RpcThr::numRpcThrServers(), 4);
  EXPECT_THAT(RpcThr::InitializeInstance({}, 0), IsOkAndHolds(port));
  EXPECT_THAT(RpcThr::InitializeInstance({}, 4), StatusIs(EINVAL));
  EXPECT_EQ(signal(SIGPIPE, SIG_IGN), SIG_IGN);

  OnRpcThread([] {
    RpcEntrances& entrances = RpcServer::Of(0)->entrances();
    for (int listeners = 2; listeners <= 5; ++listeners) {
      EXPECT_THAT(entrances.ListenOn(0, true), StatusIs(listeners <= 4 ? 0 : E2BIG));
    }
  });
}

TEST_F(StartUpTest, ABusyPortFailsTheStartAndLeavesRoomForAnother) {
  const auto handler = +[](int) {};
  signal(SIGPIPE, handler);
  ASSERT_OK_AND_ASSIGN(const auto busy, standin::Socket::Listen({"127.0.0.1", 0}));
  EXPECT_THAT(RpcThr::Initialize({.port = busy.local().port}, 2), StatusIs(EADDRINUSE));
  EXPECT_EQ(RpcThr::numRpcThrServers(), 0);

  StartRpc();
  EXPECT_OK(Echo(BindingTo(StartNode())));
  EXPECT_EQ(signal(SIGPIPE, SIG_IGN), handler);
}

TEST_F(StartUpTest, WithoutASourceAddressACallFailsAndTheProcessLives) {
  const ScopedEnv subnets("VORN_SUBNETS", "127.0.0.0/8");
  ScopedEnv honour("VORN_SOURCE_HONOUR_SUBNETS", "true");
  StartRpc();
  honour.Set("TRUE");
  ASSERT_OK(RpcThr::InitializeInstance({}, 1));

  const standin::Node& node = StartNode();
  EXPECT_THAT(Echo(BindingTo(node, 0)), StatusIs(EHOSTUNREACH));
  EXPECT_OK(Echo(BindingTo(node, 1)));
}

TEST_F(StartUpTest, TracesToItsStreamAndCountsCallsInTheHostsMemory) {
  const ScopedEnv level("VORN_RPCTRACE", "6");
  static std::array<IpStatRec, 5> records;
  FILE* stream = tmpfile();
  StartRpc({.trace_stream = stream, .ip_stats = std::as_writable_bytes(std::span(records))});
  const standin::Node& node = StartNode();
  ASSERT_OK(Echo(BindingTo(node)));
  ASSERT_OK(Echo(BindingTo(node), "x", kEchoToo, {.quiet = true}));

  const std::string trace = ContentOf(stream);
  EXPECT_THAT(trace, HasSubstr("<ReplyArrived ip 127.0.0.1 proc 667.1 seq 1 callid 1 "));
  EXPECT_THAT(trace, testing::Not(HasSubstr("<ReplyArrived ip 127.0.0.1 proc 667.22")));
  EXPECT_THAT(trace, testing::Not(HasSubstr("(missing)")));
  // Record 2 is that of our own endpoint.
  EXPECT_THAT(records[3], testing::FieldsAre(0, 2, Ip("127.0.0.1"), node.port()));
}

TEST(LocalAddressesTest, KeepsTheUsableAndOrdersSourcesBySubnet) {
  const std::vector<InterfaceAddress> found = {
      {"lo", Ip("127.0.0.1")},     {"eth0", Ip("10.1.0.1")}, {"eth0:~m0", Ip("10.1.0.2")},
      {"eth1", Ip("10.2.0.1")},    {"eth1", Ip("10.2.0.1")}, {"eth2", Ip("10.2.0.2")},
      {"eth3", Ip("192.168.0.1")}, {"eth0", Ip("fe80::1")},  {"eth0", Ip("fd00::1")},
  };
  const SubnetRules rules = {ExtractSubnets(" 10.1.0.0/16, nonsense ,10.2.0.0/16,fc00::/6")};
  const LocalAddresses local(found, rules, false);

  EXPECT_THAT(local.GetLocalIpAddresses(),
              ElementsAre(Ip("10.1.0.1"), Ip("10.2.0.1"), Ip("10.2.0.2"), Ip("fd00::1")));
  EXPECT_TRUE(local.IsLocalIP(Ip("127.0.0.1")));
  for (int i = 0; i < 10; ++i) {
    const std::vector<IpAddr> sources = local.GetLocalIpSources(Ip("10.2.9.9"));
    ASSERT_THAT(sources, UnorderedElementsAre(Ip("10.1.0.1"), Ip("10.2.0.1"), Ip("10.2.0.2")));
    EXPECT_EQ(sources.back(), Ip("10.1.0.1"));
  }
  EXPECT_EQ(ExtractSubnets("1.0.0.0/8,2.0.0.0/8,3.0.0.0/8,4.0.0.0/8,5.0.0.0/8").size(), 4u);
}

TEST(ExternalAddressesTest, ReadsAddressesAndPortGroups) {
  const std::vector<InterfaceAddress> found = {{"eth0", Ip("10.1.0.1")}};
  const LocalAddresses local(found, {}, false);
  const auto read = [&](const char* setting) {
    const ScopedEnv variable("VORN_EXTERNAL", setting);
    return ExternalAddresses::FromEnvironment(local, 1);
  };

  const ExternalAddresses external = read("10.0.0.5, 10.1.0.1; 7222,0x1c37,3,4,5 : 010");
  EXPECT_THAT(external.ips, ElementsAre(Ip("10.0.0.5")));
  EXPECT_EQ(external.port, 7223);
  EXPECT_THAT(external.ports.groups[0].ports, ElementsAre(7222, 7223, 3, 4));
  EXPECT_THAT(external.ports.groups[1], testing::FieldsAre(ElementsAre(8, 0, 0, 0), 1));
  EXPECT_TRUE(external.ports.configured);

  for (const char* useless : {"10.1.0.1", "10.0.0.5,x y;1,2", "10.0.0.5;1,2,port"}) {
    EXPECT_FALSE(read(useless).ports.configured) << useless;
    EXPECT_EQ(read(useless).port, 0) << useless;
  }
}

}  // namespace
}  // namespace vorn::test
