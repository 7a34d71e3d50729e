#pragma once

// Many threads putting rows into one table at once, for the tests that change its tablets
// meanwhile.

#include <functional>
#include <string>
#include <vector>

#include "table/put/test_row.h"

namespace vorn::fs {
class PutBuffers;
}  // namespace vorn::fs

namespace vorn::test {

// The key of row `row` of writer `writer`: each writer's rows in order, one writer after another.
std::string WriterKey(int writer, int row);

// `writers` threads each put `rows` rows with call-backs, of one 40-byte cell, into the buffers:
// the row keyed WriterKey(w, i) tells logs[w * rows + i], so `logs` holds writers * rows entries.
// Meanwhile the calling thread runs `meanwhile` with a test of whether any writer is still at it,
// and its result is returned once every writer is done.
int PutFromManyWriters(fs::PutBuffers& buffers, int writers, int rows, std::vector<RowLog>& logs,
                       const std::function<int(const std::function<bool()>& writing)>& meanwhile);

}  // namespace vorn::test
