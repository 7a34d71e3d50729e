#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>

#include "base/address_util.h"
#include "base/socket_addr.h"
#include "base/strings.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"

// This program's resolver: the name "a+b" has the numeric addresses a and b.
int getaddrinfo(const char* name, const char*, const addrinfo*, addrinfo** answers) {
  using namespace vorn::fs;
  EXPECT_FALSE(*name == '\0' || IsAllDigits(name)) << "looked up '" << name << "'";
  *answers = nullptr;
  addrinfo** link = answers;
  for (const std::string_view text : Split(name, '+')) {
    auto* address = new sockaddr_storage;
    SocketAddr(IpAddr::FromNumeric(text), 0).toSockaddr(address);
    *link = new addrinfo{.ai_addr = reinterpret_cast<sockaddr*>(address)};
    link = &(*link)->ai_next;
  }
  return 0;
}

void freeaddrinfo(addrinfo* answers) noexcept {
  while (answers != nullptr) {
    delete reinterpret_cast<sockaddr_storage*>(answers->ai_addr);
    delete std::exchange(answers, answers->ai_next);
  }
}

namespace vorn::fs {
namespace {

using testing::HasSubstr;

IpAddr Ip(std::string_view text) { return IpAddr::FromNumeric(text); }

TEST(IpAddrTest, PrintsAndClassifies) {
  const struct {
    const char* text;
    const char* printed;
    bool loopBack;
    bool linkLocal;
  } cases[] = {
      {"10.1.2.3", "10.1.2.3", false, false},
      {"127.0.255.255", "127.0.255.255", true, false},
      {"127.1.0.1", "127.1.0.1", false, false},
      {"169.254.3.4", "169.254.3.4", false, true},
      {"254.128.0.1", "254.128.0.1", false, false},
      {"::", "::0", false, false},
      {"::1", "::1", true, false},
      {"::100", "::0000:0100", false, false},
      {"::ffff:10.1.2.3", "::0000:ffff:0a01:0203", false, false},
      {"0:0:0:1::", "::0000:0001:0000:0000:0000:0000", false, false},
      {"fe80::1", "fe80:0000:0000:0000:0000:0000:0000:0001", false, true},
      {"febf::1", "febf:0000:0000:0000:0000:0000:0000:0001", false, false},
      {"10.1.2", "Invalid IP", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ip(c.text).ToString(), c.printed);
    EXPECT_EQ(Ip(c.text).isLoopBack(), c.loopBack) << c.text;
    EXPECT_EQ(Ip(c.text).isLinkLocal(), c.linkLocal) << c.text;
  }
}

TEST(IpAddrTest, HashesAndDescribes) {
  EXPECT_EQ(Ip("::1").hash(), 13653014496783419566u);
  EXPECT_EQ(IpAddr().hash(), 0u);
  EXPECT_EQ(IpAddr().debugString(), "IP Type: Invalid\n");
  EXPECT_EQ(Ip("10.1.2.3").debugString(),
            "IPv4 Address: 10.1.2.3\nIPv4 Value: 167838211\nHash Value: 167838211\n"
            "Is LoopBack: False\nIs LinkLocal: False\n");
  EXPECT_THAT(Ip("::1").debugString(),
              HasSubstr("  S6ADDR[15] = 01\nIPv6 Value:\n  ipv6[0] = 02x0\n"
                        "  ipv6[1] = 02x100000000000000\n"));
}

TEST(IpAddrTest, ANameYieldsItsFirstRoutableAddress) {
  const std::pair<const char*, const char*> cases[] = {{"127.0.0.1+10.0.0.5+10.0.0.6", "10.0.0.5"},
                                                       {"::1+fe80::1+127.0.0.1", "127.0.0.1"},
                                                       {"other+::ffff:10.0.0.7", "10.0.0.7"},
                                                       {"other", "Invalid IP"},
                                                       {"12345", "Invalid IP"},
                                                       {"", "Invalid IP"}};
  for (const auto& [name, expected] : cases) {
    IpAddr address = Ip("1.1.1.1");
    EXPECT_FALSE(address.parseString(name, true));
    EXPECT_EQ(address, Ip("1.1.1.1"));
    EXPECT_EQ(address.parseString(name, false), Ip(expected).isValid());
    EXPECT_EQ(address.ToString(), expected);
  }
}

TEST(IpAddrTest, ParsesSubnets) {
  const std::pair<const char*, int> cases[] = {
      {"10.0.0.0/8", 8},    {"10.0.0.0/0x8", 8}, {"10.0.0.0/32", 32},
      {"fe80::/1289", 128}, {"10.0.0.0/33", 0},  {"10.0.0.0/0", 0},
      {"10.0.0.0/", 0},     {"10.0.0.0/-8", 0},  {"/8", 0}};
  for (const auto& [text, expected] : cases) {
    IpAddr subnet = Ip("1.1.1.1");
    uint8_t prefix = 99;
    EXPECT_EQ(subnet.parseSubnet(text, &prefix), expected != 0) << text;
    EXPECT_EQ(subnet.isValid(), expected != 0) << text;
    EXPECT_EQ(prefix, expected) << text;
  }

  IpAddr subnet = Ip("1.1.1.1");
  uint8_t prefix = 99;
  EXPECT_FALSE(subnet.parseSubnet("10.0.0.0", &prefix));
  EXPECT_TRUE(subnet.isValid() && prefix == 99);
}

TEST(IpAddrTest, SubnetMembershipEndsAtThePrefix) {
  EXPECT_TRUE(Ip("10.1.2.3").inSubnetRange(Ip("10.1.0.0"), 22));
  EXPECT_FALSE(Ip("10.1.2.3").inSubnetRange(Ip("10.1.0.0"), 23));
  EXPECT_TRUE(Ip("fe80::2").inSubnetRange(Ip("fe80::3"), 127));
  EXPECT_FALSE(Ip("fe80::2").inSubnetRange(Ip("fe80::3"), 128));
  EXPECT_FALSE(Ip("a01::").inSubnetRange(Ip("10.1.0.0"), 16));
}

TEST(IpAddrTest, SurvivesTheWireForms) {
  IpAddrMsg message;
  Ip("10.1.2.3").toIpAddrMsg(&message);
  EXPECT_EQ(ToHex(message.SerializeAsString()), "0a050883848450");

  for (const IpAddr& address : {Ip("200.1.2.3"), Ip("fe80::1")}) {
    address.toIpAddrMsg(&message);
    EXPECT_TRUE(IsEqualIpAddrMsgProto(&message, &message));
    EXPECT_EQ(IpAddr::From(message), address);

    AssignForTabletRequest request;
    address.toAssignForTabletRequest(&request);
    IpAddr copy;
    copy.CopyFromAssignForTabletRequest(request);
    EXPECT_EQ(copy, address);

    uint8_t bytes[16];
    const unsigned size = address.isIpv4() ? 4 : 16;
    EXPECT_FALSE(IpAddrToBytes(&address, bytes, size - 1));
    ASSERT_TRUE(IpAddrToBytes(&address, bytes, sizeof(bytes)));
    EXPECT_EQ(bytes[0], address.isIpv4() ? 200 : 0xfe);
    EXPECT_FALSE(BytesToIpAddr(bytes, 5, &copy));
    copy.Clear();
    EXPECT_TRUE(BytesToIpAddr(bytes, size, &copy) && copy == address);
  }

  message.mutable_ipv6()->set_addr(std::string(40, '\xff'));
  EXPECT_EQ(IpAddr::From(message), Ip("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));
  message.Clear();
  EXPECT_FALSE(IsEqualIpAddrMsgProto(&message, &message));
}

TEST(IpAddrTest, AVirtualAddressIsNoHostAddress) {
  IPAddress record;
  Ip("fe80::1").toIpAddrMsg(record.mutable_virtualipaddr());
  const IpAddr address = IpAddr::From(record);
  EXPECT_TRUE(address.isVirtual() && address.Equals(record));

  IPAddress written;
  address.toIPAddress(&written);
  EXPECT_TRUE(written.has_hostipaddr() && written.has_virtualipaddr());
  EXPECT_FALSE(IpAddr::From(written).isVirtual());
  EXPECT_FALSE(CopyHostIPAddress(&record, &written));
  EXPECT_EQ(written.ByteSizeLong(), 0u);
}

TEST(SocketAddrTest, ParsesAndPrints) {
  const std::tuple<const char*, bool, const char*> cases[] = {
      {"[fe80::1]:7222", true, "[fe80:0000:0000:0000:0000:0000:0000:0001]:7222"},
      {"::1:5660", true, "[::1]:5660"},
      {"10.0.0.1:65535 rest", true, "10.0.0.1:65535"},
      {"10.0.0.1:0x1c56", true, "10.0.0.1:7254"},
      {"10.0.0.1:70000", false, "10.0.0.1:0"},
      {"10.0.0.1:123456", false, "10.0.0.1:0"},
      {"10.0.0.1:-1", false, "10.0.0.1:0"},
      {"10.0.0.1:", false, "10.0.0.1:0"},
      {"10.0.0.1", false, "[null]:0"},
      {":5", false, "[null]:5"},
  };
  for (const auto& [text, accepted, printed] : cases) {
    SocketAddr endpoint(Ip("1.1.1.1"), 1);
    EXPECT_EQ(endpoint.parseString(text), accepted) << text;
    EXPECT_EQ(endpoint.ToString(), printed);
  }
}

TEST(SocketAddrTest, SurvivesRecordsAndSocketAddresses) {
  for (const SocketAddr endpoint : {SocketAddr(Ip("200.0.0.1"), 7222), {Ip("fe80::1"), 40000}}) {
    IPAddress record;
    endpoint.toIPAddress(&record);
    EXPECT_TRUE(endpoint.Equals(record) && SocketAddr::From(record) == endpoint);

    IPPort list;
    endpoint.toIPPort(&list);
    SocketAddr(Ip("fe80::2"), endpoint.port()).toIPPort(&list);
    EXPECT_TRUE(endpoint.Equals(list) && SocketAddr::From(list) == endpoint);
    list.set_port(endpoint.port() + 65536);
    EXPECT_FALSE(endpoint.Equals(list));
    SocketAddr().toIPPort(&list);
    EXPECT_EQ(list.ByteSizeLong(), 0u);

    for (const IpFamily family : {AF_UNSPEC, AF_INET6}) {
      sockaddr_storage storage;
      endpoint.toSockaddr(&storage, family);
      EXPECT_EQ(SocketAddr::From(reinterpret_cast<const sockaddr*>(&storage)), endpoint);
    }
  }
}

TEST(AddressUtilTest, LookupFillsOnlyTheRoomGiven) {
  char bytes[11];
  char* buffer = bytes;
  unsigned count = 0;
  EXPECT_EQ(GetIpv4AddrByName("1.2.3.4+5.6.7.8+9.9.9.9", &buffer, sizeof(bytes), &count), 0);
  EXPECT_EQ(ToHex({bytes, count * 4}), "0102030405060708");
  EXPECT_EQ(GetIpv4AddrByName("other", &buffer, sizeof(bytes), &count), -1);
}

TEST(AddressUtilTest, AServerIsNamedByItsFirstAddress) {
  Server server;
  char text[16];
  uint16_t port = 1;
  const auto describe = [&] {
    const bool valid = GetHostIpStringFromServerProto(&server, text, sizeof(text), &port);
    return std::tuple(valid, std::string(text), int{port});
  };

  EXPECT_EQ(describe(), std::tuple(false, "Invalid IP", 1));
  Ip("10.0.0.2").toIPAddress(server.add_alternateips());
  EXPECT_EQ(describe(), std::tuple(true, "10.0.0.2", 1));
  SocketAddr(Ip("10.0.0.1"), 5660).toIPAddress(server.add_ips());
  EXPECT_EQ(describe(), std::tuple(true, "10.0.0.1", 5660));
}

}  // namespace
}  // namespace vorn::fs
