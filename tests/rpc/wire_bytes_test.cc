#include <numeric>

#include "base/iovec.h"
#include "proto/rpcheader.pb.h"
#include "rpc/rpc_fixture.h"
#include "rpc/rpc_server.h"
#include "rpc/wire/frame.h"
#include "standin/net/cipher.h"
#include "standin/net/frame.h"
#include "standin/net/socket.h"
#include "support/test_clock.h"

namespace vorn::test {
namespace {

using namespace fs;
using namespace std::string_literals;

char XorOf(std::string_view bytes) {
  return std::accumulate(bytes.begin(), bytes.end(), '\0', std::bit_xor<char>());
}

// A peer that sees nothing but bytes.
class WireBytesTest : public RpcTest {
 protected:
  RpcBinding* Binding(uint32_t flags = 0) {
    return RpcBinding::GetBindingTo({.ips = {IpAddr::FromNumeric("127.0.0.1")},
                                     .port = listener_.local().port,
                                     .cluster_name = kCluster,
                                     .flags = flags});
  }

  std::string Read(size_t size) {
    if (!reader_) {
      socket_ = *listener_.Accept();
      reader_.emplace(socket_);
    }
    std::string bytes(size, '\0');
    EXPECT_OK(reader_->Read(bytes.data(), size));
    return bytes;
  }

  static size_t BigEndian(std::string_view bytes) {
    return std::accumulate(bytes.begin(), bytes.end(), size_t{0},
                           [](size_t value, uint8_t byte) { return value << 8 | byte; });
  }

  // Of a plain request.
  RpcHeader ReadHeader() {
    const std::string head = Read(11);
    const std::string rest = Read(BigEndian(head.substr(0, 4)) - 7);
    RpcHeader header;
    EXPECT_TRUE(header.ParseFromString(rest.substr(0, BigEndian(head.substr(4, 2)))));
    return header;
  }

  void Answer(RpcHeader header, std::string text) {
    header.set_isrequest(false);
    const auto frame = standin::Frame::Pack(header, Text(std::move(text)).SerializeAsString(), "");
    ASSERT_OK(socket_.Write(frame.Encode(standin::Layout::kPlain)));
  }

  TestClock clock_;
  standin::Socket listener_ = *standin::Socket::Listen({"127.0.0.1", 0});
  standin::Socket socket_;
  std::optional<standin::SocketReader> reader_;
};

TEST_F(WireBytesTest, PlainRequests) {
  const uint16_t port = StartRpc({.reserve_source_port = true, .host_id = 77});
  const std::string bytes = Pattern(4096);
  const iovec payload = MakeIov(bytes);
  for (uint64_t seq = 1; seq <= 3; ++seq) {
    const PendingCall call(Binding(0x2b), kEcho, {.payload = {&payload, 1}}, "0123456789");
    const std::string head = Read(11);
    const std::string header_bytes = Read(BigEndian(head.substr(4, 2)));
    const std::string body = Read(12);
    EXPECT_EQ(BigEndian(head.substr(0, 4)), 7 + header_bytes.size() + 12 + 4096);
    EXPECT_EQ(head.substr(6), "\x0c\0\0"s + XorOf(header_bytes) + XorOf(body));
    EXPECT_EQ(body,
              "\x0a\x0a"
              "0123456789");
    EXPECT_TRUE(Read(4096) == bytes);

    RpcHeader header;
    ASSERT_TRUE(header.ParseFromString(header_bytes));
    EXPECT_EQ(header.version(), 1u);
    EXPECT_EQ(header.progproc(), 667u * 65536 + 1);
    EXPECT_EQ(header.seqno(), seq);
    EXPECT_EQ(header.callid(), seq);
    EXPECT_EQ(header.connid(), 1u);
    EXPECT_EQ(header.listenport(), port);
    EXPECT_EQ(header.peerid(), 77u);
    EXPECT_EQ(header.flags(), 0x0bu);
    EXPECT_EQ(header.capabilities(), 1u);
    EXPECT_TRUE(header.isrequest());
    EXPECT_FALSE(header.has_islocal());
    Answer(header, "");
    EXPECT_OK(call.Wait());
  }
  EXPECT_EQ(socket_.peer().port, RpcServer::Of(0)->source_port());
}

TEST_F(WireBytesTest, TheChallengeCarriesTheTicketAndTwoEncryptedParts) {
  MakeSecure();
  StartRpc();
  const PendingCall call(Binding(), kEcho);
  const std::string head = Read(15);
  const auto little_endian = [&](size_t at) {
    return BigEndian(std::string(head.rend() - at - 3, head.rend() - at));
  };
  const std::string ticket = Read(little_endian(5));
  const std::string header = Read(BigEndian(head.substr(8, 2)));
  const std::string body = Read(little_endian(10));
  socket_.Shutdown();

  EXPECT_EQ(BigEndian(head.substr(0, 4)), 11 + ticket.size() + header.size() + body.size());
  EXPECT_EQ(head[4], 1);
  EXPECT_EQ(head.substr(13), "\0\0"s);
  ASSERT_OK_AND_ASSIGN(const auto holder, authority_->Open(ticket, "127.0.0.1"));
  for (const std::string& part : {header, body}) {
    EXPECT_EQ(standin::Unseal(holder.user_key, part).value_or("").size() + 32, part.size());
  }
}

TEST_F(WireBytesTest, TheNoTimeoutBitStaysAtHome) {
  StartRpc();
  RpcBinding::timeoutSeconds_ = 1;
  const PendingCall call(Binding(), 32790);
  const RpcHeader header = ReadHeader();
  EXPECT_EQ(header.progproc(), 667u * 65536 + 22);
  EXPECT_TRUE(header.islocal());

  Tick(7000);
  EXPECT_FALSE(call.finished());
  Answer(header, "");
  EXPECT_OK(call.Wait());
}

TEST_F(WireBytesTest, SkipsWakeUpsAndRepliesOfAnotherEpoch) {
  StartRpc();
  const PendingCall call(Binding(), kEcho);
  const RpcHeader header = ReadHeader();
  RpcHeader stale = header;
  stale.set_epoch(header.epoch() - 1);

  ASSERT_OK(socket_.Write({standin::Slice(std::string(11, '\0'))}));
  Answer(stale, "stale");
  Answer(header, "fresh");
  EXPECT_OK(call.Wait());
  EXPECT_EQ(call.answer(), "fresh");
}

TEST_F(WireBytesTest, AReplyThatOvertakesItsRequestWaitsForTheEndOfTheWrite) {
  StartRpc();
  const std::string bytes(24 << 20, 'x');
  const iovec payload = MakeIov(bytes);
  const PendingCall call(Binding(), kEcho, {.payload = {&payload, 1}}, "");
  RpcHeader header;
  ASSERT_TRUE(header.ParseFromString(Read(BigEndian(Read(11).substr(4, 2)))));

  Answer(header, "early");
  EXPECT_FALSE(call.finished());
  Read(2 + bytes.size());
  EXPECT_OK(call.Wait());
  EXPECT_EQ(call.answer(), "early");
}

TEST_F(WireBytesTest, ListsExternalAddressesWithinTheHeadersLimit) {
  std::string setting;
  for (int i = 1; i <= 16; ++i) {
    setting += "2001:db8::" + std::to_string(i) + ",";
  }
  const ScopedEnv external("VORN_EXTERNAL", setting + ";7222");
  const uint16_t port = StartRpc();

  const auto header_with = [&](uint32_t flags) {
    const PendingCall call(Binding(flags), kEcho);
    const RpcHeader header = ReadHeader();
    Answer(header, "");
    return header;
  };
  const RpcHeader only_external = header_with(kBindingExternalAddresses);
  EXPECT_EQ(only_external.listenport(), 7222u);
  EXPECT_EQ(only_external.ipv6addr_size(), 16);
  EXPECT_EQ(only_external.ipaddr_size(), 0);

  // There must be room for two keys and for encryption as well.
  const RpcHeader both = header_with(kBindingLocalAddresses);
  EXPECT_EQ(both.listenport(), port);
  EXPECT_LE(both.ByteSizeLong(), kMaxHdrLen - 2 * 36 - 32);
}

TEST(SplitVecTest, CutsAtPageBoundaries) {
  const auto sizes = [](uintptr_t address, size_t length) {
    std::vector<size_t> found;
    for (const iovec& piece : SplitVec(reinterpret_cast<void*>(address), length)) {
      found.push_back(piece.iov_len);
    }
    return found;
  };
  EXPECT_THAT(sizes(8292, 10'000), testing::ElementsAre(3996, 4096, 1908));
  EXPECT_THAT(sizes(8292, 4096), testing::ElementsAre(4096));
  EXPECT_THAT(sizes(8192, 8192), testing::ElementsAre(8192));
  EXPECT_THAT(sizes(8292, 4100), testing::ElementsAre(3996, 104));
}

}  // namespace
}  // namespace vorn::test
