#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace vorn::fs {

class PutBuffer;

// The buffers of one key range [start, end), one per user; an empty end is unbounded.
struct KeyRange {
  std::string start;
  std::string end;
  std::map<uint32_t, std::shared_ptr<PutBuffer>> buffers;  // By user id.
  bool in_map = false;
};

// A table's key ranges, which never overlap, ordered by start key. Not thread-safe: the owner's
// lock guards it. Keys compare as unsigned bytes, a proper prefix first.
class PutBufferMap {
 public:
  using Ranges = std::map<std::string, std::shared_ptr<KeyRange>, std::less<>>;

  // The first range that overlaps [start, end); with start equal to end, the one holding the key.
  std::shared_ptr<KeyRange> FindFirstInRange(std::string_view start, std::string_view end) const;

  std::shared_ptr<PutBuffer> Lookup(std::string_view key, uint32_t uid) const;

  // Enters the buffer for `uid` in the range of exactly these bounds, made if there is none.
  // EEXIST when the user has a buffer there already, or the bounds overlap another range's.
  int Insert(std::string_view start, std::string_view end, std::shared_ptr<PutBuffer> buffer,
             uint32_t uid);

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
