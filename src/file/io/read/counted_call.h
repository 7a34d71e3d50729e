#pragma once

#include <cstddef>

#include "base/status.h"
#include "dispatch/unique_function.h"
#include "file/inode/async_call.h"

namespace vorn::fs {

// Turns the result of a read into the one number that its caller gets.
using CountReport = int (*)(const Result<size_t>& result);

// The count, or the negated error.
int CountOrNegatedError(const Result<size_t>& result);

// AsyncCall::Start for an entry that calls back with a count. `report` runs just before the
// call-back, on its thread.
void StartCounted(const AsyncCall& call, const char* pool, CpuQid queue,
                  UniqueFunction<Result<size_t>()> body, CountReport report,
                  Where where = Where::current());

}  // namespace vorn::fs
