/*
 * Stops at the first refused check, so one call writes at most one trace line; an empty list
 * passes.
 */
#include "api/table/argument_check.h"

namespace vorn::db {

int CheckArguments(std::initializer_list<ArgumentCheck> checks, fs::Module module) {
  for (const ArgumentCheck& check : checks) {
    if (!check.refused) continue;
    VORN_TRACE_WITH(WriteTrace, module, fs::TraceLevel::kError, "%s", check.text);
    return EINVAL;
  }
  return 0;
}

}  // namespace vorn::db
