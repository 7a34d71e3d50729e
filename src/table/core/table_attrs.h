#pragma once

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class TableClient;
class GetTableSchemaResponse;

// A table's attributes and its schema version.
class TableAttrs {
 public:
  explicit TableAttrs(TableClient& tables) : tables_(tables) {}

  // The attributes and schema of the table (GetTableSchemaProc), asked of any server of its
  // container. On success sets the client's message-count switch from the reply and writes the
  // table's id into it. `first` is the ordinary form's switch; no caller sets `second`.
  Status GetTableAttr(const Fid& table, bool first, bool second, GetTableSchemaResponse* reply,
                      bool* no_server = nullptr);

 private:
  TableClient& tables_;
};

}  // namespace vorn::fs
