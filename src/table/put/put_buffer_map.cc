/*
 * Finds the put buffer for a key and a user in two steps: first the key range, then the user's
 * buffer within it. Ranges are ordered by start and never overlap, which Insert upholds by
 * refusing a range that meets another without being equal to it; the searches rely on this and
 * look at no more than two neighbours. Within a range the buffers are ordered by uid for binary
 * search. Nothing here takes a lock.
 */
#include "table/put/put_buffer_map.h"

#include <algorithm>
#include <cerrno>

#include "base/error_text.h"
#include "base/trace.h"

namespace vorn::fs {
namespace {

// The end is exclusive, and an empty one means no bound.
bool EndsAfter(const KeyRange& range, std::string_view key) {
  return range.end().empty() || key < range.end();
}

bool UidLess(const UserBuffers::value_type& entry, uint32_t uid) { return entry.first < uid; }

}  // namespace

UserBuffers::iterator UserBuffers::find(uint32_t uid) {
  const auto at = std::lower_bound(buffers_.begin(), buffers_.end(), uid, UidLess);
  return at != buffers_.end() && at->first == uid ? at : buffers_.end();
}

UserBuffers::const_iterator UserBuffers::find(uint32_t uid) const {
  const auto at = std::lower_bound(buffers_.begin(), buffers_.end(), uid, UidLess);
  return at != buffers_.end() && at->first == uid ? at : buffers_.end();
}

bool UserBuffers::try_emplace(uint32_t uid, std::shared_ptr<PutBuffer> buffer) {
  const auto at = std::lower_bound(buffers_.begin(), buffers_.end(), uid, UidLess);
  if (at != buffers_.end() && at->first == uid) return false;
  // Inserting at the lower bound keeps the uid order that the searches need.
  buffers_.emplace(at, uid, std::move(buffer));
  return true;
}

size_t UserBuffers::erase(uint32_t uid) {
  const auto at = find(uid);
  if (at == buffers_.end()) return 0;
  buffers_.erase(at);
  return 1;
}

// Only the last range that starts at or before `start` can hold it; failing that, the next one
// counts if it begins before `end`. With ranges [b, f) and [h, m), a search of [f, k) finds the
// second and one of [f, h) finds none.
std::shared_ptr<KeyRange> PutBufferMap::FindFirstInRange(std::string_view start,
                                                         std::string_view end) const {
  auto after = ranges_.upper_bound(start);
  if (after != ranges_.begin()) {
    const std::shared_ptr<KeyRange>& before = std::prev(after)->second;
    if (EndsAfter(*before, start)) return before;
  }
  // Equal bounds ask for a single key, so a range that starts later is no match.
  if (start == end) return nullptr;
  if (after != ranges_.end() && (end.empty() || after->first < end)) {
    return after->second;
  }
  return nullptr;
}

std::shared_ptr<PutBuffer> PutBufferMap::Lookup(std::string_view key, uint32_t uid) const {
  const std::shared_ptr<KeyRange> range = FindFirstInRange(key, key);
  if (range == nullptr) {
    VORN_DEBUG(Client, "Lookup %s -> NULL[no map]", DumpPrintableString(key));
    return nullptr;
  }
  const auto found = range->buffers.find(uid);
  if (found == range->buffers.end()) {
    VORN_DEBUG(Client, "Lookup %s -> NULL", DumpPrintableString(key));
    return nullptr;
  }
  VORN_DEBUG(Client, "Lookup %s [uid: %d] -> pbuf: %p", DumpPrintableString(key), uid,
             found->second.get());
  return found->second;
}

int PutBufferMap::Insert(const SharedKeyRange& bounds, std::shared_ptr<PutBuffer> buffer,
                         uint32_t uid) {
  const std::string_view start = bounds.start();
  const std::string_view end = bounds.end();
  // Both bounds empty are the whole table of one tablet, which overlaps every range there is; the
  // search would take them for the empty key.
  std::shared_ptr<KeyRange> range = start.empty() && end.empty()
                                        ? (ranges_.empty() ? nullptr : ranges_.begin()->second)
                                        : FindFirstInRange(start, end);
  // Beside [b, f), another user's buffer for [b, f) joins that range, while one for [c, f) is
  // refused.
  if (range != nullptr && (range->start() != start || range->end() != end)) return EEXIST;
  if (range == nullptr) {
    range = std::make_shared<KeyRange>();
    range->bounds = bounds;
    range->in_map = true;
    ranges_.emplace(range->start(), range);
  }
  return range->buffers.try_emplace(uid, std::move(buffer)) ? 0 : EEXIST;
}

// Any key within the range will do as `start`. The range stays in the map even when its last
// buffer goes; RemoveRange takes it out.
bool PutBufferMap::Remove(std::string_view start, uint32_t uid) {
  const std::shared_ptr<KeyRange> range = FindFirstInRange(start, start);
  return range != nullptr && range->buffers.erase(uid) > 0;
}

void PutBufferMap::RemoveRange(KeyRange& range) {
  // Without this check, a second call could erase a newer range that has the same start.
  if (!range.in_map) return;
  range.in_map = false;
  VORN_DEBUG(Client, "Deleting keyrange %p", &range);
  ranges_.erase(range.start());
}

// The range that holds the key, or else the first one after it, which may be the end.
PutBufferMap::Ranges::iterator PutBufferMap::Find(std::string_view key) {
  auto after = ranges_.upper_bound(key);
  if (after != ranges_.begin() && EndsAfter(*std::prev(after)->second, key)) {
    return std::prev(after);
  }
  return after;
}

size_t PutBufferMap::GetNumPutBuffers() const {
  size_t count = 0;
  for (const auto& [start, range] : ranges_) count += range->buffers.size();
  return count;
}

}  // namespace vorn::fs
