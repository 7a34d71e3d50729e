/*
 * Carries table rows behind requests and replies, encrypted where the table's traffic calls for
 * it. Outbound, ForAttempt has Seal build the encrypted pages and hands those same pages to later
 * attempts. Inbound, Placer resets the state and returns a callback that measures the payload
 * against the parsed reply; Check then gives the verdict, and bytes() and Decrypt are for use
 * after it.
 */
#include "table/core/row_payload.h"

#include <algorithm>
#include <limits>

#include "base/page_list.h"
#include "base/page_pool.h"
#include "base/trace.h"
#include "proto/security.pb.h"
#include "rpc/rpc_binding.h"
#include "security/encryption.h"
#include "security/random.h"

namespace vorn::fs {

RequestPayload::~RequestPayload() { FreeRegIov(pages_); }

uint64_t RequestPayload::plain_size() const {
  uint64_t size = 0;
  for (const iovec& vector : plain_) size += vector.iov_len;
  return size;
}

Status CheckPayloadKey(std::string_view key) {
  if (key.data() == nullptr) {
    VORN_ERROR(Client, "Key has no data");
    return Status(EINVAL);
  }
  if (key.empty()) {
    VORN_ERROR(Client, "Key size of 0 is not valid");
    return Status(EINVAL);
  }
  return Status::Ok();
}

Result<std::span<const iovec>> RequestPayload::ForAttempt(RpcBinding* binding, bool encrypt,
                                                          const SealFields& fields) {
  // Once sealed, the pages go out even if a later attempt passes `encrypt` as false, because the
  // request's fields already describe the encrypted length and key.
  if (!encrypt && !sealed()) return plain_;
  if (!sealed()) VORN_TRY(Seal(binding, fields));
  return std::span<const iovec>(pages_);
}

Status RequestPayload::Seal(RpcBinding* binding, const SealFields& fields) {
  const uint64_t plain = plain_size();
  const uint64_t sealed = GetEncryptedSize(plain);
  // `fields` takes the encrypted length as 32 bits, so a larger one has to stop here.
  if (sealed > std::numeric_limits<uint32_t>::max() || plain > kMaxPlainSize) return Status(E2BIG);

  std::string key;
  if (const std::optional<RpcKey> session =
          binding != nullptr ? binding->SessionKey() : std::nullopt) {
    key.assign(session->bytes());
  } else {
    Key fresh;
    VORN_TRY(GenerateRandomKey(&fresh));
    key = fresh.key();
  }
  VORN_TRY(CheckPayloadKey(key));

  // Rounds up to whole pages: with 8 KiB pages, 20000 encrypted bytes take three, whose lengths
  // become 8192, 8192 and 3616 below.
  std::vector<iovec> pages((sealed + kPageSize - 1) / kPageSize);
  AllocRegIov(pages);
  const Result<size_t> written = Encrypt(key, plain_, pages);
  if (!written.ok()) {
    FreeRegIov(pages);
    VORN_ERROR(Client, "Encryption failed with return code %d", written.status().code());
    return written.status();
  }
  size_t remaining = *written;
  for (iovec& page : pages) {
    page.iov_len = std::min(remaining, kPageSize);
    remaining -= page.iov_len;
  }
  VORN_DEBUG(Client,
             "Encrypted payload of %llu bytes in %zu vectors into %zu bytes in %zu vectors, key "
             "length %zu",
             static_cast<unsigned long long>(plain), plain_.size(), *written, pages.size(),
             key.size());
  pages_ = std::move(pages);
  // Without pages, this flag is what keeps sealed() true, so that a second attempt does not seal
  // again under another key.
  sealed_empty_ = pages_.empty();
  fields(static_cast<uint32_t>(*written), key);
  return Status::Ok();
}

}  // namespace vorn::fs

namespace vorn::fs {

// Clears what an earlier attempt left, so that Check judges the latest reply. The callback keeps
// `this` and hands out `vector_`, so this object must outlive the call.
PayloadPlacer ReplyPayload::Placer() {
  bytes_ = nullptr;
  received_ = 0;
  plain_ = 0;
  placed_ = false;
  fits_ = true;
  return [this](uint32_t length, bool /*by_rdma*/) -> std::span<const iovec> {
    placed_ = true;
    const Result<uint64_t> plain = describe_();
    const uint64_t expected = plain.ok() && keyed_() ? GetEncryptedSize(*plain) : plain.value_or(0);
    fits_ = plain.ok() && expected == length;
    plain_ = plain.value_or(0);
    received_ = length;
    if (length == 0) return {};
    char* target = nullptr;
    if (fits_) target = allocate_(length);
    if (target == nullptr) {
      sink_.resize(length);
      target = sink_.data();
    } else {
      bytes_ = target;
    }
    vector_ = {target, length};
    return {&vector_, 1};
  };
}

Status ReplyPayload::Check() {
  if (!placed_) {
    // No payload followed: the rows must need none.
    const Result<uint64_t> plain = describe_();
    // A reply that lists 100 bytes of values with nothing behind it ends here with EINVAL.
    fits_ = plain.ok() && *plain == 0;
    plain_ = 0;
  }
  if (fits_) return Status::Ok();
  VORN_ERROR(Client, "Reply payload of %zu bytes does not match its rows", received_);
  bytes_ = nullptr;
  return Status(EINVAL);
}

Result<size_t> ReplyPayload::Decrypt(std::string_view key, char* out) const {
  return ::vorn::fs::Decrypt(key, std::string_view(bytes_, received_),
                             std::span<char>(out, plain_));
}

}  // namespace vorn::fs
