#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "standin/table/table_store.h"

namespace vorn::standin::table {

// After a read-modify-write stored the new values of `columns` of one family as the row's newest
// block: drops the older blocks of that family that hold nothing but some of those columns, so
// that a counter changed thousands of times stays one block, and reads stay fast. Their older
// versions go with them.
void DropSupersededBlocks(StoredRow& row, int32_t cfid,
                          const std::set<std::string, std::less<>>& columns);

}  // namespace vorn::standin::table
