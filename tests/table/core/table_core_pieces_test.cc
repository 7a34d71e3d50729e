/*
 * Tests three pieces of the table code that need no cluster: a schema built from a listing of
 * column families, a hash map from family ids to JSON paths, and the encoded document that marks a
 * family as deleted. The schema tests feed made-up listings to the builder and read back its
 * lookups. The map tests pin down which pointers are handed back and in what order entries are
 * printed, as the map stores the caller's strings by address.
 */
#include <gmock/gmock.h>

#include "base/arena.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_parser.h"
#include "table/core/cf_id_path_map.h"
#include "table/core/family_delete.h"
#include "table/core/table_schema.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;

// Derives the remaining fields from the arguments so tests can predict them: version 3 gives
// cookie 43, family "e" gets the path "p.e", and id 5 alone has a different compression from the
// others.
ColumnFamilyScanResponse Listing(uint64_t version, std::vector<std::pair<int, std::string>> ids) {
  ColumnFamilyScanResponse listing;
  listing.set_schemaversion(version);
  listing.set_schemacookie(40 + version);
  for (const auto& [id, name] : ids) {
    ColumnFamilyAttr* attr = listing.add_cfattrs();
    attr->mutable_schfamily()->set_familyid(id);
    attr->mutable_schfamily()->set_name(name);
    attr->mutable_schfamily()->set_compression(id == 5 ? FCT_LZ4 : FCT_ZLIB);
    attr->set_jsonpath("p." + name);
  }
  return listing;
}

TEST(TableSchema, KeepsTheListingsOrderAndSortsTheIdsOfAJsonTable) {
  const auto schema = TableSchema::Build(Listing(3, {{7, "g"}, {2, "b"}, {5, "e"}}), true, true, 9);
  std::vector<int32_t> ids;
  for (const auto& family : schema->families()) ids.push_back(family.id);
  EXPECT_THAT(ids, ElementsAre(7, 2, 5));
  EXPECT_THAT(schema->sorted_ids(), ElementsAre(2, 5, 7));
  // The compressions line up with the sorted ids, not with the listing: 2, 5 and 7 give ZLIB, LZ4
  // and ZLIB. In listing order LZ4 would come last.
  EXPECT_THAT(schema->sorted_compressions(), ElementsAre(FCT_ZLIB, FCT_LZ4, FCT_ZLIB));
  EXPECT_EQ(schema->path_to_id().at("p.e"), 5);
  EXPECT_EQ(schema->id_to_path().at(2), "p.b");
  EXPECT_EQ(schema->FamilyByName("g")->id, 7);
  EXPECT_EQ(schema->FamilyById(9), nullptr);
  EXPECT_EQ(schema->version(), 3u);
  EXPECT_EQ(schema->cookie(), 43u);

  SchemaFamily family;
  ASSERT_TRUE(schema->GetSchemaFamily(5, &family).ok());
  EXPECT_EQ(family.name(), "e");
  EXPECT_EQ(schema->GetSchemaFamily(6, &family), Status(ENOENT));

  const auto renewed = schema->Renewed(99, 20);
  EXPECT_EQ(renewed->cookie(), 99u);
  EXPECT_EQ(renewed->refreshed_ms(), 20);
  // Compares addresses, not contents: a renewed schema has a new cookie and time but shares the
  // family list with the old one, without copying it.
  EXPECT_EQ(&renewed->families(), &schema->families());
}

TEST(TableSchema, ABinaryTableOrOneWithoutFamiliesHasNoPathMaps) {
  const auto binary = TableSchema::Build(Listing(1, {{1, "a"}}), false, true, 0);
  EXPECT_FALSE(binary->has_json_maps());
  EXPECT_TRUE(binary->sorted_ids().empty());
  const auto empty = TableSchema::Build(Listing(1, {}), true, false, 0);
  EXPECT_TRUE(empty->families().empty());
  EXPECT_TRUE(empty->id_to_path().empty());
  // With the third argument false, a JSON table still gets its sorted ids but no list of
  // compressions.
  const auto plain = TableSchema::Build(Listing(1, {{1, "a"}}), true, false, 0);
  EXPECT_THAT(plain->sorted_ids(), ElementsAre(1));
  EXPECT_TRUE(plain->sorted_compressions().empty());
}

TEST(CfIdPathMap, ReportsChangesAndHandsBackWhatItReplaces) {
  CfIdPathMap map(false, 7);
  const std::string first = "a.b", same = "a.b", other = "c";
  bool changed = true;
  EXPECT_EQ(map.InsertOrReplace(1, &first, &changed), nullptr);
  EXPECT_TRUE(changed);
  // The text is equal though the string is a different object, so nothing changes and the map
  // keeps its first pointer. The replacement further down proves it by handing back the address of
  // that first string.
  EXPECT_EQ(map.InsertOrReplace(1, &same, &changed), nullptr);
  EXPECT_FALSE(changed);
  EXPECT_EQ(map.size(), 1u);
  // The number before the path in the lookup part is its length, 3 for "a.b".
  EXPECT_EQ(map.ToString(), "isShare(0, size(1)\ncfid(1), cfPath(a.b), lookup(3:a.b)\n");

  // The displaced pointer goes back to the caller, who would otherwise have no way to release it.
  // The entry is replaced in place, so the size stays at 1.
  EXPECT_EQ(map.InsertOrReplace(1, &other, &changed), &first);
  EXPECT_TRUE(changed);
  EXPECT_EQ(map.Lookup(1), &other);
  EXPECT_EQ(map.size(), 1u);

  map.Clear();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.Lookup(1), nullptr);
  // Clearing removes the entries but keeps the buckets.
  EXPECT_EQ(map.numBuckets(), 7u);
}

TEST(CfIdPathMap, RendersInBucketOrderNewestFirstAndMayBeShared) {
  CfIdPathMap map(true, 2);
  EXPECT_EQ(map.ToString(), "isShare(1, size(0)\n");
  bool changed = false;
  // With two buckets, 2 lands in the first and 1, 3 and -1 share the second. New entries go to the
  // front, so the second prints as -1, 3, 1. The negative id checks that it still finds a valid
  // bucket.
  for (const int id : {1, 2, 3, -1}) {
    map.InsertOrReplace(id, new std::string("p" + std::to_string(id)), &changed);
  }
  EXPECT_EQ(map.ToString(),
            "isShare(1, size(4)\n"
            "cfid(2), cfPath(p2), lookup(2:p2)\n"
            "cfid(-1), cfPath(p-1), lookup(3:p-1)\n"
            "cfid(3), cfPath(p3), lookup(2:p3)\n"
            "cfid(1), cfPath(p1), lookup(2:p1)\n");
  // The strings were allocated with new, so they are freed here, before Clear drops the map's
  // pointers to them. Clear alone does not free them, which is what lets the previous test store
  // local strings.
  map.DeleteMapValues();
  map.Clear();
  EXPECT_EQ(map.size(), 0u);
}

TEST(FamilyDelete, IsAnEmptyMapDeletedAtTimeOne) {
  const std::string_view bytes = initJsonCFDeleteBuf();
  ASSERT_FALSE(bytes.empty());
  // A second call returns the same buffer, so the bytes are not built afresh for each caller.
  EXPECT_EQ(initJsonCFDeleteBuf().data(), bytes.data());
  Arena arena;
  const Result<Document*> document = DecodeJsonDocFromBuffer(arena, bytes);
  ASSERT_TRUE(document.ok());
  EXPECT_EQ((*document)->times().delete_time.time, 1);
  EXPECT_EQ((*document)->times().update_time.time, 1);
}

}  // namespace
}  // namespace vorn::fs
