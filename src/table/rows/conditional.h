#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "table/put/row_objects.h"

namespace vorn::fs {

class Inode;

// The writes that change one row only when a condition on it holds. All block the calling thread
// and tell the outcome of the condition through the row object. Codes of the exchange are
// positive.

// The server's test of one cell: the cell `qualifier` of the family `familyId` holds `value`, or,
// without a value, is absent. Without a family there is no test.
struct CellCondition {
  std::optional<int32_t> familyId;
  std::optional<std::string_view> qualifier;
  std::optional<std::string_view> value;
};

// One put, or with a put of kind 17 or 18 a delete of the whole row, of a table of cells, done
// only when the condition holds; the put's status is set when it was done. 0, the exchange's code,
// or -EINVAL before anything is flushed or sent for a buffered kind or a row its object cannot
// encode. A split or moved tablet is sent to again at once.
int apiCommonCheckAndPutOrDeleteRPC(ApiCommonPut* put, Inode& table, bool flushFirst,
                                    std::string_view key, const CellCondition& condition);

// The puts of one row, done when the constraint's columns are present (or with
// `checkLackOfColumn` absent) and the condition filter, if any, holds. The first put's status says
// whether they were applied. EINVAL without puts; the failure of writing the rows, with nothing
// sent; a row the server refused, with its code. A split tablet is looked up again after a pause
// of 100 ms, growing to 1 s.
int apiCommonUpdateAndGetRPC(std::vector<ApiCommonPut*>& puts, Inode& table, bool flushFirst,
                             std::string_view key, bool checkLackOfColumn,
                             ApiCommonRowConstraint* constraint,
                             std::optional<std::string_view> condition, bool requestFlag);

// One document row of a document table: a value per family (an empty one empties that family),
// replacing or with `isMutation` merged into the stored document, or with `deleteRow` the row's
// deletion; done when the encoded condition holds. `readConstraint` is a serialized row
// constraint, or empty. Row-level retries, a row that asks to wait or a split tablet, end after 16
// sends with EINVAL. The result is also handed to the object's setStatus.
int apiCommonUpdateAndGetRPC(ApiCommonUpdateAndGet* result, Inode& table, bool flushFirst,
                             std::string_view key, std::span<const std::string_view> familyValues,
                             std::span<const int> familyIds, std::string_view readConstraint,
                             std::string_view condition, bool deleteRow, bool isMutation,
                             bool requestFlag);

}  // namespace vorn::fs
