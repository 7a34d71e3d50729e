#include "rpc/net/sockets.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>

#include "base/format.h"
#include "support/stream_capture.h"

namespace vorn::test {
namespace {

using namespace fs;
using testing::HasSubstr;

IpAddr Ip(std::string_view text) { return IpAddr::FromNumeric(text); }

// The accepted end of a loopback connection from `client` to a listener of `family`.
struct AcceptedPair {
  AcceptedPair(IpFamily family, const char* client) {
    Result<BoundSocket> listener = Listen(family, 0);
    EXPECT_TRUE(listener.ok());
    if (!listener.ok()) return;
    const IpAddr target = Ip(client);
    sockaddr_storage address;
    const socklen_t size = SocketAddr(target, listener->port).toSockaddr(&address);
    out = UniqueFd(socket(target.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect(out.get(), reinterpret_cast<sockaddr*>(&address), size) != 0) return;
    pollfd ready = {.fd = listener->fd.get(), .events = POLLIN};
    if (poll(&ready, 1, 5000) == 1) {
      in = UniqueFd(accept4(listener->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
  }

  UniqueFd out;
  UniqueFd in;
};

TEST(SocketsTest, GetPeerIpNamesTheOtherEndOfAConnection) {
  // An IPv4 peer of a socket that serves both families still has an IPv4 number.
  for (const IpFamily family : {AF_INET, GetNativeIpAddrFamily()}) {
    const AcceptedPair pair(family, "127.0.0.1");
    ASSERT_TRUE(pair.in) << family;
    EXPECT_EQ(GetPeerIp(pair.in.get()), 0x7f000001u);
    IpAddr peer;
    GetPeerIp(pair.in.get(), &peer);
    EXPECT_EQ(peer, Ip("127.0.0.1"));
  }

  if (GetNativeIpAddrFamily() != AF_INET6) GTEST_SKIP() << "no IPv6 here";
  const AcceptedPair pair(AF_INET6, "::1");
  if (!pair.in) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(GetPeerIp(pair.in.get()), 0u);
  IpAddr peer;
  GetPeerIp(pair.in.get(), &peer);
  EXPECT_EQ(peer, Ip("::1"));
}

TEST(SocketsTest, GetPeerIpOfAnUnconnectedSocketSaysSoAndChangesNothing) {
  const UniqueFd lone(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const StreamCapture log(stderr);
  EXPECT_EQ(GetPeerIp(lone.get()), 0u);
  IpAddr peer = Ip("10.0.0.9");
  GetPeerIp(lone.get(), &peer);
  EXPECT_EQ(peer, Ip("10.0.0.9"));
  EXPECT_THAT(log.Text(), HasSubstr(StrFormat("GetPeerIp getpeername: error %d for socket %d\n",
                                              ENOTCONN, lone.get())));
}

TEST(SocketsTest, ConvertsAddressesForTheSocketInterface) {
  struct Case {
    const char* addr;  // null for no address at all
    int v4_status;
    const char* v4;
    int v6_status;
    const char* v6;  // what a form set to fe80::99 holds afterwards
  };
  const Case cases[] = {
      {"10.1.2.3", 0, "10.1.2.3", EINVAL, "fe80::99"},
      {"fd00::7", EINVAL, "255.255.255.255", 0, "fd00::7"},
      {"", 0, "0.0.0.0", 0, "::"},
      {nullptr, 0, "0.0.0.0", 0, "::"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr != nullptr ? c.addr : "null");
    const IpAddr given = c.addr != nullptr ? Ip(c.addr) : IpAddr();
    const IpAddr* addr = c.addr != nullptr ? &given : nullptr;

    in_addr v4 = {};
    EXPECT_EQ(GetIPv4SocketAddr(&v4, addr).code(), c.v4_status);
    char text[INET6_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &v4, text, sizeof(text)), c.v4);

    in6_addr v6;
    inet_pton(AF_INET6, "fe80::99", &v6);
    EXPECT_EQ(GetIPv6SocketAddr(&v6, addr).code(), c.v6_status);
    EXPECT_STREQ(inet_ntop(AF_INET6, &v6, text, sizeof(text)), c.v6);
  }
}

}  // namespace
}  // namespace vorn::test
