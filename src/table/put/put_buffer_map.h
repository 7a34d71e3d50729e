#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "table/core/tablet_entry.h"

namespace vorn::fs {

class PutBuffer;

// The buffers of one key range by user id, in order of id. Nearly always one user writes a range,
// so they lie side by side in one small array rather than in nodes of their own.
class UserBuffers {
 public:
  using value_type = std::pair<uint32_t, std::shared_ptr<PutBuffer>>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  iterator begin() { return buffers_.begin(); }
  iterator end() { return buffers_.end(); }
  const_iterator begin() const { return buffers_.begin(); }
  const_iterator end() const { return buffers_.end(); }
  bool empty() const { return buffers_.empty(); }
  size_t size() const { return buffers_.size(); }

  iterator find(uint32_t uid);
  const_iterator find(uint32_t uid) const;
  // Enters the user's buffer unless the user has one; whether it did.
  bool try_emplace(uint32_t uid, std::shared_ptr<PutBuffer> buffer);
  void erase(const_iterator at) { buffers_.erase(at); }
  size_t erase(uint32_t uid);

 private:
  std::vector<value_type> buffers_;
};

// The buffers of one key range [start, end), one per user; an empty end is unbounded. Its bounds
// share the keys of the buffer that made it.
struct KeyRange {
  SharedKeyRange bounds;
  UserBuffers buffers;
  bool in_map = false;

  std::string_view start() const { return bounds.start(); }
  std::string_view end() const { return bounds.end(); }
};

// A table's key ranges, which never overlap, ordered by start key. Not thread-safe: the owner's
// lock guards it. Keys compare as unsigned bytes, a proper prefix first.
class PutBufferMap {
 public:
  // By a view of the range's own start key.
  using Ranges = std::map<std::string_view, std::shared_ptr<KeyRange>>;

  // The first range that overlaps [start, end); with start equal to end, the one holding the key.
  std::shared_ptr<KeyRange> FindFirstInRange(std::string_view start, std::string_view end) const;

  std::shared_ptr<PutBuffer> Lookup(std::string_view key, uint32_t uid) const;

  // Enters the buffer for `uid` in the range of exactly these bounds, made if there is none.
  // EEXIST when the user has a buffer there already, or the bounds overlap another range's.
  int Insert(const SharedKeyRange& bounds, std::shared_ptr<PutBuffer> buffer, uint32_t uid);

  // Takes the user out of the range that holds `start`; whether it was there.
  bool Remove(std::string_view start, uint32_t uid);

  // Takes the range out of the map, if it is in it.
  void RemoveRange(KeyRange& range);

  // The range holding `key`, else the first that starts after it.
  Ranges::iterator Find(std::string_view key);

  size_t GetNumPutBuffers() const;
  Ranges& ranges() { return ranges_; }

 private:
  Ranges ranges_;
};

}  // namespace vorn::fs
