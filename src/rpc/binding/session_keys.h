#pragma once

#include <cstdint>
#include <optional>

#include "base/status.h"
#include "dispatch/mutex.h"
#include "rpc/rpc_key.h"

namespace vorn::fs {

// The session keys of one binding. Of two keys that compete, the smaller wins, so both ends settle
// on the same. Ticks are the call timer's. RPC thread only, except for `CopyOfCurrent`.
class SessionKeys {
 public:
  static constexpr uint64_t kLifetimeTicks = 33'000;  // 55 minutes

  const std::optional<RpcKey>& current() const { return current_; }
  const std::optional<RpcKey>& previous() const { return previous_; }
  const std::optional<RpcKey>& next() const { return next_; }
  uint32_t generation() const { return generation_; }

  // Any thread.
  std::optional<RpcKey> CopyOfCurrent() const;

  // Takes a key that a challenge brought.
  void SetSessionKey(const RpcKey& key, uint64_t tick);

  // Considers a proposal; true if it is the next key now.
  bool SetNextSessionKey(const RpcKey& key, uint32_t generation);

  // Makes the next key, which must exist, the current one.
  void Change(uint64_t tick);

  // Exactly one end of a binding proposes new keys.
  bool rotation() const { return rotation_; }
  void set_rotation(bool rotation) { rotation_ = rotation; }
  bool IsChangeDue(uint64_t tick) const { return rotation_ && renew_tick_ <= tick; }

  void Clear();

 private:
  void Replace(const std::optional<RpcKey>& key);

  mutable Mutex mutex_;
  std::optional<RpcKey> current_;  // written under mutex_
  std::optional<RpcKey> previous_;
  std::optional<RpcKey> next_;
  uint32_t generation_ = 0;
  uint64_t renew_tick_ = 0;
  bool rotation_ = true;
};

// A key from the system's generator.
Result<RpcKey> NewRandomKey();

}  // namespace vorn::fs
