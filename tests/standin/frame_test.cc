/*
 * Pins down the bytes of a frame in its plain and its secure layout, and what sealing promises.
 * Header and body pass through Frame::Pack, which seals them when it gets a key; ticket and
 * payload are then set on the frame, and Encode puts out pieces that are compared with bytes
 * written by hand. The cipher tests open what Seal and SealInPlace make with Unseal, which gives
 * nullopt for a wrong key or a changed byte.
 */
#include "standin/net/frame.h"

#include <gtest/gtest.h>

#include "proto/rpcheader.pb.h"
#include "standin/net/cipher.h"

namespace vorn::standin {
namespace {

// A valid header that takes exactly `size` bytes.
fs::RpcHeader HeaderOfSize(size_t size) {
  fs::RpcHeader header;
  header.set_version(1);
  header.set_epoch(2);
  header.set_progproc(ProgProc(28, 1));
  header.set_seqno(1);
  header.set_callid(1);
  header.set_isrequest(true);
  // The first character also brings the field's tag and length, so only sizes beyond that first
  // jump are met exactly.
  while (header.ByteSizeLong() < size) {
    header.mutable_blob9()->push_back('h');
  }
  return header;
}

std::string Bytes(std::initializer_list<int> values) { return {values.begin(), values.end()}; }

TEST(Frame, PlainLayout) {
  const fs::RpcHeader header = HeaderOfSize(40);
  const std::string body = "\x01\x02\x04\x08\x10\x20\x40\x80\x01\x02\x04\x08";
  const Slice payload(std::string(4096, 'p'));
  Frame frame = Frame::Pack(header, body, "");
  frame.payload = {payload};

  int header_check = 0;
  for (const char byte : header.SerializeAsString()) {
    header_check ^= byte;
  }
  const Payload wire = frame.Encode(Layout::kPlain);
  ASSERT_EQ(wire.size(), 2);
  // The length 0x103b is 4155, the whole 4159 bytes less the four of the length itself. 0x28 and
  // 0x0c are the sizes 40 and 12, and 0xf0 is the XOR of the body: its first eight bytes give
  // 0xff, the last four 0x0f.
  EXPECT_EQ(wire[0].view(), Bytes({0, 0, 0x10, 0x3b, 0, 0x28, 0x0c, 0, 0, header_check, 0xf0}) +
                                header.SerializeAsString() + body);
  EXPECT_EQ(wire[1].data(), payload.data());
  EXPECT_EQ(SizeOf(wire), 4159);
}

TEST(Frame, SecureLayout) {
  const fs::RpcHeader header = HeaderOfSize(46);
  const std::string key = RandomKey();
  Frame frame = Frame::Pack(header, "twelve bytes", key);
  frame.ticket = std::string(128, 't');

  const std::string wire = Join(frame.Encode(Layout::kSecure));
  // Sealing adds 32 bytes, so the header's 46 become 78 (0x4e) and the body's 12 become 44 (0x2c).
  // With 15 bytes of prefix and 128 of ticket that makes 265, and the length 0x0105 leaves out its
  // own four.
  ASSERT_EQ(wire.size(), 265);
  EXPECT_EQ(wire.substr(0, 143),
            Bytes({0, 0, 1, 5, 1, 0x80, 0, 0, 0, 0x4e, 0x2c, 0, 0, 0, 0}) + frame.ticket);
  EXPECT_EQ(Unseal(key, wire.substr(143, 78)), header.SerializeAsString());
  EXPECT_EQ(Unseal(key, wire.substr(221)), "twelve bytes");
  EXPECT_EQ(Frame::Pack(header, "", key).body, "");
}

TEST(Cipher, SealsPiecesAsOneAndNoticesDamage) {
  const std::string key = RandomKey();
  const std::string sealed = Seal(key, Payload{Slice("ab"), Slice(), Slice("cde")});
  EXPECT_EQ(Unseal(key, sealed), "abcde");
  EXPECT_EQ(Unseal(RandomKey(), sealed), std::nullopt);
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::string damaged = sealed;
    damaged[i] ^= 1;
    EXPECT_EQ(Unseal(key, damaged), std::nullopt) << i;
  }
}

// A scan reply is sealed where its rows lie: IV, ciphertext and tag, which joined are what Seal
// makes and what a receiver opens; nothing for no rows.
TEST(Cipher, SealsInPlaceAsThreePiecesOfTheOneSealedForm) {
  const std::string key = RandomKey();
  EXPECT_TRUE(SealInPlace(key, "").empty());
  for (const size_t size : {size_t{1}, size_t{15}, size_t{16}, size_t{131072}}) {
    SCOPED_TRACE(size);
    std::string plain(size, '\0');
    for (size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 7);
    const Payload sealed = SealInPlace(key, plain);
    ASSERT_EQ(sealed.size(), 3u);
    EXPECT_EQ(sealed[0].view().size(), 16u);
    EXPECT_EQ(sealed[1].view().size(), size);
    EXPECT_EQ(sealed[2].view().size(), 16u);
    const std::string joined = Join(sealed);
    // Comparing with plain after the call also requires that sealing left the caller's string as
    // it was.
    EXPECT_EQ(Unseal(key, joined), plain);
    std::string damaged = joined;
    damaged.back() ^= 1;
    EXPECT_EQ(Unseal(key, damaged), std::nullopt);
  }
}

}  // namespace
}  // namespace vorn::standin
