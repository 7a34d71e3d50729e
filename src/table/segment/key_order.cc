/*
 * Compares keys bytewise and shortens them for use as index keys, which need only separate blocks.
 */
#include "table/segment/key_order.h"

#include <algorithm>
#include <cstring>

namespace vorn::fs {

int Compare(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  // An empty view may hold a null pointer, which memcmp must not be given even for 0 bytes.
  if (common > 0) {
    if (const int order = std::memcmp(a.data(), b.data(), common); order != 0) return order;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void FindShortestSeparator(std::string* start, std::string_view limit) {
  const size_t common = std::min(start->size(), limit.size());
  size_t i = 0;
  while (i < common && (*start)[i] == limit[i]) ++i;
  if (i == common) return;
  const auto s = static_cast<uint8_t>((*start)[i]);
  const auto l = static_cast<uint8_t>(limit[i]);
  // "abcde" before "abzz" becomes "abd"; before "abd" it stays, as c + 1 is not below d.
  if (s < 0xff && s + 1 < l) {
    (*start)[i] = static_cast<char>(s + 1);
    start->resize(i + 1);
  }
}

void FindShortSuccessor(std::string* key) {
  // A key of 0xFF bytes alone, or an empty one, stays as it is.
  for (size_t i = 0; i < key->size(); ++i) {
    if (static_cast<uint8_t>((*key)[i]) != 0xff) {
      (*key)[i] = static_cast<char>(static_cast<uint8_t>((*key)[i]) + 1);
      key->resize(i + 1);
      return;
    }
  }
}

}  // namespace vorn::fs
