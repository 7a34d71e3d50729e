/*
 * Encrypts a write's plain data into pages of its own and records key and length in the request,
 * from which the check later decrypts them again. The pages are allocated once and reused when the
 * encryption is repeated, which is why the plain data must keep its length.
 */
#include "file/io/write/encrypted_payload.h"

#include <optional>

#include "base/trace.h"
#include "file/io/write/write_payload.h"
#include "proto/fileserver.pb.h"
#include "rpc/rpc_binding.h"
#include "security/encryption.h"
#include "security/random.h"

namespace vorn::fs {
namespace {

// Asked anew for each encryption, so a repeat uses the session key if the binding has one by then.
Status ChooseDataKey(const RpcBinding& binding, Key* key) {
  const std::optional<RpcKey> session_key = binding.SessionKey();
  if (!session_key) return GenerateRandomKey(key);
  key->mutable_key()->assign(session_key->bytes());
  return Status::Ok();
}

}  // namespace

Status EncryptedPayload::EncryptDataAndSetKey(IovSpan plain, const RpcBinding& binding,
                                              WriteFileRequest* request) {
  const size_t size = GetEncryptedSize(IovLength(plain));
  if (pages_.size() == 0) {
    pages_ = PageSet::PreferShared(PagesFor(size));
    // The last vector is cut to the bytes in use. If a page has 4096 bytes, a size of 10000 takes
    // three pages and the last vector gets 10000 - 8192 = 1808.
    pages_.iovs().back().iov_len = size - (pages_.size() - 1) * kPageSize;
  }

  Status result = ChooseDataKey(binding, request->mutable_datakey());
  if (result.ok()) result = Encrypt(request->datakey().key(), plain, iovs()).status();
  if (!result.ok()) {
    VORN_ERROR(Client, "Encryption failed with return code %lld for fid %llu.%llu.%llu",
               result.code(), request->fid());
    return result;
  }
  request->set_encryptedlength(static_cast<uint32_t>(size));
  return Status::Ok();
}

Result<bool> EncryptedPayload::Verify(const WriteFileRequest& request) const {
  const PageSet plain = PageSet::Private(pages_.size());
  VORN_TRY(Decrypt(request.datakey().key(), iovs(), plain.iovs()));
  return VerifyCRCWriteReq(request, plain.iovs());
}

}  // namespace vorn::fs
