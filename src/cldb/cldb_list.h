#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn::fs {

class RpcBinding;

enum class CldbTarget { kCurrent, kMaster };

// The CLDBs in the order in which they are tried, with two cursors: the current one, and the one
// believed to be the master. Does no I/O and takes no lock.
class CldbList {
 public:
  // A host that has failed is passed over for this long.
  static constexpr uint64_t kInvalidForMs = 120'000;

  // One port of one host.
  struct Slot {
    bool IsInvalid(int64_t now_ms) const;

    RpcBinding* binding = nullptr;  // Null for a host without an address.
    int hostIdx = -1;
    int64_t invalTime = 0;  // Wall-clock milliseconds of the host's last failure.
  };

  const std::vector<Slot>& slots() const { return slots_; }
  size_t size() const { return slots_.size(); }
  size_t current_index() const { return curCldb_; }
  std::optional<size_t> master_index() const { return masterCldbIdx_; }

  // Null when there is none. The master's cursor starts from the current one.
  RpcBinding* Get(CldbTarget target);

  bool Contains(const RpcBinding* binding) const;
  int NextHostIndex() const;

  // Moves a cursor off `failed` to the next valid CLDB, unless someone else has moved it already.
  // False when no CLDB is valid.
  bool Advance(CldbTarget target, const RpcBinding* failed, bool mark_invalid);

  // Marks all the ports of a slot's host.
  void UpdateCldbInvalidDataWithIndex(size_t index);

  // These put both cursors back to the start.
  void Reset(std::vector<Slot> slots);
  void Append(Slot slot);

  // Puts these CLDBs behind all the others.
  void MoveToEnd(std::span<RpcBinding* const> unreachable);

  // Takes over a CLDB's view, of which the first `active` slots are reachable. Those that this
  // client has had to pass over go last among them, and are returned.
  std::vector<RpcBinding*> Replace(std::vector<Slot> slots, size_t active);

 private:
  size_t& Cursor(CldbTarget target);
  void Shuffle(size_t untried, size_t active, const RpcBinding* keep_first);

  std::vector<Slot> slots_;
  size_t curCldb_ = 0;
  std::optional<size_t> masterCldbIdx_;
};

// Randomises the order if `shuffleCldbBindings` is set.
void shuffleCldbList(std::span<CldbList::Slot> slots);

}  // namespace vorn::fs
