#pragma once

#include "base/iovec.h"
#include "base/page_set.h"
#include "base/status.h"

namespace vorn::fs {

class RpcBinding;
class WriteFileRequest;

// A write's payload as it travels under wire security.
class EncryptedPayload {
 public:
  // Encrypts `plain` with the binding's key, or a random one if it has none yet, and puts key and
  // length into the request. May be repeated, with the same `plain`.
  Status EncryptDataAndSetKey(IovSpan plain, const RpcBinding& binding, WriteFileRequest* request);

  // Decrypts the pages again and tells whether the result matches the request's checksums.
  Result<bool> Verify(const WriteFileRequest& request) const;

  IovSpan iovs() const { return pages_.iovs(); }
  bool shared() const { return pages_.shared(); }

 private:
  PageSet pages_;
};

}  // namespace vorn::fs
