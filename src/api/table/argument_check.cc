#include "api/table/argument_check.h"

namespace vorn::db {

int CheckArguments(std::initializer_list<ArgumentCheck> checks) {
  for (const ArgumentCheck& check : checks) {
    if (check.refused) return MDB_REFUSE("%s", check.text);
  }
  return 0;
}

}  // namespace vorn::db
