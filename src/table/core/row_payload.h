#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "rpc/call_options.h"

namespace vorn::fs {

class RpcBinding;

// The rows that travel behind a request. When the table's traffic must be encrypted they are
// encrypted once, at the first attempt that sends them, into 8 KiB pages under the binding's
// session key or, without one, a random 32-byte key; every later attempt sends those same bytes
// under that same key. The pages go back when the payload goes.
//
// One call's; not thread-safe.
class RequestPayload {
 public:
  // Sets the request's fields of the encrypted length and of the key.
  using SealFields = std::function<void(uint32_t length, std::string_view key)>;

  explicit RequestPayload(std::span<const iovec> plain) : plain_(plain) {}
  ~RequestPayload();
  RequestPayload(const RequestPayload&) = delete;
  RequestPayload& operator=(const RequestPayload&) = delete;

  // The vectors to send on `binding`: the caller's own, or with `encrypt` the encrypted pages,
  // made now if this is the first time. A key that is refused or an encryption that fails ends the
  // call before anything is sent.
  Result<std::span<const iovec>> ForAttempt(RpcBinding* binding, bool encrypt,
                                            const SealFields& fields);

  bool sealed() const { return !pages_.empty() || sealed_empty_; }
  uint64_t plain_size() const;

 private:
  Status Seal(RpcBinding* binding, const SealFields& fields);

  std::span<const iovec> plain_;
  std::vector<iovec> pages_;
  bool sealed_empty_ = false;
};

// Checks a key before it encrypts anything, with the lines that name the fault.
Status CheckPayloadKey(std::string_view key);

}  // namespace vorn::fs

namespace vorn::fs {

// The rows that follow a reply. The placer always takes the whole payload, so that the connection
// stays framed, and records whether the reply's descriptors account for it: a payload of another
// size, rows that do not match, or sizes that do not add up end the request with EINVAL, and it is
// not sent again.
//
// One call's; the placer runs on the RPC thread while the caller waits.
class ReplyPayload {
 public:
  // The plain size that a parsed reply describes, or EINVAL when it describes nothing sound. The
  // second says whether the payload is encrypted.
  using Describe = std::function<Result<uint64_t>()>;
  using Keyed = std::function<bool()>;
  // Memory for `size` bytes of a payload that fits its descriptors.
  using Allocate = std::function<char*(size_t size)>;

  ReplyPayload(Describe describe, Keyed keyed, Allocate allocate)
      : describe_(std::move(describe)), keyed_(std::move(keyed)), allocate_(std::move(allocate)) {}

  PayloadPlacer Placer();

  // After a reply with status 0: EINVAL when the payload did not fit its descriptors.
  Status Check();

  // The bytes received, and how many; null when none fitted.
  char* bytes() const { return bytes_; }
  size_t received() const { return received_; }
  uint64_t plain_size() const { return plain_; }

  // Decrypts what was received under `key` into `out`, which holds plain_size() bytes, and gives
  // the length that came out.
  Result<size_t> Decrypt(std::string_view key, char* out) const;

 private:
  Describe describe_;
  Keyed keyed_;
  Allocate allocate_;
  iovec vector_ = {};
  std::string sink_;  // Takes a payload that does not fit, so that the caller's memory stays.
  char* bytes_ = nullptr;
  size_t received_ = 0;
  uint64_t plain_ = 0;
  bool placed_ = false;
  bool fits_ = true;
};

}  // namespace vorn::fs
