#pragma once

#include <cstdint>
#include <vector>

#include "table/put/row_objects.h"

namespace vorn::fs {

class Inode;

// The row operations that change rows. All block the calling thread. Codes that the server or the
// transport gave are positive; a request refused before anything was sent is negated.

// Adds the increment's deltas to its counters, at the row's tablet, and gives the object the new
// values: 0, the object's own failure, or the exchange's. A split or moved tablet is looked up
// again and sent to again at once; ESTALE when the tablet stays the same.
int apiCommonIncrement(ApiCommonIncrement* inc, Inode& table, bool flushFirst);

// Appends the put's cells to the row's; with `needResult` the put is given the new values.
// -EINVAL for a put of any kind but a plain put, or a reply whose results do not match the cells
// sent, in which case the put is given nothing.
int apiCommonAppend(ApiCommonPut* put, Inode& table, bool flushFirst, bool needResult);

// What became of each put of apiCommonPutOrDelete.
enum class PutFate : uint8_t {
  kCallers,     // Not handed over: skipped, refused, or after a refusal. The caller still owns it.
  kHandedOver,  // The put buffers own it from now on, and tell it its outcome.
  kDestroyed,   // A row mutation of a row that was refused; destroyed here.
};

// Hands the puts to the table's put buffers. `flush` flushes the buffers they went into, `wait`
// waits for those flushes, and `rowMut` takes every put as a mutation of the first put's row, to
// travel together. A put of a kind that needs cells and has none is skipped. The first refusal
// ends the walk; it, or else the flush's failure, is the result. `fates`, when given, gets one
// entry per put.
int apiCommonPutOrDelete(std::vector<ApiCommonPut*>& puts, Inode& table, bool flush, bool wait,
                         bool rowMut, std::vector<PutFate>* fates = nullptr);

}  // namespace vorn::fs
