#pragma once

#include <string_view>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class TableAttr;
class VorClient;

// Makes a table of mode 0644 as the current identity, or finds the one at `path`, and gives it the
// family `family` without compression unless it has it. The object store makes all its tables so.
struct TableOutcome {
  enum class Step { kDone, kCreate, kLookup, kFamily };  // Where it failed.

  Status status = {};
  Step step = Step::kDone;
  Fid fid = {};
  bool existed = false;  // The table was there already.
};

TableOutcome CreateTableWithFamily(VorClient& client, std::string_view path, const TableAttr* attr,
                                   const char* family);

}  // namespace vorn::fs
