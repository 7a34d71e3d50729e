// Records, and the merge of a row's family shares, without a table.

#include "table/json/json_codec.h"

#include <cerrno>
#include <string>

#include "base/arena.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/family_split.h"
#include "support/status_matchers.h"
#include "table/core/cf_id_path_map.h"
#include "table/json/json_record.h"

namespace vorn::fs {
namespace {

TEST(JsonRecordTest, AnEmptyPathSetsNothingReadsNothingAndDeletesTheWholeDocument) {
  Arena arena;
  JsonRecord* record = JsonRecord::New(arena, "id");
  // An empty path is accepted but writes nothing, so not even an empty document is created.
  // Reading with it is different: getLong gives EINVAL and getValue gives null.
  EXPECT_OK(record->set(std::string_view(), int64_t{111222}));
  EXPECT_OK(record->setString({}, "text"));
  EXPECT_EQ(record->document, nullptr);
  int64_t value = 0;
  EXPECT_EQ(record->getLong({}, value).code(), EINVAL);
  EXPECT_EQ(record->getValue({}), nullptr);

  EXPECT_OK(record->set("a.b", int64_t{7}));
  EXPECT_OK(record->getLong("a.b", value));
  EXPECT_EQ(value, 7);
  EXPECT_OK(record->deleteField({}));
  // The document object stays and carries a delete time. It is not reset to null, so the deletion
  // can still be written out.
  EXPECT_EQ(record->document->times().delete_time, kInheritedTime);
}

class MergeTest : public testing::Test {
 protected:
  // Family 1 sits at the root, whose path is empty, and family 2 at "a.b". The map is given the
  // addresses of the two strings, which are declared before it and so are destroyed after it.
  MergeTest() {
    bool changed = false;
    paths_.InsertOrReplace(1, &root_, &changed);
    paths_.InsertOrReplace(2, &nested_, &changed);
  }

  // The share of family 2 (at "a.b") of a document whose "a.b.x" is 1.
  std::string_view NestedShare() {
    Document* document = Document::NewRoot(arena_);
    EXPECT_OK(document->set("a.b.x", int64_t{1}));
    EXPECT_OK(document->set("y", int64_t{2}));
    // The infos come in the order of this array. Family 2 stands first, so index 0 below is its
    // share, while "y" goes into the share of family 1. The returned view points into arena_.
    const FamilyPath families[] = {{.id = 2, .path = nested_}, {.id = 1, .path = root_}};
    Result<std::vector<SerFamInfo>> infos = getPerFamilySerBuffers(arena_, *document, families);
    EXPECT_OK(infos.status());
    return (*infos)[0].buffer;
  }

  Arena arena_;
  const std::string root_;
  const std::string nested_ = "a.b";
  CfIdPathMap paths_{false, 4};
};

TEST_F(MergeTest, ANestedFamilyAloneGivesARootWithOnlyItsPath) {
  JsonRecord record(arena_, "k");
  const PerCFRowCol shares[] = {{.cfId = 2, .rowCol = NestedShare()}};
  ASSERT_OK(JsonCoDec::decode(arena_, paths_, shares, record, 5));
  int64_t x = 0;
  ASSERT_OK(record.getLong("a.b.x", x));
  EXPECT_EQ(x, 1);
  // "y" was in the root family's share, which was not passed in. The one live field of the root is
  // therefore "a", the way down to "a.b".
  EXPECT_EQ(record.getValue("y"), nullptr);
  EXPECT_EQ(record.document->fields().live_count(), 1u);
  EXPECT_FALSE(record.document->times().create_time.IsValid());
}

TEST_F(MergeTest, RefusesWhatItCannotMerge) {
  struct Case {
    const char* name;
    PerCFRowCol share;
    bool recordHasDocument;
    int code;
  };
  const Case cases[] = {
      {"a record that has a document", {2, NestedShare()}, true, EINVAL},
      {"a share without bytes", {2, {}}, false, EINVAL},
      {"a family without a path", {9, NestedShare()}, false, ENOENT},
      {"bytes that are no document", {2, "\xff\xff\xff"}, false, EINVAL},
  };
  JsonRecord none(arena_, "k");
  EXPECT_EQ(JsonCoDec::decode(arena_, paths_, {}, none, 0).code(), EINVAL) << "no shares";
  for (const Case& c : cases) {
    JsonRecord record(arena_, "k");
    if (c.recordHasDocument) record.EnsureDocument();
    Document* before = record.document;
    const PerCFRowCol shares[] = {c.share};
    EXPECT_EQ(JsonCoDec::decode(arena_, paths_, shares, record, 0).code(), c.code) << c.name;
    // A refusal leaves the record as it was: a null document stays null, and one that was there
    // before is not replaced.
    EXPECT_EQ(record.document, before) << c.name;
  }
}

}  // namespace
}  // namespace vorn::fs
