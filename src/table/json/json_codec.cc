#include "table/json/json_codec.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/arena.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "rowfmt/byte_reader.h"
#include "rowfmt/doc/document_compression.h"
#include "rowfmt/doc/document_parser.h"
#include "rowfmt/doc/family_split.h"
#include "table/core/cf_id_path_map.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/json/json_fields.h"
#include "table/json/json_placement.h"
#include "table/json/json_record.h"

namespace vorn::fs {
namespace {

// The snapshot's families in the order in which their shares must be cut out of a document: a
// family below another one first, so that the outer one's share leaves it out; the default last.
std::vector<FamilyPath> SplitOrder(const TableSchema& schema) {
  std::vector<FamilyPath> families;
  const std::vector<uint32_t>& ids = schema.sorted_ids();
  const std::vector<uint32_t>& compressions = schema.sorted_compressions();
  for (size_t i = 0; i < ids.size(); ++i) {
    const auto path = schema.id_to_path().find(static_cast<int32_t>(ids[i]));
    families.push_back(
        {.id = static_cast<int32_t>(ids[i]),
         .path = path != schema.id_to_path().end() ? std::string_view(path->second)
                                                   : std::string_view(),
         .compression_type = i < compressions.size() ? compressions[i] : kNoRowColCompression});
  }
  std::stable_sort(families.begin(), families.end(), [](const FamilyPath& a, const FamilyPath& b) {
    return a.path.size() > b.path.size();
  });
  return families;
}

// Whether a family's path runs through an array, where the split's subtree cannot be put back by
// name.
bool HasArrayPaths(const TableSchema& schema) {
  return std::any_of(schema.id_to_path().begin(), schema.id_to_path().end(),
                     [](const auto& entry) { return entry.second.find('[') != std::string::npos; });
}

// Puts the subtrees that the split took out of `document` back under their names, the outer ones
// first, so that the caller's record stays whole.
void RestoreSubtrees(Document& document, std::span<const SerFamInfo> infos) {
  for (auto info = infos.rbegin(); info != infos.rend(); ++info) {
    if (info->state != SerFamInfo::State::kFound || info->subtree == nullptr) continue;
    JsonFieldNameParser parser(info->family.path);
    for (Document* level = &document;;) {
      const Result<PathComponent> component = parser.GetNextField();
      if (!component.ok()) break;
      if (component->IsLast()) {
        level->AppendElement(const_cast<DocKeyValue*>(info->subtree), /*set_order=*/false);
        break;
      }
      const DocKeyValue* field = level->GetKeyValueAtIndex(level->FindElement(component->text));
      if (field == nullptr || !field->value.IsDocument()) break;
      level = field->value.GetDocument();
    }
  }
}

// Every id of `shares` has a path in the snapshot.
bool KnowsAll(const TableSchema& schema, std::span<const PerCFRowCol> shares) {
  return std::all_of(shares.begin(), shares.end(), [&](const PerCFRowCol& share) {
    return schema.id_to_path().contains(static_cast<int32_t>(share.cfId));
  });
}

Status DecodeWith(Arena& arena, const TableSchema& schema, std::span<const PerCFRowCol> shares,
                  JsonRecord& record) {
  CfIdPathMap paths(false, static_cast<uint32_t>(schema.id_to_path().size()) + 1);
  for (const auto& [id, path] : schema.id_to_path()) {
    bool changed = false;
    paths.InsertOrReplace(id, &path, &changed);
  }
  return JsonCoDec::decode(arena, paths, shares, record, 0);
}

}  // namespace

Result<std::span<PerCFRowCol>> JsonCoDec::encode(Arena& arena, Inode& table, JsonRecord& record) {
  if (record.document == nullptr) {
    std::puts("ERROR: Caller needs to provide a valid json record to encode.");
    return Status(EINVAL);
  }
  // One snapshot serves the whole call: its maps and its ids always agree.
  VORN_ASSIGN(const std::shared_ptr<const TableSchema> schema,
              JsonMaps(table, "ERROR: Failed to get CF map, err %d\n"));
  if (schema->sorted_ids().empty()) {
    std::printf("ERROR: Failed to get sorted CFid vector, err %d\n", 0);
    return Status(EINVAL);
  }
  // Cutting out the families' shares takes their subtrees out of the document; they are put back
  // after, or where a path runs through an array a copy is cut instead.
  const bool copy = HasArrayPaths(*schema);
  Document* document = copy ? record.document->CopyToArena(arena) : record.document;
  const std::vector<FamilyPath> order = SplitOrder(*schema);
  Result<std::vector<SerFamInfo>> split = getPerFamilySerBuffers(arena, *document, order);
  if (!copy && split.ok()) RestoreSubtrees(*document, *split);
  VORN_ASSIGN(const std::vector<SerFamInfo> infos, std::move(split));

  std::span<PerCFRowCol> shares = arena.NewArray<PerCFRowCol>(infos.size());
  size_t count = 0;
  for (const uint32_t id : schema->sorted_ids()) {
    const auto info = std::find_if(infos.begin(), infos.end(), [id](const SerFamInfo& entry) {
      return entry.family.id == static_cast<int32_t>(id);
    });
    if (info == infos.end() || info->buffer.empty()) continue;
    std::string_view bytes = info->buffer;
    if (info->family.compression_type != kNoRowColCompression) {
      VORN_ASSIGN(bytes, CompressSerializedDoc(bytes, info->family.compression_type, arena));
    }
    shares[count++] = {.cfId = id, .rowCol = bytes};
  }
  return shares.first(count);
}

Status JsonCoDec::decode(Arena& arena, Inode& table, std::span<const PerCFRowCol> shares,
                         JsonRecord& record) {
  constexpr const char* kNoMap = "ERROR: Failed to get CF map, err %d\n";
  VORN_ASSIGN(std::shared_ptr<const TableSchema> schema, JsonMaps(table, kNoMap));
  if (!KnowsAll(*schema, shares)) {
    // A family added since the schema was read: read it once more.
    (void)table.client().Attached<TableClient>().opener().UpdateSchema(table.Attached<Table>());
    VORN_ASSIGN(schema, JsonMaps(table, kNoMap));
    if (!KnowsAll(*schema, shares)) {
      std::printf("ERROR: Unknown column family in the row of %.*s.\n",
                  static_cast<int>(record.key.size()), record.key.data());
      return Status(EINVAL);
    }
  }
  return DecodeWith(arena, *schema, shares, record);
}

Status JsonCoDec::decode(Arena& arena, const CfIdPathMap& paths,
                         std::span<const PerCFRowCol> shares, JsonRecord& record,
                         uint64_t refTime) {
  if (shares.empty()) {
    std::puts("ERROR: Caller needs to provide a rowcol to decode and non-null empty record.");
    return Status(EINVAL);
  }
  if (record.document != nullptr) {
    std::puts("ERROR: Caller should provide a record without a document set.");
    return Status(EINVAL);
  }
  for (size_t i = 0; i < shares.size(); ++i) {
    if (shares[i].rowCol.empty()) {
      std::printf("ERROR: Caller needs to provide a valid rowcol (%p/%d) to decode @ idx %d.\n",
                  static_cast<const void*>(shares[i].rowCol.data()),
                  static_cast<int>(shares[i].rowCol.size()), static_cast<int>(i));
      return Status(EINVAL);
    }
    if (paths.Lookup(static_cast<int>(shares[i].cfId)) == nullptr) return Status(ENOENT);
  }
  VORN_ASSIGN(Document * merged, MergeFamilyShares(arena, paths, shares, refTime));
  record.document = merged;
  return Status::Ok();
}

}  // namespace vorn::fs
