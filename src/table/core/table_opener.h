#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "file/inode/inode_ref.h"
#include "vorn/file_attr.h"

namespace vorn::fs {

class Table;
class TableClient;
class GetTableOpenAttrsResponse;

// Opens tables into their inodes, each with its Table and a schema that is no older than the
// schema's time to live; every open reads it if need be.
//
// Waits; any thread or fiber. A failed open holds nothing; a successful one holds one open of the
// inode, which the caller releases by dropping the InodeRef. Holds of its own go without a flush,
// so that a failed background put stays recorded for the application.
class TableOpener {
 public:
  explicit TableOpener(TableClient& tables) : tables_(tables) {}

  // A table by path. 136 when the path goes on in another cluster, whose path is then set.
  // EINVAL for something other than a table or an index table.
  Result<InodeRef> OpenTable(std::string_view path, std::string* other_cluster_path = nullptr);

  // A table by file id, with its attributes if the caller has them. With `force_schema` the
  // schema is read whatever its age.
  Result<InodeRef> OpenTableWithFid(const Fid& fid, const VorClntFileAttr* attr = nullptr,
                                    bool force_schema = false);

  // The table's inode, known or made from its id alone, held without the checks and the schema
  // reading of an open. The attributes of one that it makes are not trusted, so nothing else takes
  // them for the file's. For the administration calls that change a table they know only by id.
  Result<InodeRef> HoldTable(const Fid& fid);

  // The attributes that a table is opened with, into the caller's reply.
  Status FetchOpenTableAttrs(const Fid& table, bool first, bool second,
                             GetTableOpenAttrsResponse* reply);

  // Reads the schema if it must be: when asked to, when none is cached, for a stream's table, or
  // when it is older than its time to live.
  Status UseCachedOrGetSchema(Table& table, bool force);

  // Reads the families, and the attributes too when the schema version has changed.
  Status UpdateSchema(Table& table);

  // A family's id or name, from the cached schema or, if it lacks the family, after reading the
  // schema once more. ENOENT, or nothing, when it still lacks it; a null name finds nothing.
  Result<int32_t> GetFamilyId(Table& table, const char* name);
  std::optional<std::string> GetFamilyName(Table& table, int32_t id);

  // The serialised listing, after reading the schema if its age requires it (`use_cached`), or
  // in any case. Empty when no schema could be had.
  std::string GetSerializedSchemaBytes(Table& table, bool use_cached);

 private:
  Result<InodeRef> OpenByFid(const Fid& fid, VorClntFileAttr attr, bool have_attr,
                             bool force_schema);

  TableClient& tables_;
};

}  // namespace vorn::fs
