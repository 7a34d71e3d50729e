/*
 * Moves a binding's keys from next to current to previous. Changes of the current key go through
 * `Replace`, which keeps the old one as the previous key.
 */
#include "rpc/binding/session_keys.h"

#include <array>

#include "security/random.h"

namespace vorn::fs {

std::optional<RpcKey> SessionKeys::CopyOfCurrent() const {
  MutexLock lock(mutex_);
  return current_;
}

void SessionKeys::SetSessionKey(const RpcKey& key, uint64_t tick) {
  if (!current_) {
    renew_tick_ = tick + kLifetimeTicks;
  }
  if (!current_ || key < *current_) {
    Replace(key);
  }
}

bool SessionKeys::SetNextSessionKey(const RpcKey& key, uint32_t generation) {
  if (generation < generation_ || (next_ && *next_ <= key)) {
    return false;
  }
  next_ = key;
  return true;
}

void SessionKeys::Change(uint64_t tick) {
  Replace(next_);
  next_.reset();
  renew_tick_ = tick + kLifetimeTicks;
  ++generation_;
}

void SessionKeys::Clear() {
  Replace(std::nullopt);
  // Must follow `Replace`, which has just stored the cleared key here.
  previous_.reset();
  next_.reset();
}

void SessionKeys::Replace(const std::optional<RpcKey>& key) {
  // Needs no lock: only the RPC thread writes `current_`, and this runs on it.
  previous_ = current_;
  MutexLock lock(mutex_);
  current_ = key;
}

Result<RpcKey> NewRandomKey() {
  std::array<char, RpcKey::kSize> bytes;
  VORN_TRY(GenerateRandomBlock(bytes));
  return *RpcKey::From({bytes.data(), bytes.size()});
}

}  // namespace vorn::fs
