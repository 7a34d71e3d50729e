/*
 * Encrypts and decrypts with AES-256-GCM across scattered buffers. A call checks the key and the
 * sizes, takes its thread's context, starts it with the key and IV, and moves the data through it
 * piece by piece, with one cursor on the input and one on the output. The forms with a tag lay a
 * body out as IV, ciphertext and tag. Contexts outlive a call, so it is the start of the next
 * message that clears away what the last one left.
 */
#include "security/crypto/gcm.h"

#include <pthread.h>

#include <algorithm>

#include "security/crypto/cipher_context.h"
#include "security/crypto/iov_cursor.h"

namespace vorn::fs {
namespace {

// A context that is set up once and expands a key only when it differs from the last one.
class GcmContext {
 public:
  explicit GcmContext(Direction direction) : cipher_(direction) {}

  Status Start(std::string_view key, const CipherBlock& iv) {
    if (!set_up_) VORN_TRY(SetUp());
    // A null key makes OpenSSL keep the key schedule it has, so a run of messages under one key
    // changes only the IV.
    const bool same_key = has_key_ && std::ranges::equal(key, key_);
    const Status status = cipher_.Start(same_key ? nullptr : key.data(), iv.data());
    std::ranges::copy(key, key_.begin());
    // After a failed start the context may hold no usable key, so the next call must pass the key
    // again even if it is the same.
    has_key_ = status.ok();
    return status;
  }

  // Passes `size` bytes, which both lists must have, through the cipher.
  Status Transform(IovCursor& from, IovCursor& to, size_t size) {
    // Each piece ends where the input vector, the output vector or the request ends. Input vectors
    // of 10 and 6 bytes and output vectors of 4 and 12 give pieces of 4, 6 and 6. Callers check
    // both totals first: at the end of a list the piece would be empty and the loop would not end.
    while (size > 0) {
      const std::span<char> in = from.Peek();
      const std::span<char> out = to.Peek();
      const size_t piece = std::min({in.size(), out.size(), size, CipherContext::kMaxUpdateSize});
      VORN_TRY(cipher_.Update(in.data(), out.data(), piece));
      from.Advance(piece);
      to.Advance(piece);
      size -= piece;
    }
    return Status::Ok();
  }

  // The tag exists only once the message is finished, so the order matters.
  Status FinishAndGetTag(CipherBlock* tag) {
    VORN_TRY(cipher_.Finish());
    return cipher_.Control(EVP_CTRL_GCM_GET_TAG, kTagSize, tag->data());
  }

  // The expected tag must be set first, because it is the final step of decryption that compares
  // it and fails on a mismatch.
  Status FinishAndCheckTag(CipherBlock tag) {
    VORN_TRY(cipher_.Control(EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()));
    return cipher_.Finish();
  }

 private:
  Status SetUp() {
    VORN_TRY(cipher_.SelectCipher(CallOpenSsl(OsslDyn::_EVP_aes_256_gcm)));
    // GCM assumes a 12-byte IV unless told otherwise, and the length must be set after the cipher
    // and before the first IV.
    VORN_TRY(cipher_.Control(EVP_CTRL_GCM_SET_IVLEN, kIvSize, nullptr));
    // Set last, so that after a failure the next Start() begins again with a new context.
    set_up_ = true;
    return Status::Ok();
  }

  CipherContext cipher_;
  bool set_up_ = false;
  bool has_key_ = false;
  std::array<char, KeySizeInBytes> key_{};
};

struct ThreadContexts {
  GcmContext encrypt{Direction::kEncrypt};
  GcmContext decrypt{Direction::kDecrypt};
};

// Not a thread_local object: that would be gone before the host's exit handlers, which may still
// close files. Fibers share their thread's contexts, which is safe as nothing here waits.
ThreadContexts& ContextsOfThisThread() {
  // One key serves the whole process; its destructor frees a thread's contexts when that thread
  // exits.
  static const pthread_key_t key = [] {
    pthread_key_t made;
    pthread_key_create(&made,
                       [](void* contexts) { delete static_cast<ThreadContexts*>(contexts); });
    return made;
  }();
  auto* contexts = static_cast<ThreadContexts*>(pthread_getspecific(key));
  if (contexts == nullptr) {
    contexts = new ThreadContexts;
    pthread_setspecific(key, contexts);
  }
  return *contexts;
}

Result<size_t> CheckedInputSize(std::string_view key, std::span<const iovec> in) {
  if (key.size() != KeySizeInBytes) return Status(EINVAL);
  return findTotalLengthIov(in);
}

Status CheckRoom(std::span<const iovec> out, size_t needed) {
  VORN_ASSIGN(const size_t capacity, findTotalLengthIov(out));
  return capacity >= needed ? Status::Ok() : Status(EINVAL);
}

}  // namespace

Result<size_t> gcmEncrypt(std::string_view key, const CipherBlock& iv, std::span<const iovec> plain,
                          std::span<const iovec> out) {
  VORN_ASSIGN(const size_t size, CheckedInputSize(key, plain));
  // Returns before the room check, so nothing is written, not even an IV or a tag. Otherwise 100
  // bytes of plain text need 132 bytes of room.
  if (size == 0) return size;
  VORN_TRY(CheckRoom(out, getGCMEncryptedBufLen(size)));

  IovCursor from(plain);
  IovCursor to(out);
  CipherBlock tag;
  GcmContext& context = ContextsOfThisThread().encrypt;
  VORN_TRY(context.Start(key, iv));
  VORN_TRY(writeToIov(to, iv.data(), kIvSize));
  VORN_TRY(context.Transform(from, to, size));
  VORN_TRY(context.FinishAndGetTag(&tag));
  VORN_TRY(writeToIov(to, tag.data(), kTagSize));
  return getGCMEncryptedBufLen(size);
}

Result<size_t> gcmDecrypt(std::string_view key, std::span<const iovec> body,
                          std::span<const iovec> out) {
  VORN_ASSIGN(const size_t body_size, CheckedInputSize(key, body));
  if (body_size == 0) return body_size;
  // Keeps the subtraction below from wrapping. A body of exactly 32 bytes passes: it holds no
  // ciphertext, but its tag is still checked.
  if (body_size < kEncryptionOverhead) return Status(EINVAL);
  const size_t size = body_size - kEncryptionOverhead;
  VORN_TRY(CheckRoom(out, size));

  IovCursor from(body);
  IovCursor to(out);
  CipherBlock iv;
  CipherBlock tag;
  GcmContext& context = ContextsOfThisThread().decrypt;
  readFromIov(from, iv.data(), kIvSize);
  VORN_TRY(context.Start(key, iv));
  VORN_TRY(context.Transform(from, to, size));
  readFromIov(from, tag.data(), kTagSize);
  // The plain text is already in the output by now, so it may be used only if this succeeds.
  VORN_TRY(context.FinishAndCheckTag(tag));
  return size;
}

Result<size_t> gcmEncrypt(std::string_view key, const CipherBlock& iv, std::string_view plain,
                          std::span<char> out) {
  return gcmEncrypt(key, iv, OneVector(plain), OneVector(out));
}

Result<size_t> gcmDecrypt(std::string_view key, std::string_view body, std::span<char> out) {
  return gcmDecrypt(key, OneVector(body), OneVector(out));
}

Result<size_t> LPEncrypt(std::string_view key, const CipherBlock& iv, std::string_view plain,
                         std::span<char> out) {
  const auto in_list = OneVector(plain);
  const auto out_list = OneVector(out);
  VORN_ASSIGN(const size_t size, CheckedInputSize(key, in_list));
  VORN_TRY(CheckRoom(out_list, size));

  IovCursor from(in_list);
  IovCursor to(out_list);
  // LPDecrypt() comes through here as well, so both directions use the encrypting context. The
  // message is never finished, as no tag is wanted.
  GcmContext& context = ContextsOfThisThread().encrypt;
  VORN_TRY(context.Start(key, iv));
  VORN_TRY(context.Transform(from, to, size));
  return size;
}

// Without its tag GCM only XORs a key stream onto the data, which undoes itself.
Result<size_t> LPDecrypt(std::string_view key, const CipherBlock& iv, std::string_view ciphertext,
                         std::span<char> out) {
  return LPEncrypt(key, iv, ciphertext, out);
}

}  // namespace vorn::fs
