/*
 * Compares the building blocks with published examples: AES in counter and XTS mode, key
 * expansion, SHA-256 and Base64. Each test also takes the edges of its function, such as wrong key
 * lengths, short outputs and carries. The expected values come from the standards named in the
 * tests, so a mismatch points at the code and not at the table.
 */
#include <numeric>

#include "base/strings.h"
#include "proto/security.pb.h"
#include "security/crypto/aes_block.h"
#include "security/crypto/base64.h"
#include "security/crypto/block_modes.h"
#include "security/digest.h"
#include "security/sample_data.h"
#include "support/status_matchers.h"

namespace vorn::test {
namespace {

using namespace fs;

// A 32-byte key, used for counter mode and again for the 14-round key expansion.
const std::string kNistKey =
    FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

TEST(Primitives, CounterModeMatchesSp800_38A) {
  const CipherBlock counter = BlockOf(FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
  // These are 24 bytes, one and a half blocks, so the end of the key stream is cut off.
  const std::string plain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c");
  std::string out(plain.size(), '\0');
  ASSERT_OK(FPEncrypt(kNistKey, counter, plain, out));
  EXPECT_EQ(ToHex(out), "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59a");
  // Input and output are the same buffer, which both modes must allow.
  ASSERT_OK(FPDecrypt(kNistKey, counter, out, out));
  EXPECT_EQ(out, plain);

  // One byte more than the output holds is refused with EINVAL.
  EXPECT_EQ(FPEncrypt(kNistKey, counter, plain + "x", out).code(), EINVAL);
  EXPECT_EQ(FPEncrypt("short", counter, plain, out).code(), EINVAL);

  // The counter is all 128 bits: the second block carries into the upper half.
  const CipherBlock last = BlockOf(FromHex("0000000000000007ffffffffffffffff"));
  // Encrypting zeros leaves the bare key stream, whose second block must be the encryption of the
  // counter plus one.
  std::string stream(32, '\0');
  ASSERT_OK(FPEncrypt(kNistKey, last, std::string(32, '\0'), stream));
  EXPECT_EQ(stream.substr(16),
            BytesOf(*AESEncrypt(kNistKey, BlockOf(FromHex("00000000000000080000000000000000")))));
}

TEST(Primitives, XtsMatchesIeee1619WithTheDataKeySecond) {
  const std::string data_key =
      FromHex("2718281828459045235360287471352662497757247093699959574966967627");
  const std::string tweak_key =
      FromHex("3141592653589793238462643383279502884197169399375105820974944592");
  // key1 encrypts the tweak and key2 the data. Swapping them would still round-trip, and just the
  // known ciphertext below would reveal it.
  const XtsKeys keys{.key1 = tweak_key, .key2 = data_key};
  std::string plain(32, '\0');
  std::iota(plain.begin(), plain.end(), 0);

  std::string out(plain.size(), '\0');
  // The tweak is 0xff in its first byte and zeros after that.
  ASSERT_OK(XTSEncrypt(keys, {0xff}, plain, out));
  EXPECT_EQ(ToHex(out), "1c3b3a102f770386e4836c99e370cf9bea00803f5e482357a4ae12d414a3e63b");
  ASSERT_OK(XTSDecrypt(keys, {0xff}, out, out));
  EXPECT_EQ(out, plain);

  // XTS needs at least one full block, so 15 bytes fail.
  EXPECT_EQ(XTSEncrypt(keys, {}, plain.substr(0, 15), out).code(), EIO);
  EXPECT_EQ(XTSEncrypt({"short", data_key}, {}, plain, out).code(), EINVAL);
}

TEST(Primitives, KeyExpansionMatchesFips197) {
  // Key sizes of 16, 24 and 32 bytes give 10, 12 and 14 rounds.
  const std::tuple<std::string, int, uint32_t> cases[] = {
      {FromHex("2b7e151628aed2a6abf7158809cf4f3c"), 10, 0xb6630ca6},
      {FromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"), 12, 0x01002202},
      {kNistKey, 14, 0x706c631e}};
  std::array<uint32_t, kMaxRoundKeyWords> words;
  for (const auto& [key, rounds, last_word] : cases) {
    ASSERT_EQ(rijndaelKeySetupEnc(words, key), rounds);
    // The schedule has 4 * (rounds + 1) words; with 10 rounds the last is number 43. Each word
    // depends on earlier ones, so the last one vouches for the chain.
    EXPECT_EQ(words[4 * rounds + 3], last_word);
  }
  // The return value 0 means that the key length was refused.
  EXPECT_EQ(rijndaelKeySetupEnc(words, "short"), 0);
}

TEST(Primitives, Inc32WrapsWithinFourBytes) {
  // The last four bytes are at their maximum, and the carry must be dropped rather than turn 0c
  // into 0d.
  CipherBlock block = BlockOf(FromHex("0102030405060708090a0b0cffffffff"));
  inc32(block);
  EXPECT_EQ(ToHex(BytesOf(block)), "0102030405060708090a0b0c00000000");
}

TEST(Primitives, Sha256AndTheTierTokenKey) {
  std::string hash(32, '\0');
  ASSERT_OK(GetHash("abc", hash));
  EXPECT_EQ(ToHex(hash), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(GetHash("abc", std::span(hash).first(31)), ENOSPC);

  Key key;
  Key derived;
  key.set_key(kKey);
  ASSERT_OK(GetTierTokenKey(key, 0x0102, &derived));
  // The number goes in front of the key as eight bytes with the lowest first, so 0x0102 is written
  // 02 01 and six zeros. Changing that layout would change the derived keys.
  EXPECT_EQ(derived.key(), BytesOf(*sha256(FromHex("0201000000000000") + kKey)));
  key.set_key("short");
  EXPECT_EQ(GetTierTokenKey(key, 0x0102, &derived), EINVAL);
}

TEST(Primitives, Base64MatchesRfc4648AndRefusesAnythingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encodeBase64(bytes).value_or("?"), text);
    EXPECT_EQ(decodeBase64(text).value_or("?"), bytes);
  }
  // Line breaks are skipped, even between groups of four.
  EXPECT_EQ(decodeBase64("Zm9v\r\nYg==\n").value_or("?"), "foob");
  // The refused texts have too little or misplaced padding, data after the padding, or characters
  // outside the standard alphabet, including bytes above 0x7f.
  for (const char* bad :
       {"Zg=", "Zg==Zg==", "Z===", "====", "Zm9*", "Zm9v----", "\xff\xff\xff\xff"}) {
    EXPECT_EQ(decodeBase64(bad).code(), EIO) << bad;
  }
}

}  // namespace
}  // namespace vorn::test
