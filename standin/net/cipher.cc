/*
 * Encrypts and decrypts through OpenSSL, on one cipher context per thread that is given a new key
 * and IV for each message. The public functions deal with empty input and provide the memory;
 * SealInto and UnsealInto then start the context, feed it the bytes and settle the tag last. A
 * message must get as far as its tag before the same thread starts another. Failed OpenSSL calls
 * go to Require, while bytes that do not authenticate come back as nullopt.
 */
#include "standin/net/cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "standin/check.h"
#include "standin/net/buffer_pool.h"

namespace vorn::standin {
namespace {

constexpr int kIvSize = 16;
constexpr int kTagSize = 16;

unsigned char* Bytes(char* text) { return reinterpret_cast<unsigned char*>(text); }

const unsigned char* Bytes(const char* text) {
  return reinterpret_cast<const unsigned char*>(text);
}

void FillRandomly(char* out, int size) {
  Require(RAND_bytes(Bytes(out), size) == 1, "get random bytes");
}

// Choosing the cipher costs more than encrypting a header, so each thread does it once.
class Gcm {
 public:
  // The values are those that EVP_CipherInit_ex takes for its last argument.
  enum class Direction { kDecrypt = 0, kEncrypt = 1 };

  static Gcm& Start(Direction direction, std::string_view key, const char* iv) {
    thread_local Gcm gcm;
    // OpenSSL reads 32 key bytes without being told a length, so the size is checked first. The
    // null cipher keeps the algorithm and IV length that the constructor chose.
    Require(key.size() == kKeySize &&
                EVP_CipherInit_ex(gcm.context_.get(), nullptr, nullptr, Bytes(key.data()),
                                  Bytes(iv), static_cast<int>(direction)) == 1,
            "set a key");
    return gcm;
  }

  // Returns the end of what it wrote.
  char* Update(std::string_view in, char* out) {
    int written = 0;
    Require(in.empty() || EVP_CipherUpdate(context_.get(), Bytes(out), &written, Bytes(in.data()),
                                           static_cast<int>(in.size())) == 1,
            "run the cipher");
    return out + written;
  }

  void WriteTag(char* tag) {
    // The tag exists only once the encryption is finished, hence this order; HasTag needs the
    // reverse, as finishing a decryption is what compares the tag.
    Require(Finish() && Control(EVP_CTRL_GCM_GET_TAG, kTagSize, tag), "finish an encryption");
  }

  bool HasTag(std::string tag) {
    return Control(EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) && Finish();
  }

 private:
  Gcm() {
    // GCM expects a 12-byte IV unless the length is set before the IV itself.
    Require(context_ != nullptr &&
                EVP_EncryptInit_ex(context_.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) &&
                Control(EVP_CTRL_GCM_SET_IVLEN, kIvSize, nullptr),
            "set up AES-256-GCM");
  }

  bool Control(int what, int size, char* bytes) {
    return EVP_CIPHER_CTX_ctrl(context_.get(), what, size, bytes) == 1;
  }

  bool Finish() {
    // GCM leaves no bytes over for the final call, but the call still wants somewhere to put them.
    unsigned char rest[EVP_MAX_BLOCK_LENGTH];
    int written = 0;
    return EVP_CipherFinal_ex(context_.get(), rest, &written) == 1;
  }

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context_{EVP_CIPHER_CTX_new(),
                                                                           EVP_CIPHER_CTX_free};
};

// Writes the IV at `iv`, the ciphertext of each slice from `out` on (which may be where the one
// slice lies), and the tag after it or at `tag` when that is given.
void SealInto(std::string_view key, const Payload& plain, char* iv, char* out,
              char* tag = nullptr) {
  // Fresh for each message: in GCM, repeating an IV under one key exposes how the plain texts
  // differ and lets tags be forged.
  FillRandomly(iv, kIvSize);
  Gcm& gcm = Gcm::Start(Gcm::Direction::kEncrypt, key, iv);
  // The slices form one ciphertext: 10 and 20 bytes after a 16-byte IV end at offset 46, where the
  // tag goes by default.
  for (const Slice& slice : plain) {
    out = gcm.Update(slice.view(), out);
  }
  gcm.WriteTag(tag != nullptr ? tag : out);
}

// `sealed` has room for the plain bytes and kSealOverhead.
void SealInto(std::string_view key, const Payload& plain, char* sealed) {
  SealInto(key, plain, sealed, sealed + kIvSize);
}

// `plain` has room for all but kSealOverhead of the sealed bytes, of which there are that many.
bool UnsealInto(std::string_view key, std::string_view sealed, char* plain) {
  Gcm& gcm = Gcm::Start(Gcm::Direction::kDecrypt, key, sealed.data());
  // Of 100 sealed bytes, 16 to 83 are ciphertext and 84 to 99 the tag. The plain bytes are written
  // before the tag is checked, so the caller must drop them when this returns false.
  gcm.Update(sealed.substr(kIvSize, sealed.size() - kSealOverhead), plain);
  return gcm.HasTag(std::string(sealed.substr(sealed.size() - kTagSize)));
}

bool Unsealable(std::string_view key, std::string_view sealed) {
  // Keeps the offsets in UnsealInto from underflowing, and makes a key of the wrong length an
  // ordinary failure instead of a failed Require in Start.
  return sealed.size() >= kSealOverhead && key.size() == kKeySize;
}

}  // namespace

std::string RandomKey() {
  std::string key(kKeySize, '\0');
  FillRandomly(key.data(), kKeySize);
  return key;
}

std::string Seal(std::string_view key, std::string_view plain) {
  return Seal(key, Payload{Slice(nullptr, plain)});
}

std::string Seal(std::string_view key, const Payload& plain) {
  const size_t size = SizeOf(plain);
  if (size == 0) return "";

  std::string sealed(size + kSealOverhead, '\0');
  SealInto(key, plain, sealed.data());
  return sealed;
}

Slice SealToBuffer(std::string_view key, const Payload& plain) {
  const size_t size = SizeOf(plain);
  if (size == 0) return {};

  // The overhead counts towards the pool's units: 16384 plain bytes need 16416, so three units of
  // 8192.
  const std::shared_ptr<char[]> sealed = NewBuffer(size + kSealOverhead);
  SealInto(key, plain, sealed.get());
  return Slice(sealed, {sealed.get(), size + kSealOverhead});
}

Payload SealInPlace(std::string_view key, std::string plain) {
  if (plain.empty()) return {};
  std::string iv(kIvSize, '\0');
  std::string tag(kTagSize, '\0');
  // Input and output are the same bytes, which GCM allows when they coincide exactly. The strings
  // are moved into slices only after this.
  SealInto(key, Payload{Slice(nullptr, plain)}, iv.data(), plain.data(), tag.data());
  return {Slice(std::move(iv)), Slice(std::move(plain)), Slice(std::move(tag))};
}

std::optional<std::string> Unseal(std::string_view key, std::string_view sealed) {
  if (sealed.empty()) return "";
  if (!Unsealable(key, sealed)) return std::nullopt;

  std::string plain(sealed.size() - kSealOverhead, '\0');
  if (!UnsealInto(key, sealed, plain.data())) return std::nullopt;
  return plain;
}

std::optional<Slice> UnsealToBuffer(std::string_view key, std::string_view sealed) {
  if (sealed.empty()) return Slice();
  if (!Unsealable(key, sealed)) return std::nullopt;

  const size_t size = sealed.size() - kSealOverhead;
  const std::shared_ptr<char[]> plain = NewBuffer(size);
  if (!UnsealInto(key, sealed, plain.get())) return std::nullopt;
  return Slice(plain, {plain.get(), size});
}

}  // namespace vorn::standin
