#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/status.h"

namespace vorn::fs {

class ColumnFamilyScanResponse;
class SchemaFamily;

// A table's schema as one listing of its column families brought it: never changed once made, so a
// reader that holds one needs no lock, and a refresh makes a new one.
class TableSchema {
 public:
  struct Family {
    int32_t id = 0;
    std::string name;
    int compression = 0;  // A FileCompressionType.
    std::string json_path;
  };

  // From a listing whose status was 0, at `now_ms`. `json` and `client_compression` are the
  // table's attributes: only a JSON table has the path maps, and only with client-side
  // compression the compression of its sorted ids.
  static std::shared_ptr<const TableSchema> Build(const ColumnFamilyScanResponse& listing,
                                                  bool json, bool client_compression,
                                                  int64_t now_ms);

  // The same families, version and maps, with a newer time and field-6 value.
  std::shared_ptr<const TableSchema> Renewed(uint64_t cookie, int64_t now_ms) const;

  uint64_t version() const { return version_; }
  uint64_t cookie() const { return cookie_; }  // Sent back in scans and tablet lookups.
  int64_t refreshed_ms() const { return refreshed_ms_; }

  // In the order of the listing.
  const std::vector<Family>& families() const { return parts_->families; }
  const Family* FamilyById(int32_t id) const;
  const Family* FamilyByName(std::string_view name) const;

  // The family's record as the server sent it. ENOENT if there is none of that id.
  Status GetSchemaFamily(int32_t id, SchemaFamily* out) const;

  // The whole listing, serialised.
  const std::string& bytes() const { return parts_->bytes; }

  // JSON tables only; empty otherwise.
  const std::map<int32_t, std::string>& id_to_path() const { return parts_->id_to_path; }
  const std::unordered_map<std::string, int32_t>& path_to_id() const { return parts_->path_to_id; }
  bool has_json_maps() const { return parts_->json; }

  // The ids in ascending order and, with client-side compression, the compression of each.
  const std::vector<uint32_t>& sorted_ids() const { return parts_->sorted_ids; }
  const std::vector<uint32_t>& sorted_compressions() const { return parts_->sorted_compressions; }

 private:
  struct Parts {
    std::vector<Family> families;
    std::vector<std::string> family_records;  // Each family's SchemaFamily, serialised.
    std::unordered_map<int32_t, size_t> by_id;
    std::unordered_map<std::string, size_t> by_name;
    std::string bytes;
    bool json = false;
    std::map<int32_t, std::string> id_to_path;
    std::unordered_map<std::string, int32_t> path_to_id;
    std::vector<uint32_t> sorted_ids;
    std::vector<uint32_t> sorted_compressions;
  };

  std::shared_ptr<const Parts> parts_;
  uint64_t version_ = 0;
  uint64_t cookie_ = 0;
  int64_t refreshed_ms_ = 0;
};

}  // namespace vorn::fs
