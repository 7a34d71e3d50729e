// Which column family stores a field path, and the projections built from that.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/arena.h"
#include "file/inode/inode.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/doc/family_split.h"
#include "table/core/table.h"
#include "table/json/json_fields.h"
#include "table/json/json_ops.h"
#include "table/rows/table_admin.h"

namespace vorn::fs {
namespace {

constexpr std::string_view kJsonDefaultCF = "default";

// Whether `family` is `path` or a whole-component beginning of it: "a" is one of "a", "a.b" and
// "a[1]", not of "ab".
bool IsPathPrefix(std::string_view family, std::string_view path) {
  if (!path.starts_with(family)) return false;
  if (path.size() == family.size()) return true;
  const char next = path[family.size()];
  return next == '.' || next == '[';
}

}  // namespace

Result<std::shared_ptr<const TableSchema>> JsonMaps(Inode& table, const char* failureLine) {
  Result<std::shared_ptr<const TableSchema>> schema = table.Attached<Table>().GetIdtoJsonPathMap();
  if (schema.ok() && *schema != nullptr) return schema;
  const int code = schema.ok() ? 0 : schema.code();
  std::printf(failureLine, code);
  return Status(code != 0 ? code : EINVAL);
}

Status GetFamilyNameAndId(Inode& table, Arena& arena, std::string_view path,
                          JsonFamilyOfPath* out) {
  VORN_ASSIGN(const std::shared_ptr<const TableSchema> schema,
              JsonMaps(table, "ERROR: Failed to get path to CF id map, err %d\n"));
  // The most specific family whose path holds the field; the default family's empty path is no
  // candidate, since it would hold every field.
  const std::pair<const std::string, int32_t>* chosen = nullptr;
  for (const auto& entry : schema->path_to_id()) {
    if (entry.first.empty() || !IsPathPrefix(entry.first, path)) continue;
    if (chosen == nullptr || entry.first.size() > chosen->first.size()) chosen = &entry;
  }
  if (chosen != nullptr) {
    const std::string relative =
        std::string(kdummyKeyName) + std::string(path.substr(chosen->first.size()));
    *out = {.familyId = static_cast<uint32_t>(chosen->second),
            .relativePath = arena.Copy(relative),
            .familyPath = arena.Copy(chosen->first)};
    return Status::Ok();
  }
  const Result<int32_t> id = apiCommonGetFamilyId(table, std::string(kJsonDefaultCF).c_str());
  if (!id.ok()) {
    std::printf("ERROR: %d - cannot get default family id\n", id.code());
    return id.status();
  }
  *out = {.familyId = static_cast<uint32_t>(*id),
          .relativePath = arena.Copy(path),
          .familyPath = kJsonDefaultCF};
  return Status::Ok();
}

Result<std::vector<JsonFamilyOfPath>> ResolveFieldPaths(Inode& table, Arena& arena,
                                                        std::span<const std::string_view> fields) {
  std::vector<JsonFamilyOfPath> resolved(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    VORN_TRY(GetFamilyNameAndId(table, arena, fields[i], &resolved[i]));
  }
  std::stable_sort(
      resolved.begin(), resolved.end(),
      [](const JsonFamilyOfPath& a, const JsonFamilyOfPath& b) { return a.familyId < b.familyId; });
  return resolved;
}

Status getJsonRowConstraint(Inode& table, Arena& arena, RowConstraint* rc,
                            std::span<const std::string_view> fields) {
  if (rc == nullptr) return Status(EINVAL);
  VORN_ASSIGN(const std::vector<JsonFamilyOfPath> resolved,
              ResolveFieldPaths(table, arena, fields));
  rc->set_maxversions(1);
  // Every path is kept: one Qualifier per family, with all of its paths.
  Qualifier* family = nullptr;
  for (const JsonFamilyOfPath& entry : resolved) {
    if (family == nullptr || family->cfid() != static_cast<int32_t>(entry.familyId)) {
      family = rc->add_qualifiers();
      family->set_cfid(static_cast<int32_t>(entry.familyId));
    }
    family->add_columns(std::string(entry.relativePath));
  }
  return Status::Ok();
}

}  // namespace vorn::fs
