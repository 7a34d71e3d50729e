#include "table/core/table_schema.h"

#include <algorithm>

#include "proto/dbserver.pb.h"

namespace vorn::fs {

std::shared_ptr<const TableSchema> TableSchema::Build(const ColumnFamilyScanResponse& listing,
                                                      bool json, bool client_compression,
                                                      int64_t now_ms) {
  auto parts = std::make_shared<Parts>();
  parts->bytes = listing.SerializeAsString();
  parts->json = json;
  for (const ColumnFamilyAttr& attr : listing.cfattrs()) {
    const SchemaFamily& family = attr.schfamily();
    const size_t index = parts->families.size();
    parts->families.push_back({.id = family.familyid(),
                               .name = family.name(),
                               .compression = family.compression(),
                               .json_path = attr.jsonpath()});
    parts->family_records.push_back(family.SerializeAsString());
    // A later family of the same id or name is the one found, as the server's own lookup has it.
    parts->by_id[family.familyid()] = index;
    parts->by_name[family.name()] = index;
    if (json) {
      parts->id_to_path[family.familyid()] = attr.jsonpath();
      parts->path_to_id[attr.jsonpath()] = family.familyid();
    }
  }
  if (json) {
    for (const auto& [id, path] : parts->id_to_path) {
      parts->sorted_ids.push_back(static_cast<uint32_t>(id));
      if (client_compression) {
        const auto found = parts->by_id.find(id);
        parts->sorted_compressions.push_back(
            found == parts->by_id.end() ? FCT_OFF : parts->families[found->second].compression);
      }
    }
  }

  auto schema = std::make_shared<TableSchema>();
  schema->parts_ = std::move(parts);
  schema->version_ = listing.schemaversion();
  schema->cookie_ = listing.schemacookie();
  schema->refreshed_ms_ = now_ms;
  return schema;
}

std::shared_ptr<const TableSchema> TableSchema::Renewed(uint64_t cookie, int64_t now_ms) const {
  auto renewed = std::make_shared<TableSchema>(*this);
  renewed->cookie_ = cookie;
  renewed->refreshed_ms_ = now_ms;
  return renewed;
}

const TableSchema::Family* TableSchema::FamilyById(int32_t id) const {
  const auto found = parts_->by_id.find(id);
  return found == parts_->by_id.end() ? nullptr : &parts_->families[found->second];
}

const TableSchema::Family* TableSchema::FamilyByName(std::string_view name) const {
  const auto found = parts_->by_name.find(std::string(name));
  return found == parts_->by_name.end() ? nullptr : &parts_->families[found->second];
}

Status TableSchema::GetSchemaFamily(int32_t id, SchemaFamily* out) const {
  const auto found = parts_->by_id.find(id);
  if (found == parts_->by_id.end()) return Status(ENOENT);
  return out->ParseFromString(parts_->family_records[found->second]) ? Status::Ok()
                                                                     : Status(EINVAL);
}

}  // namespace vorn::fs
