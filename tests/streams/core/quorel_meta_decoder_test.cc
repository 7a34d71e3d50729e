/*
 * Builds small JSON tag documents in an arena and checks what the decoder makes of them as a
 * protobuf tag. The helper struct fills one record field by field, wraps it as a document value
 * and passes it to the decoder, which answers true or false and fills the tag. The tests cover
 * complete tags, tags with parts left out, malformed parts that must be refused, and a tag nested
 * in a topic document.
 */
#include "streams/core/quorel_meta_decoder.h"

#include <gmock/gmock.h>

#include <functional>

#include "base/arena.h"
#include "proto/quorelserver.pb.h"
#include "rowfmt/doc/document.h"
#include "streams/core/quorel_client.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

// Builds tag documents field by field.
class Tag {
 public:
  // The record gets its document at once, so a test can decode it or add fields in any order.
  Tag() : record_(JsonRecord::New(arena_)) { record_->EnsureDocument(); }

  // Nested records come from the same arena as the outer one, so they live as long as this object.
  JsonRecord* Sub() {
    JsonRecord* sub = JsonRecord::New(arena_);
    sub->EnsureDocument();
    return sub;
  }
  JsonValue* Long(int64_t value) { return Value(DocValue::Int64(value)); }
  // The text is copied into the arena, so the value does not depend on how long the caller's
  // string lives.
  JsonValue* Text(std::string_view text) { return Value(DocValue::Utf8(arena_.Copy(text))); }
  JsonValue* Doc(JsonRecord* record) {
    return Value(DocValue::OfDocument(&record->EnsureDocument()));
  }
  // A failed ASSERT_OK returns from this helper only: the test itself goes on and is marked as
  // failed. It is also why the helpers that use it return void.
  void Array(JsonRecord* into, const char* name, std::vector<JsonValue*> values) {
    ASSERT_OK(into->setArray(name, values.data(), static_cast<int>(values.size())));
  }
  // The cluster name is set to an empty string on purpose, so that a test can see the decoder pass
  // over it while it takes the uuid.
  void Upstream(const char* uuid) {
    JsonRecord* up = Sub();
    ASSERT_OK(up->setString("tableUuid", arena_.Copy(uuid)));
    ASSERT_OK(up->setString("clusterName", arena_.Copy("")));
    ASSERT_OK(record_->set("upstreamDesc", up));
  }
  // The types are plain integers, not enum values, so that a test can pass numbers the decoder
  // must refuse. With fields, two entries are added: family 2 with the qualifiers "a" and "b", and
  // family 5 with no qualifiers at all.
  void Cdc(int64_t prev, int64_t next, bool with_fields) {
    JsonRecord* cdc = Sub();
    ASSERT_OK(cdc->set("version", int64_t{3}));
    ASSERT_OK(cdc->set("prevDataType", prev));
    ASSERT_OK(cdc->set("newDataType", next));
    if (with_fields) {
      JsonRecord* with = Sub();
      ASSERT_OK(with->set("family", int64_t{2}));
      Array(with, "qualifiers", {Text("a"), Text("b")});
      JsonRecord* without = Sub();
      ASSERT_OK(without->set("family", int64_t{5}));
      Array(cdc, "includeFields", {Doc(with), Doc(without)});
    }
    ASSERT_OK(record_->set("cdcInfo", cdc));
  }

  // The value is only a local wrapper around the record's document; what the decoder allocates
  // comes from this object's arena.
  bool Decode(QuorelTopicMetaEntryTag* tag) {
    JsonValue value = DocValue::OfDocument(&record_->EnsureDocument());
    return QuorelMetaDecoder(quorelInternalDefaults(), &arena_)
        .ExtractQuorelTopicMetaEntryTag(&value, tag);
  }

  // For fields that the helpers above do not cover, or that a test wants to set wrongly.
  JsonRecord& record() { return *record_; }

 private:
  // Array elements are passed as pointers, so each value needs a place that outlasts the call that
  // made it: the arena gives it one.
  JsonValue* Value(DocValue value) {
    JsonValue* made = JsonValueAlloc(arena_);
    *made = value;
    return made;
  }

  // Must stay declared before record_: members are initialised in this order, and the constructor
  // allocates record_ from the arena.
  Arena arena_;
  JsonRecord* record_;
};

TEST(QuorelMetaDecoder, NoDocumentLeavesTheTagUntouched) {
  Arena arena;
  QuorelTopicMetaEntryTag tag;
  // A family put in beforehand shows whether a refused call clears or overwrites the tag.
  tag.add_srccolumnfamilymap()->set_id(9);
  QuorelMetaDecoder decoder(quorelInternalDefaults(), &arena);
  // The cast picks the overload for a value, since there is also one that takes a document.
  EXPECT_FALSE(
      decoder.ExtractQuorelTopicMetaEntryTag(static_cast<const JsonValue*>(nullptr), &tag));
  // A value that exists but holds a number is refused in the same way as a null pointer.
  const JsonValue number = DocValue::Int64(1);
  EXPECT_FALSE(decoder.ExtractQuorelTopicMetaEntryTag(&number, &tag));
  EXPECT_EQ(tag.srccolumnfamilymap_size(), 1);
}

TEST(QuorelMetaDecoder, ReadsFamiliesUpstreamAndChangeDescription) {
  Tag made;
  made.Upstream("uuid-1");
  // The three lists run in parallel: position 1 gives id 3, name "c" and an empty path, which
  // together become family entry 1.
  made.Array(&made.record(), "columnFamilyIds", {made.Long(1), made.Long(3)});
  made.Array(&made.record(), "columnFamilyNames", {made.Text("a"), made.Text("c")});
  made.Array(&made.record(), "columnFamilyJsonPaths", {made.Text("x"), made.Text("")});
  made.Cdc(CDT_NONE, CDT_ROW, true);
  QuorelTopicMetaEntryTag tag;
  ASSERT_TRUE(made.Decode(&tag));
  EXPECT_EQ(tag.upstreamdesc().tableuuid(), "uuid-1");
  EXPECT_FALSE(tag.upstreamdesc().has_clustername());  // Empty strings are not taken.
  ASSERT_EQ(tag.srccolumnfamilymap_size(), 2);
  EXPECT_EQ(tag.srccolumnfamilymap(1).id(), 3);
  EXPECT_EQ(tag.srccolumnfamilymap(1).name(), "c");
  EXPECT_EQ(tag.srccolumnfamilymap(0).jsonpath(), "x");
  EXPECT_EQ(tag.cdcinfo().version(), 3);
  EXPECT_EQ(tag.cdcinfo().newdatatype(), CDT_ROW);
  ASSERT_EQ(tag.cdcinfo().includefields_size(), 2);
  EXPECT_THAT(tag.cdcinfo().includefields(0).columns(), testing::ElementsAre("a", "b"));
  EXPECT_EQ(tag.cdcinfo().includefields(1).cfid(), 5);
  // A family without qualifiers still gets its entry, with an empty column list.
  EXPECT_EQ(tag.cdcinfo().includefields(1).columns_size(), 0);
}

// The change description is read even when the family lists are absent; their absence alone is no
// error.
TEST(QuorelMetaDecoder, AnUpstreamWithoutFamiliesKeepsItsChangeDescription) {
  Tag made;
  made.Upstream("uuid-1");
  made.Cdc(CDT_MUTATED, CDT_COLUMNS, false);
  QuorelTopicMetaEntryTag tag;
  ASSERT_TRUE(made.Decode(&tag));
  EXPECT_TRUE(tag.has_upstreamdesc());
  EXPECT_EQ(tag.srccolumnfamilymap_size(), 0);
  ASSERT_TRUE(tag.has_cdcinfo());
  EXPECT_EQ(tag.cdcinfo().prevdatatype(), CDT_MUTATED);
}

// Each case breaks one rule: the names must match the ids in number (3 ids against 2 names fails),
// and so must the paths when they are given; ids need names; 0 and 5 are no valid data types;
// cdcInfo must be a document.
TEST(QuorelMetaDecoder, RefusesMalformedStrictParts) {
  const std::vector<std::pair<const char*, std::function<void(Tag&)>>> cases = {
      {"names shorter than ids",
       [](Tag& t) {
         t.Upstream("u");
         t.Array(&t.record(), "columnFamilyIds", {t.Long(1), t.Long(2), t.Long(3)});
         t.Array(&t.record(), "columnFamilyNames", {t.Text("a"), t.Text("b")});
       }},
      {"paths of another length",
       [](Tag& t) {
         t.Upstream("u");
         t.Array(&t.record(), "columnFamilyIds", {t.Long(1)});
         t.Array(&t.record(), "columnFamilyNames", {t.Text("a")});
         t.Array(&t.record(), "columnFamilyJsonPaths", {t.Text("a"), t.Text("b")});
       }},
      {"no names",
       [](Tag& t) {
         t.Upstream("u");
         t.Array(&t.record(), "columnFamilyIds", {t.Long(1)});
       }},
      {"prevDataType 0", [](Tag& t) { t.Cdc(0, CDT_ROW, false); }},
      {"newDataType 5", [](Tag& t) { t.Cdc(CDT_ROW, 5, false); }},
      {"cdcInfo no document", [](Tag& t) { ASSERT_OK(t.record().set("cdcInfo", int64_t{1})); }},
  };
  for (const auto& [name, build] : cases) {
    // A new record for each case, as the build step adds fields that would otherwise carry over
    // into the next one.
    Tag made;
    build(made);
    QuorelTopicMetaEntryTag tag;
    EXPECT_FALSE(made.Decode(&tag)) << name;
  }
}

// Family paths may be left out altogether, unlike names, and the entry then has no path set.
TEST(QuorelMetaDecoder, FamiliesWithoutPathsAndAnEmptyUpstream) {
  Tag made;
  JsonRecord* up = made.Sub();
  // The only upstream field is an empty string, which is not taken, so the result has no upstream
  // description rather than an empty one.
  ASSERT_OK(up->setString("tablePath", ""));
  ASSERT_OK(made.record().set("upstreamDesc", up));
  made.Array(&made.record(), "columnFamilyIds", {made.Long(4)});
  made.Array(&made.record(), "columnFamilyNames", {made.Text("d")});
  QuorelTopicMetaEntryTag tag;
  ASSERT_TRUE(made.Decode(&tag));
  EXPECT_FALSE(tag.has_upstreamdesc());
  ASSERT_EQ(tag.srccolumnfamilymap_size(), 1);
  EXPECT_FALSE(tag.srccolumnfamilymap(0).has_jsonpath());
}

// This overload takes the whole topic document and looks up the tag inside it.
TEST(QuorelMetaDecoder, ATopicDocumentsTagIsDecoded) {
  Tag made;
  made.Cdc(CDT_NONE, CDT_ROW, false);
  Arena arena;
  JsonRecord* topic = JsonRecord::New(arena);
  topic->EnsureDocument();
  ASSERT_OK(topic->set("tag", &made.record()));
  QuorelMetaDecoder decoder(quorelInternalDefaults(), &arena);
  QuorelTopicMetaEntryTag tag;
  ASSERT_TRUE(decoder.ExtractQuorelTopicMetaEntryTag(&topic->EnsureDocument(), &tag));
  EXPECT_EQ(tag.cdcinfo().newdatatype(), CDT_ROW);
  // A topic document without a tag field yields false.
  JsonRecord* bare = JsonRecord::New(arena);
  EXPECT_FALSE(decoder.ExtractQuorelTopicMetaEntryTag(&bare->EnsureDocument(), &tag));
}

}  // namespace
}  // namespace vorn::fs
