/*
 * Covers a document tree that is written and read by path, serialized, parsed back, copied,
 * compared and printed. Documents are built through set calls, then checked by rendering them as
 * text or by comparing serialized bytes. Deletion matters throughout: it leaves gaps in the order
 * indexes or empty slots, and lookups, live counts and equality have to cope with both.
 */
#include "rowfmt/doc/document_text.h"
#include "rowfmt/document_fixture.h"

namespace vorn::test {
namespace {

using namespace fs;

class DocumentTest : public DocumentFixture {
 protected:
  // Bound once the base fixture is constructed. GoogleTest makes a new fixture object for each
  // test, so the document starts afresh.
  Document& doc_ = *NewRoot();
};

TEST_F(DocumentTest, SetsAndGetsByPath) {
  ASSERT_OK(doc_.set("a.b.c", int64_t{1}));
  ASSERT_OK(doc_.set("a.b.d", "old"));
  ASSERT_OK(doc_.set("a.b.d", "new"));
  // Position 2 is kept without filling 0 and 1: the rendered array has one element, x[0] finds
  // nothing, and ValidateNoAbsIndex fails until x is deleted.
  ASSERT_OK(doc_.set("x[2].on", true));
  ASSERT_OK(doc_.setArray("list", std::array{DocValue::Int8(7), DocValue::Binary("raw")}));
  ASSERT_OK(doc_.set("int", 4));
  EXPECT_EQ(Render(&doc_), "{a:{b:{c:1,d:'new'}},x:[{on:true}],list:[7,'raw'],int:4}");

  EXPECT_THAT(doc_.getLong("a.b.c"), IsOkAndHolds(1));
  EXPECT_THAT(doc_.getString("a.b.d"), IsOkAndHolds("new"));
  EXPECT_THAT(doc_.getBoolean("x[2].on"), IsOkAndHolds(true));
  EXPECT_THAT(doc_.getInt8("list[0]"), IsOkAndHolds(7));
  EXPECT_THAT(doc_.getBytes("list[1]"), IsOkAndHolds("raw"));
  EXPECT_THAT(doc_.getArraySize("list[]"), IsOkAndHolds(2));
  EXPECT_THAT(doc_.getLong("int"), StatusIs(EINVAL));
  // In order: an unset position, one past the end, an index into a map, a name into an array, a
  // step below a scalar, an absent name, a wildcard, a malformed path.
  for (const char* path : {"x[0]", "list[2]", "a[0]", "x.on", "int.a", "a.z", "x[].on", "a..b"}) {
    EXPECT_EQ(doc_.getValue(path), nullptr) << path;
  }

  EXPECT_EQ(doc_.GetKeyValueAtOrderIndex(2), doc_.GetKeyValueAtPath("list"));
  EXPECT_FALSE(doc_.ValidateNoAbsIndex());
  EXPECT_TRUE(doc_.ValidateOrderOfField()) << "an array made on the way has order index 0";
  ASSERT_OK(doc_.deleteField("x"));
  EXPECT_TRUE(doc_.ValidateNoAbsIndex());
  // The order indexes were a 0, x 1, list 2, int 3. Deleting x leaves 0, 2, 3, and the gap stays.
  EXPECT_FALSE(doc_.ValidateOrderOfField());
}

TEST_F(DocumentTest, RefusedSetChangesNothing) {
  ASSERT_OK(doc_.setDelete("gone"));
  const std::string before = Serialize(doc_);
  // Nothing can go below a delete marker. The last two paths break only after a valid start, so
  // new and new.map must not be left behind; comparing bytes would reveal them.
  for (const char* path : {"gone.x", "gone[0]", "new.map..x", "new["}) {
    EXPECT_THAT(doc_.set(path, 1), StatusIs(EINVAL)) << path;
    EXPECT_THAT(doc_.setDelete(path), StatusIs(EINVAL)) << path;
  }
  EXPECT_THAT(doc_.deleteField("]"), StatusIs(EINVAL));
  EXPECT_EQ(Hex(Serialize(doc_)), Hex(before));
}

TEST_F(DocumentTest, EachWayOfWritingStampsItsOwnTimes) {
  const auto written = [&](auto write) {
    Document* root = NewRoot();
    EXPECT_OK(write(*root));
    return Hex(Serialize(*root));
  };
  JsonFieldNameParser path("a.b");
  // setNull and AddElement put the same null at the same path, so their expected bytes differ
  // through the call used, not the content.
  EXPECT_EQ(written([](Document& d) { return d.setNull("a.b"); }),
            "00 15 10 61 05 00 61 01 01 05 00 62 00 00");
  EXPECT_EQ(written([&](Document& d) { return d.AddElement(path, DocValue::Null()); }),
            "00 05 10 61 05 00 61 01 01 15 00 62 00 00");
  EXPECT_EQ(written([](Document& d) { return d.setDelete("a.b"); }),
            "08 04 10 61 04 00 61 01 01 14 00 62 00 00");
  EXPECT_EQ(
      written([](Document& d) { return d.appendArray("a", std::array{DocValue::Bool(true)}); }),
      "00 05 11 61 05 00 61 02 01 05 01 00 00 00");
}

TEST_F(DocumentTest, FindsEveryLiveFieldWhateverWasDeleted) {
  for (const int count : {3, 100}) {
    Document* built = NewRoot();
    const auto key = [&](int i) { return arena_.Copy(std::to_string(1000 + i)); };
    for (int i = count - 1; i >= 0; --i) {
      ASSERT_OK(built->set(key(i), int64_t{i}));
    }
    for (Document* document : {Parse(Serialize(*built)), built}) {
      for (int i = 1; i < count; i += 2) {
        ASSERT_OK(document->deleteField(key(i)));
      }
      for (int i = 0; i < count; ++i) {
        // With count 3 this reads 0, -1, 2. The set then replaces a live field or brings a deleted
        // one back, so the live count must return to 3 without duplicates.
        EXPECT_EQ(document->getLong(key(i)).value_or(-1), i % 2 == 0 ? i : -1);
        ASSERT_OK(document->set(key(i), true));
      }
      EXPECT_EQ(document->fields().live_count(), count);
    }
  }
}

TEST_F(DocumentTest, FindsArrayElementsByTheirKeys) {
  ASSERT_OK(doc_.setArray("x", std::array{DocValue::Int32(0), DocValue::Int32(1)}));
  const std::string bytes = Serialize(doc_);
  Document& array = *Parse(bytes)->getArrayDoc("x");
  const DocKeyValue& second = *Parse(bytes)->GetKeyValueAtPath("x[1]");
  // Removal empties slot 0 without moving slot 1, so position 1 is still found at index 1.
  array.fields().Remove(0);

  // Starts as true so that the successful lookup has to write false itself.
  bool mismatch = true;
  EXPECT_EQ(array.GetKeyValueAt(second, &mismatch), array.fields()[1]);
  EXPECT_FALSE(mismatch);
  EXPECT_EQ(array.FindElement(0u), kFieldNotFound);
  EXPECT_EQ(array.FindElement(1u), 1);
  EXPECT_EQ(doc_.GetKeyValueAt(second, &mismatch), nullptr);
  EXPECT_TRUE(mismatch);
}

// A search or a sizing that is quadratic would run into the time limit.
TEST_F(DocumentTest, BuildsLargeDocuments) {
  constexpr int kFields = 100'000;
  for (int i = 0; i < kFields; ++i) {
    ASSERT_TRUE(doc_.set(arena_.Copy(StrFormat("map.f%d", i)), int64_t{i}).ok());
    ASSERT_TRUE(doc_.set(arena_.Copy(StrFormat("array[%d]", i)), int64_t{i}).ok());
  }
  Document* parsed = Parse(Serialize(doc_));
  EXPECT_TRUE(parsed->StronglyEquals(doc_));
  EXPECT_THAT(parsed->getLong("map.f77777"), IsOkAndHolds(77777));
  EXPECT_THAT(parsed->getLong("array[99999]"), IsOkAndHolds(99999));
}

TEST_F(DocumentTest, CopyOutlivesItsSource) {
  std::mt19937 random(1);
  const std::string bytes = Serialize(*Generate(random, 40), kWithTimes);
  for (const bool fully_decode : {true, false}) {
    Arena target;
    // Freeing arena_ takes the parsed source away, so the copy must not refer to it. The expected
    // bytes are in a std::string and survive.
    Document* copy = Parse(bytes, fully_decode)->CopyToArena(target);
    arena_.FreeMem();
    EXPECT_EQ(Serialize(*copy, kWithTimes), bytes);
    EXPECT_TRUE(copy->StronglyEquals(*Parse(bytes)));
  }
}

TEST_F(DocumentTest, EqualitySkipsEmptySlotsButNotOrder) {
  Document& other = *NewRoot();
  for (const char* key : {"m.a", "m.gone", "m.b"}) {
    ASSERT_OK(doc_.set(key, 1));
  }
  ASSERT_OK(doc_.deleteField("m.gone"));
  ASSERT_OK(other.set("m.b", 1));
  ASSERT_OK(other.set("m.a", int64_t{1}));

  EXPECT_TRUE(doc_.Equals(*doc_.CopyToArena(arena_)));
  EXPECT_FALSE(doc_.Equals(other));
  other.SortRecursive();
  // Sorting puts a before b, as in doc_. Equals then accepts the int64 a against the plain int 1,
  // while StronglyEquals still refuses the pair.
  EXPECT_TRUE(doc_.Equals(other));
  EXPECT_FALSE(doc_.StronglyEquals(other));
}

TEST_F(DocumentTest, DescribesItselfWithinBounds) {
  ASSERT_OK(doc_.set("s", "text"));
  ASSERT_OK(doc_.setArray("x", std::array{DocValue::Date(255)}));
  Document* parsed = Parse(Serialize(doc_));
  EXPECT_EQ(Captured(stdout, [&] { PrintDocument(*parsed, /*with_times=*/false); }),
            "numchild 2 :  { \n"
            "type 3, keysize 1, valuesize 4, order 0, key:s, value:strsize 4, , \n"
            "type 17, keysize 1, valuesize 7, order 1, key:x, numchild 1 :  { \n"
            "type 11, keysize 0, valuesize 1, uniqsize:1, uniq 0 value: ff  } }\n");
  EXPECT_EQ(Captured(stdout, [&] { printChildOrder(*parsed); }), " (s/1 0) (x/1 1)");

  std::mt19937 random(1);
  // At 511 the text stays empty instead of being cut short; at 2000 there is text, strictly
  // shorter than the capacity.
  for (const size_t capacity : {511, 2000}) {
    BoundedText text(capacity);
    ToString(*Generate(random, 200), /*with_times=*/true, text);
    EXPECT_LT(text.str().size(), capacity);
    EXPECT_EQ(text.str().empty(), capacity == 511);
  }
}

}  // namespace
}  // namespace vorn::test
