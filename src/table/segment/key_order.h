#pragma once

// The one order of row keys in segments and tablets: unsigned bytes, a proper prefix first.

#include <string>
#include <string_view>

namespace vorn::fs {

// Below 0, 0 or above 0 as a sorts before, with or after b.
int Compare(std::string_view a, std::string_view b);

// Shortens start to a key that is still >= start and < limit, where one byte allows it.
void FindShortestSeparator(std::string* start, std::string_view limit);

// Shortens key to a key >= it: its first byte below 0xFF raised by one, the rest cut.
void FindShortSuccessor(std::string* key);

}  // namespace vorn::fs
