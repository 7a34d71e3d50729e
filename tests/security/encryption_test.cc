/*
 * Checks the sealing of messages with AES-GCM against a small second implementation, and the
 * buffers, limits and IVs around it. A sealed body is a 16-byte IV, the ciphertext and a 16-byte
 * tag, so it is 32 bytes longer than its text. ReferenceGcm rebuilds such a body from the IV found
 * in it, and Cut spreads buffers over many vectors. The last tests follow the IV counter, which
 * each thread holds for itself and which advances with each nonempty message.
 */
#include "security/encryption.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "security/crypto/aes_block.h"
#include "security/crypto/gcm.h"
#include "security/crypto/thread_iv.h"
#include "security/sample_data.h"
#include "support/status_matchers.h"

namespace vorn::test {
namespace {

using namespace fs;

// GCM from the text of its standard. It shares only the AES block function with what it checks.
class ReferenceGcm {
 public:
  ReferenceGcm(std::string key, std::string iv) : key_(std::move(key)), iv_(std::move(iv)) {}

  // Returns IV, ciphertext and tag in one string. The first counter is a hash of the IV, as GCM
  // requires for an IV that is not 12 bytes long.
  std::string Seal(std::string text) const {
    const CipherBlock first_counter = Ghash(iv_);
    CipherBlock counter = first_counter;
    for (size_t at = 0; at < text.size(); at += counter.size()) {
      // Incrementing comes before use because the first counter is reserved for the tag below.
      inc32(counter);
      XorOnto(std::span(text).subspan(at), *AESEncrypt(key_, counter));
    }
    // By now text holds the ciphertext, which is what the tag has to cover.
    std::string tag = BytesOf(Ghash(text));
    XorOnto(std::span(tag), *AESEncrypt(key_, first_counter));
    return iv_ + text + tag;
  }

 private:
  // Stops at the shorter of the two, so a last partial block uses just the start of the key
  // stream.
  static void XorOnto(auto bytes, const CipherBlock& block) {
    for (size_t i = 0; i < std::min(bytes.size(), block.size()); ++i) bytes[i] ^= block[i];
  }

  // Hashes data followed by zeros up to a full block, 8 more zero bytes and the length in bits.
  // For 17 bytes that is 32 + 8 + 8 = 48 bytes ending in the number 136.
  CipherBlock Ghash(std::string data) const {
    // Taken before the resize, which would otherwise make the padding count as data.
    const uint64_t bits = data.size() * 8;
    data.resize((data.size() + 15) / 16 * 16 + 8);
    AppendBE(&data, bits);
    CipherBlock hash{};
    for (size_t at = 0; at < data.size(); at += hash.size()) {
      XorOnto(std::span(hash), BlockOf(data.substr(at)));
      // The multiplier is the encrypted zero block, derived anew each time for simplicity.
      hash = gf_mult(hash, *AESEncrypt(key_, {}));
    }
    return hash;
  }

  const std::string key_;
  const std::string iv_;
};

// Cuts `bytes` into vectors whose lengths go round `lengths`.
std::vector<iovec> Cut(std::string& bytes, const std::vector<size_t>& lengths) {
  // The vectors point into bytes, which must outlive them. Lengths {7, 0, 3} cut 12 bytes into 7,
  // 0, 3 and 2; at least one length must be nonzero or the loop would not end.
  std::vector<iovec> vectors;
  for (size_t at = 0; at < bytes.size(); at += vectors.back().iov_len) {
    vectors.push_back(
        {&bytes[at], std::min(lengths[vectors.size() % lengths.size()], bytes.size() - at)});
  }
  return vectors;
}

TEST(Encryption, AgreesWithAnIndependentGcmWhileTheKeyKeepsChanging) {
  for (const size_t size : {1, 10, 16, 17, 1000}) {
    // The same key twice and then another covers both reusing and replacing whatever is kept per
    // key.
    for (const std::string& key : {kKey, kKey, kOtherKey}) {
      const std::string plain = SomeBytes(size);
      const std::string body = *EncryptToString(key, plain);
      EXPECT_EQ(body.size(), size + 32);
      // The IV is chosen inside Encrypt, so the reference takes it from the body.
      EXPECT_EQ(body, ReferenceGcm(key, body.substr(0, 16)).Seal(plain));
      EXPECT_EQ(DecryptToString(key, ReferenceGcm(key, SomeBytes(16)).Seal(plain)).value_or("?"),
                plain);
    }
  }
  // A body of just IV and tag opens to nothing. It is built by the reference because
  // EncryptToString returns an empty string for empty text.
  EXPECT_EQ(DecryptToString(kKey, ReferenceGcm(kKey, SomeBytes(16)).Seal("")).value_or("?"), "");
}

TEST(Encryption, VectorsMaySplitAnywhere) {
  // The cuts include single bytes, empty vectors, pieces that straddle the 16-byte blocks and one
  // vector for everything. Input and output are cut independently.
  const std::vector<std::vector<size_t>> cuts = {{1}, {7, 0, 3}, {15, 2}, {100, 0, 0, 29}, {8192}};
  std::string plain = SomeBytes(203);
  for (const auto& plain_cut : cuts) {
    for (const auto& body_cut : cuts) {
      std::string body(GetEncryptedSize(plain.size()), '\0');
      // Here the scattered side seals and the contiguous side opens; the second half of the loop
      // swaps the roles.
      ASSERT_EQ(Encrypt(kKey, Cut(plain, plain_cut), Cut(body, body_cut)).value_or(0), body.size());
      EXPECT_EQ(DecryptToString(kKey, body).value_or("?"), plain);

      body = *EncryptToString(kKey, plain);
      std::string opened(plain.size(), '\0');
      ASSERT_EQ(Decrypt(kKey, Cut(body, body_cut), Cut(opened, plain_cut)).value_or(0),
                plain.size());
      EXPECT_EQ(opened, plain);
    }
  }
}

TEST(Encryption, WorksInPlace) {
  const std::string plain = SomeBytes(5000);
  // Room for the IV in front and the tag behind makes the ciphertext land exactly on the plaintext
  // it replaces.
  std::string buffer = std::string(kIvSize, '\0') + plain + std::string(kTagSize, '\0');
  const std::span<char> middle = std::span(buffer).subspan(kIvSize, plain.size());
  ASSERT_OK(Encrypt(kKey, {middle.data(), middle.size()}, buffer));
  EXPECT_NE(BytesOf(middle), plain);
  ASSERT_OK(Decrypt(kKey, buffer, middle));
  EXPECT_EQ(BytesOf(middle), plain);
}

TEST(Encryption, AnyFlippedBitOrAnotherKeyIsNoticedAndHarmsNoLaterCall) {
  const std::string body = *EncryptToString(kKey, "ten bytes.");
  // The body is 16 + 10 + 16 = 42 bytes, so 336 single-bit changes cover IV, ciphertext and tag
  // alike.
  for (size_t bit = 0; bit < body.size() * 8; ++bit) {
    std::string damaged = body;
    damaged[bit / 8] ^= 1 << (bit % 8);
    EXPECT_EQ(DecryptToString(kKey, damaged).code(), EIO) << bit;
  }
  EXPECT_EQ(DecryptToString(kOtherKey, body).code(), EIO);
  // Opening the intact body after so many failures shows that a failed call leaves nothing behind
  // in the context.
  EXPECT_EQ(DecryptToString(kKey, body).value_or("?"), "ten bytes.");
}

TEST(Encryption, RefusesBadKeysAndBuffers) {
  // One byte less than the 42 that ten bytes of text need.
  std::string out(41, '\0');
  const std::string body = *EncryptToString(kKey, "ten bytes.");
  EXPECT_EQ(Encrypt(kKey, "ten bytes.", out).code(), ENOSPC);
  EXPECT_EQ(Encrypt(kKey.substr(1), "x", out).code(), EINVAL);
  EXPECT_EQ(Decrypt(kKey.substr(1), body, out).code(), EINVAL);
  // A body shorter than IV and tag together, 32 bytes, is an invalid argument and not a failed
  // authentication.
  EXPECT_EQ(Decrypt(kKey, body.substr(0, 31), out).code(), EINVAL);
  // A short output gives EINVAL when opening, but ENOSPC when sealing.
  EXPECT_EQ(Decrypt(kKey, body, std::span(out).first(9)).code(), EINVAL);

  const std::vector<iovec> without_address = {{nullptr, 64}};
  EXPECT_EQ(Encrypt(kKey, without_address, Cut(out, {5})).code(), EINVAL);
  EXPECT_EQ(Encrypt(kKey, Cut(out, {5}), without_address).code(), EINVAL);
  EXPECT_EQ(Decrypt(kKey, Cut(out, {5}), without_address).code(), EINVAL);
}

TEST(Encryption, SizeLimitsComeBeforeTheOutputsSize) {
  // This is 2^31 - 1 - 32, so the sealed size just fits a signed 32-bit integer.
  constexpr size_t kLargest = 2'147'483'615;
  // The pages are reserved without access, so reading a single byte of the input would crash. The
  // sizes must therefore be judged first.
  const auto* untouched = static_cast<const char*>(
      mmap(nullptr, kLargest + 1, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  std::string out(64, '\0');
  EXPECT_EQ(Encrypt(kKey, {untouched, 268'435'456}, out).code(), ENOSPC);
  // The 64-byte output is too small here as well, yet E2BIG wins. The usual limit is 2^28 bytes of
  // text, one less than given here.
  EXPECT_EQ(Encrypt(kKey, {untouched, 268'435'457}, out).code(), E2BIG);
  EXPECT_EQ(Encrypt(kKey, {untouched, kLargest}, out, SizeLimit::kLifted).code(), ENOSPC);
  EXPECT_EQ(Encrypt(kKey, {untouched, kLargest + 1}, out, SizeLimit::kLifted).code(), E2BIG);
}

TEST(Encryption, LengthPreservingFormIsTheCiphertextAlone) {
  const std::string iv = SomeBytes(16);
  const std::string plain = SomeBytes(37);
  std::string cipher(plain.size(), '\0');
  std::string opened(plain.size(), '\0');
  ASSERT_OK(LPEncrypt(kKey, BlockOf(iv), plain, cipher));
  // The expected bytes are the reference body without its 16-byte IV and its tag.
  EXPECT_EQ(cipher, ReferenceGcm(kKey, iv).Seal(plain).substr(16, plain.size()));
  ASSERT_OK(LPDecrypt(kKey, BlockOf(iv), cipher, opened));
  EXPECT_EQ(opened, plain);
  EXPECT_EQ(LPDecrypt(kKey, BlockOf(iv), cipher, std::span(opened).first(36)).code(), EINVAL);

  // It leaves the thread's context in the middle of a message.
  EXPECT_EQ(DecryptToString(kKey, *EncryptToString(kKey, plain)).value_or("?"), plain);
}

TEST(ThreadIv, CountsAboveTheBytesThatTheLengthOccupies) {
  const auto number = [](const CipherBlock& iv) { return LoadBE<uint64_t>(&iv[8]); };
  // The step is 256 to the power of the bytes needed to write the size: 255 fits one byte and adds
  // 2^8, 256 needs two and adds 2^16.
  const std::pair<size_t, uint64_t> steps[] = {
      {1, 1 << 8}, {255, 1 << 8}, {256, 1 << 16}, {65536, 1 << 24}, {1 << 24, uint64_t{1} << 32}};
  for (const auto& [size, step] : steps) {
    // GetAndUpdateIV returns the IV to use and then advances, while GetThreadSpecificIV merely
    // shows the next one.
    const CipherBlock used = *GetAndUpdateIV(size);
    EXPECT_EQ(number(*GetThreadSpecificIV()) - number(used), step) << size;
  }

  const CipherBlock next = *GetThreadSpecificIV();
  // Empty text consumes no IV, so the message after it still carries the one seen before.
  EXPECT_EQ(EncryptToString(kKey, "").value_or("?"), "");
  EXPECT_EQ(BlockOf(*EncryptToString(kKey, "x")), next);
}

TEST(ThreadIv, IsSharedWithNoForkedChildAndNoOtherThread) {
  const CipherBlock ours = *GetThreadSpecificIV();
  const pid_t child = fork();
  // The child reports through its exit status, 0 for a different IV. Using _exit keeps it from
  // running the test program's own cleanup.
  if (child == 0) _exit(*GetThreadSpecificIV() == ours ? 1 : 0);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);

  // Joined at once, because the lambda refers to a local variable.
  std::thread([&] { EXPECT_NE(BlockOf(*EncryptToString(kKey, "x")), ours); }).join();
}

}  // namespace
}  // namespace vorn::test
