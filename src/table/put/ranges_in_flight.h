#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "base/check.h"

namespace vorn::fs {

// The key ranges of a table's buffers on their way, each with its item, for finding the ones that
// meet a range without a walk of them all. A range is [start, end), an empty end for no bound.
//
// Items of the same range are kept together, in the order they were added. Ranges that meet no
// other kept range (the tablets of a table, as a flush of many tablets sends them) lie in an index
// by start key, so that a search looks only at the ranges that meet its own and the one just before
// them. A range that meets a kept one and is not the same, as a tablet's before a split or a merge
// beside one of after, is kept apart, and every search looks at all of those.
//
// The caller keeps the keys' bytes alive while their item is kept, and guards the object.
template <typename Item>
class RangesInFlight {
 public:
  static bool Meet(std::string_view start, std::string_view end, std::string_view other_start,
                   std::string_view other_end) {
    return (end.empty() || other_start < end) && (other_end.empty() || start < other_end);
  }

  void Add(std::string_view start, std::string_view end, Item item) {
    const Kept kept{end, ++added_, std::move(item)};
    const auto same = index_.find(start);
    if (same != index_.end() ? same->second.end == end : !MeetsIndexed(start, end)) {
      // After the others of its range.
      index_.emplace(start, kept);
    } else {
      apart_.push_back({start, kept});
    }
    ++size_;
  }

  // Takes out an item that was added with this range.
  void Remove(std::string_view start, std::string_view end, const Item& item) {
    const auto [from, to] = index_.equal_range(start);
    const auto at = std::find_if(from, to, [&](const auto& kept) {
      return kept.second.item == item && kept.second.end == end;
    });
    if (at != to) {
      index_.erase(at);
    } else {
      const auto away = std::ranges::find_if(apart_, [&](const Apart& apart) {
        return apart.kept.item == item && apart.start == start && apart.kept.end == end;
      });
      VORN_CHECK(away != apart_.end());
      apart_.erase(away);
    }
    --size_;
  }

  // The items whose ranges meet [start, end), in the order they were added.
  std::vector<Item> Meeting(std::string_view start, std::string_view end) const {
    std::vector<const Kept*> found;
    auto at = index_.lower_bound(start);
    if (at != index_.begin()) {
      // The range just below: all of its items, from the first.
      auto before = std::prev(at);
      if (Meet(start, end, before->first, before->second.end)) {
        for (before = index_.lower_bound(before->first); before != at; ++before) {
          found.push_back(&before->second);
        }
      }
    }
    for (; at != index_.end() && (end.empty() || at->first < end); ++at) {
      found.push_back(&at->second);
    }
    for (const Apart& apart : apart_) {
      if (Meet(start, end, apart.start, apart.kept.end)) found.push_back(&apart.kept);
    }
    std::ranges::sort(found, {}, &Kept::order);
    std::vector<Item> items;
    items.reserve(found.size());
    for (const Kept* kept : found) items.push_back(kept->item);
    return items;
  }

  size_t size() const { return size_; }

 private:
  struct Kept {
    std::string_view end;
    uint64_t order;
    Item item;
  };
  struct Apart {
    std::string_view start;
    Kept kept;
  };

  // The index's ranges meet none of each other but the same, so that they lie in order of their
  // ends too: a range meets one of them only if it meets the last that starts below it or the
  // first of the rest.
  bool MeetsIndexed(std::string_view start, std::string_view end) const {
    const auto at = index_.lower_bound(start);
    if (at != index_.end() && Meet(start, end, at->first, at->second.end)) return true;
    return at != index_.begin() &&
           Meet(start, end, std::prev(at)->first, std::prev(at)->second.end);
  }

  std::multimap<std::string_view, Kept, std::less<>> index_;  // Of a range, in the order added.
  std::vector<Apart> apart_;
  uint64_t added_ = 0;
  size_t size_ = 0;
};

}  // namespace vorn::fs
