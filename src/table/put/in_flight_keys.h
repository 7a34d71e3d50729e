#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dispatch/mutex.h"

namespace vorn::fs {

// A distinct key of a buffer's sorted rows: its hash, and the first row of it.
struct KeyHash {
  uint64_t hash;
  size_t row;
};

// The 64-bit hashes of the keys of a table's buffers in flight, each buffer's distinct keys once,
// counted together: a buffer whose hashes are all held once, by itself, shares no key with any
// other buffer in flight and need not look at them one by one. Equal hashes of different keys
// only send it the long way, which compares the keys.
//
// An open-addressed table of hashes with linear probing, a hash entered as often as it is added;
// it grows to keep at most half its slots taken and shrinks when little is left. Thread-safe; its
// lock is taken last and held for one call.
class InFlightKeys {
 public:
  void Add(std::span<const KeyHash> keys);
  // Takes out one entry of each hash, which must have been added.
  void Remove(std::span<const KeyHash> keys);
  // Whether any of `keys`, already added, is held more than once.
  bool AnyHeldTwice(std::span<const KeyHash> keys) const;

  size_t size() const;

 private:
  static constexpr size_t kLeastSlots = 1024;

  // 0 marks a free slot, so that a hash of 0 is held as 1.
  static uint64_t Stored(uint64_t hash) { return hash != 0 ? hash : 1; }
  size_t Home(uint64_t stored) const;
  void InsertLocked(uint64_t stored);
  bool EraseLocked(uint64_t stored);
  void ResizeLocked(size_t slots);

  mutable Mutex mutex_;
  std::vector<uint64_t> slots_;  // Guarded by mutex_; a power of two long, or empty.
  size_t size_ = 0;              // Guarded by mutex_.
};

}  // namespace vorn::fs
