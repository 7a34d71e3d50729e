#pragma once

#include <cstdint>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class Table;
class TableClient;
class TableAttr;
class TableAces;
class S3BucketVnInfo;
class ExtendedError;
class GetTableSchemaResponse;
class SchemaRefreshRequest;
class SchemaRefreshResponse;
struct SchemaRefreshWA;

// One change of a table's attributes. Whatever is null is left as it is.
struct AttrChange {
  const TableAttr* attr = nullptr;  // Only the fields to change.
  const TableAces* aces = nullptr;  // Sent only when one of its lists has an entry.
  bool modify_flag = false;
  int operation =
      0;  // What the policy tags of `attr` do to the table's: a SecurityPolicyOperation.
  const S3BucketVnInfo* verify = nullptr;  // The bucket versions that the table must hold now.
};

// A table's attributes and its schema version, and bringing every tablet of a table to a new
// version.
//
// Waits; any thread or fiber but a flusher of the write queue, on which the refreshes run.
class TableAttrs {
 public:
  explicit TableAttrs(TableClient& tables) : tables_(tables) {}

  // Changes the attributes (AttrModifyProc) and sets `schema_version`, which must not be null, to
  // the table's new version; on failure it is left alone. EOPNOTSUPP for a change of the table's
  // type. A refusal with an extended code gives that code, and the extended error to `eerror` if
  // one is given. EINVAL with nothing sent for an operation outside the four.
  Status ModifyTableAttr(const Fid& table, const AttrChange& change, uint64_t* schema_version,
                         ExtendedError* eerror = nullptr);

  // The attributes and schema of the table (GetTableSchemaProc), asked of any server of its
  // container. On success sets the client's message-count switch from the reply and writes the
  // table's id into it. `first` is the ordinary form's switch; no caller sets `second`.
  Status GetTableAttr(const Fid& table, bool first, bool second, GetTableSchemaResponse* reply,
                      bool* no_server = nullptr);

  // Tells one tablet of the new schema version. `request` carries the caller's credentials.
  Status SchemaRefresh(const Fid& tablet, uint64_t schema_version, SchemaRefreshRequest& request,
                       SchemaRefreshResponse* reply);

  // Tells every tablet of the table, a listing of 1,000 at a time, all of a listing at once.
  // Failures are not reported: a failed listing ends the walk, and a tablet that missed the news
  // learns of it from its next request.
  void RefreshSchemaOnAllTablets(Table& table, uint64_t schema_version);

 private:
  // The job of one tablet's refresh on a flusher; it touches only its work area.
  void SchemaRefreshCB(SchemaRefreshWA& work);

  TableClient& tables_;
};

}  // namespace vorn::fs
