#pragma once

#include <string_view>

namespace vorn::fs {

// The document that, put into a JSON column family, deletes all that the family holds: an empty
// map whose update and delete times are both time 1. Built once, at start-up or on first use;
// the bytes live as long as the process.
std::string_view initJsonCFDeleteBuf();

}  // namespace vorn::fs
