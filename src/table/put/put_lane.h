#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "dispatch/mutex.h"
#include "table/core/tablet_entry.h"

namespace vorn::fs {

class ApiCommonPut;
class PutBuffer;

// A row of a lane, with its place in the order of its table's puts.
struct LaneRow {
  uint64_t seq = 0;
  ApiCommonPut* put = nullptr;
  uint64_t size = 0;
};

// One writer thread's share of a put buffer: room that the thread reserved in the buffer under
// the table's lock and then fills under the lane's own lock, so that the writers of one table do
// not meet on the table's lock for every row. The room counts as the buffer's bytes from the
// moment it is reserved. The buffer seals its lanes when it is marked for flush, or destroyed,
// and takes their rows in put order; a sealed lane takes no row and gives its room back.
//
// Lock order: after the buffer's lock. The range and owner are fixed when it is made.
struct PutLane {
  PutLane(const void* owner, uint32_t uid, const PutBuffer* buffer, SharedKeyRange range)
      : owner(owner), uid(uid), range(std::move(range)), buffer(buffer) {}

  // Whether `key` lies in the lane's range.
  bool Holds(std::string_view key) const {
    return range.start() <= key && (range.end().empty() || key < range.end());
  }

  const void* const owner;  // The table's put buffers; compared, never followed.
  const uint32_t uid;
  const SharedKeyRange range;  // The buffer's, sharing its keys.

  Mutex mutex;
  const PutBuffer* buffer;    // Guarded by mutex; compared only, and only while not sealed.
  bool sealed = false;        // Guarded by mutex.
  uint64_t room = 0;          // Guarded by mutex: reserved and not yet filled.
  std::vector<LaneRow> rows;  // Guarded by mutex.
};

// The lanes of the calling thread, newest first; a few, for the ranges it wrote last. Only its
// own thread touches it. It keeps the lanes' memory, never their buffers or tables.
class LaneCache {
 public:
  static LaneCache& Mine();

  // The lane of `owner` and `uid` whose range holds `key`, or null. It may be sealed.
  PutLane* Find(const void* owner, uint32_t uid, std::string_view key) const;
  // Keeps `lane` as the newest; the oldest goes when the cache is full.
  void Keep(std::shared_ptr<PutLane> lane);
  void Drop(const PutLane* lane);

 private:
  static constexpr size_t kLanes = 8;
  std::array<std::shared_ptr<PutLane>, kLanes> lanes_;
};

}  // namespace vorn::fs
