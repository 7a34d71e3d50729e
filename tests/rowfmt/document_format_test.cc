/*
 * Pins down the byte format of serialized documents and how parsing, lazy decoding, merging and
 * splitting by family behave on it. The first tests compare single records and root headers with
 * exact hex, where RecordOf writes one field and reads it back. Later ones take whole documents
 * through write and parse, or hand-made bytes through the parser to see them refused.
 * FamilySplitTest covers the division of a document into one buffer per family path. Times are
 * stored relative to those of the parent, which is why many cases set a row time first.
 */
#include <vector>

#include "base/format.h"
#include "rowfmt/doc/document_parser.h"
#include "rowfmt/doc/family_split.h"
#include "rowfmt/document_fixture.h"
#include "rowfmt/reduce/json_reducer.h"
#include "rowfmt/rowcol_encoder.h"

namespace vorn::test {
namespace {

using namespace fs;
using testing::ElementsAre;
using testing::StartsWith;

class DocumentFormatTest : public DocumentFixture {
 protected:
  // The record of `field`, which must also read back.
  std::string RecordOf(const DocKeyValue& field, TimeAndUniq row_time = {}) {
    const DocType type = field.IsArrayElement() ? DocType::kArray : DocType::kMap;
    Document* body = Document::NewNested(arena_, type);
    Document* parsed = Document::NewNested(arena_, type);
    body->root_times().row_time = parsed->root_times().row_time = row_time;
    // Setting the order here would replace the order index that a case gives in its field.
    body->AppendElement(arena_.New<DocKeyValue>(field), /*set_order=*/false);

    const std::string bytes = Serialize(*body, kWithTimes);
    ByteReader reader(bytes);
    EXPECT_OK(ParseFromRowCol(*parsed, reader));
    EXPECT_TRUE(parsed->StronglyEquals(*body));
    ExpectSameTimesAndOrder(*parsed, *body);
    EXPECT_EQ(Serialize(*parsed, kWithTimes), bytes);
    return Hex(bytes.substr(0, bytes.size() - 1));
  }

  Status ParseStatus(std::string_view bytes) {
    return DecodeJsonDocFromBuffer(arena_, bytes).status();
  }
};

TEST_F(DocumentFormatTest, ValuesHaveTheirStoredForms) {
  const std::string decimal_bytes(15, '\x01');
  // A record holds a type byte, a byte of lengths, a byte for times, one for the order index, then
  // key and value. For "hi" the lengths byte is 21: two bytes of value and one of key. Numbers of
  // fixed width leave the value half at zero and a boolean keeps its value in the top bit. Dates
  // and times use as few bytes as fit from 1, 2, 4 and 8, so 10 takes one byte and -1 takes eight.
  const std::pair<DocValue, const char*> cases[] = {
      {DocValue::Int64(5), "07 01 00 00 61 05 00 00 00 00 00 00 00"},
      {DocValue::Null(), "01 01 00 00 61"},
      {DocValue::Bool(true), "02 81 00 00 61"},
      {DocValue::Int8(-2), "04 01 00 00 61 FE"},
      {DocValue::Int16(-2), "05 01 00 00 61 FE FF"},
      {DocValue::Int32(-2), "06 01 00 00 61 FE FF FF FF"},
      {DocValue::Float(1), "08 01 00 00 61 00 00 80 3F"},
      {DocValue::Double(1), "09 01 00 00 61 00 00 00 00 00 00 F0 3F"},
      {DocValue::Utf8("hi"), "03 21 00 00 61 68 69"},
      {DocValue::Binary(""), "0F 01 00 00 61"},
      {DocValue::Date(10), "0B 11 00 00 61 0A"},
      {DocValue::Date(-1), "0B 81 00 00 61 FF FF FF FF FF FF FF FF"},
      {DocValue::Time(256), "0C 21 00 00 61 00 01"},
      {DocValue::Timestamp(0xffffffff), "0D 41 00 00 61 FF FF FF FF"},
      {DocValue::Interval(0), "0E 11 00 00 61 00"},
      {DocValue::OfDecimal(arena_, {-2, 3, "\x01\x02"}), "0A 81 00 00 61 2D 03 FE FF FF FF 01 02"},
      {DocValue::OfDecimal(arena_, {256, 3, decimal_bytes}),
       "0A C1 17 00 00 61 F9 0F 00 00 00 03 00 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01"},
      {DocValue::OfDocument(NewRoot()), "10 11 00 00 61 00"},
  };
  for (const auto& [value, hex] : cases) {
    EXPECT_EQ(RecordOf({.key = "a", .value = value}), hex);
  }
}

TEST_F(DocumentFormatTest, LargeNumbersFollowTheirDescriptors) {
  const std::string text(70000, 'k');
  const auto of = [&](size_t length) { return std::string_view(text).substr(0, length); };
  // A half byte holds lengths up to 11. C, D and F there mean that the length follows in 1, 2 or 4
  // bytes, with the key's length before the value's: DC 0C 00 01 is a key of 12 and a value of
  // 256. Booleans have seven bits for the key length and hold up to 123. Nulls use the whole byte,
  // up to 251, and order indexes are coded the same way.
  const std::pair<DocKeyValue, const char*> cases[] = {
      {{.key = of(11), .value = DocValue::Utf8(of(11))}, "03 BB 00 00 6B"},
      {{.key = of(12), .value = DocValue::Utf8(of(256))}, "03 DC 0C 00 01 00 00 6B"},
      {{.key = of(1), .value = DocValue::Utf8(of(65536))}, "03 F1 00 00 01 00 00 00 6B"},
      {{.key = of(123), .value = DocValue::Bool(false)}, "02 7B 00 00 6B"},
      {{.key = of(124), .value = DocValue::Bool(true)}, "02 FC 7C 00 00 6B"},
      {{.key = of(251), .value = DocValue::Null(), .order_index = 252}, "01 FB 00 FC FC 6B"},
      {{.key = of(252), .value = DocValue::Null(), .order_index = 256}, "01 FC FC 00 FD 00 01 6B"},
  };
  for (const auto& [field, hex] : cases) {
    EXPECT_THAT(RecordOf(field), StartsWith(hex));
  }
}

TEST_F(DocumentFormatTest, TimesAreCodedAgainstTheParent) {
  constexpr int64_t kNow = 0x10000000000;
  constexpr TimeAndUniq kParent = {kNow, 5};
  // The first byte says which times follow: 02 for create, 08 for update, 20 for delete, and 01
  // for a create time taken from the parent. Two descriptor bytes come next, then distances
  // without their sign: 300 is 2C 01, and -65536 is 00 00 01 00. The second part of a time is left
  // out when it equals the parent's 5, but 0 is written. A time of 2 is too far away, so it is
  // stored whole in six bytes.
  const std::pair<TimeDescriptor, const char*> cases[] = {
      {{kParent, {kNow + 300, 5}}, "09 40 00 2C 01"},
      {{{kNow + 255, 5}}, "02 01 00 FF"},
      {{{kNow + 0xffffffff, 0}}, "02 0B 00 FF FF FF FF 00"},
      {{{kNow, 256}}, "02 10 00 00 01"},
      {{{}, {kNow - 1, 65536}}, "08 E0 03 01 00 00 01 00"},
      {{{}, {}, {kNow - 256, 6}}, "20 00 38 00 01 06"},
      {{{kNow - 65536, 5}, {}, {2, 5}}, "22 05 10 00 00 01 00 02 00 00 00 00 00"},
  };
  for (const auto& [times, hex] : cases) {
    const DocKeyValue field{.key = "a", .value = DocValue::Null(), .times = times};
    EXPECT_EQ(RecordOf(field, kParent), StrFormat("01 01 %s 00 61", hex));
  }
}

TEST_F(DocumentFormatTest, ArrayKeysHaveTheirStoredForms) {
  const auto associative = [](TimeAndUniq time, uint8_t length) {
    return ArrayIndexDescriptor{
        time, ArrayIndexTypeAssociative, false, length, {1, 2, 3, 4, 5, 6, 7, 8}};
  };
  // An absolute index is stored in four bytes, so 258 is 02 01 00 00. An associative key of three
  // bytes has no length byte, while those of four and eight bytes put 04 and 08 in front.
  const std::pair<ArrayIndexDescriptor, const char*> cases[] = {
      {ArrayIndexDescriptor::Absolute(258), "00 02 01 00 00"},
      {ArrayIndexDescriptor::AtPosition(7), "0D E8 03 07"},
      {associative({1001, 9}, 3), "93 01 09 01 02 03"},
      {associative({1000, 0}, 4), "C1 01 04 01 02 03 04"},
      {associative({1000, 0}, 8), "C1 01 08 01 02 03 04 05 06 07 08"},
  };
  for (const auto& [index, hex] : cases) {
    EXPECT_EQ(RecordOf({.array_index = &index, .value = DocValue::Int8(9)}, {1000, 0}),
              StrFormat("04 01 00 %s 09", hex));
  }
}

TEST_F(DocumentFormatTest, RootsHaveAHeader) {
  Document* root = NewRoot();
  // With both times inherited and no row time, the header is two bytes, 00 and 14, and the third
  // byte ends the empty body.
  root->times() = {.update_time = kInheritedTime, .delete_time = kInheritedTime};
  std::string family_delete;
  RowColEncoder encoder(AppendBytes(&family_delete));
  encoder.SetJsonDoc(root);
  EXPECT_THAT(encoder.JsonDocGetSerializedSize(), IsOkAndHolds(3));
  ASSERT_OK(encoder.SerializeJsonDoc());
  EXPECT_EQ(Hex(family_delete), "00 14 00");

  root->root_times().row_time = {1000, 5};
  root->times() = {.update_time = {1300, 5}};
  EXPECT_EQ(Hex(Serialize(*root, kWithTimes)), "03 E8 03 00 00 00 00 05 08 40 00 2C 01 00");
  // Written without field times, the update time becomes an inherited one, so 08 and its four
  // bytes shrink to 04. The row time stays in the header either way.
  EXPECT_EQ(Hex(Serialize(*root)), "03 E8 03 00 00 00 00 05 04 00");

  // The type takes the low five bits of its byte and the operation the top three, so E1 is a null
  // with operation 7.
  EXPECT_EQ(Parse(Bytes("00 01 E1 01 00 00 61 00"))->getValue("a")->op_type(), 7);
}

TEST_F(DocumentFormatTest, GeneratedDocumentsComeBackTheSame) {
  std::mt19937 random(1);
  for (int round = 0; round < 100; ++round) {
    // The first document has 300 fields so that order indexes outgrow a single byte.
    Document* document = Generate(random, round == 0 ? 300 : 20);
    const std::string bytes = Serialize(*document, kWithTimes);
    Document* parsed = Parse(bytes);
    ASSERT_TRUE(parsed->StronglyEquals(*document));
    EXPECT_TRUE(parsed->times() == document->times());
    ExpectSameTimesAndOrder(*parsed, *document);
    EXPECT_EQ(Serialize(*parsed, kWithTimes), bytes);
    // A root that is not decoded writes its stored bytes, so the field times survive even though
    // the options do not ask for them.
    EXPECT_EQ(Serialize(*Parse(bytes, /*fully_decode=*/false)), bytes);
  }
}

TEST_F(DocumentFormatTest, PositionsWidenWithTheArray) {
  // Positions count from zero and are stored with the high byte first, in as many bytes as the
  // array needs. The last of 300 elements is 299, or 01 2B, and the last of 70000 is 69999, or 01
  // 11 6F.
  for (const auto& [count, last] : {std::pair{255, "FE"}, {300, "01 2B"}, {70000, "01 11 6F"}}) {
    Document* root = NewRoot();
    ASSERT_OK(root->setArray("x", std::vector(count, DocValue::Int8(1))));
    Document* parsed = Parse(Serialize(*root));
    EXPECT_TRUE(parsed->StronglyEquals(*root));
    EXPECT_EQ(Hex(parsed->getArrayDoc("x")->fields()[count - 1]->array_index->uniquifier()), last);
  }
}

TEST_F(DocumentFormatTest, NestedDocumentsAreSizedAfreshInEveryPlace) {
  Document* root = NewRoot();
  Document* shared = NewRoot();
  root->root_times().row_time = {1000, 0};
  ASSERT_OK(shared->set("m.x", 1));
  ASSERT_OK(root->set("a", shared));
  ASSERT_OK(root->set("b", shared));
  // Sizing once before the changes leaves behind any sizes that the fields remember. If the second
  // write trusted them, the lengths in the output would not match the contents.
  ASSERT_OK(GetRowColSerializedSize(*root, kWithTimes));

  ASSERT_OK(shared->set("m.y", "longer than a descriptor holds"));
  shared->GetKeyValueAtPath("m.x")->times.update_time = {1001, 0};
  // The same nested field now costs differently in its two places. Under "a" the time 1001 is 1
  // away from the row time, while under "b" it is 898999 away from 900000 and needs more bytes.
  // One size kept for both places would be wrong for one of them.
  root->GetKeyValueAtPath("b")->times.update_time = {900000, 0};
  Document* parsed = Parse(Serialize(*root, kWithTimes));
  EXPECT_TRUE(parsed->StronglyEquals(*root));
  for (const char* path : {"a.m.x", "b.m.x"}) {
    EXPECT_EQ(parsed->GetKeyValueAtPath(path)->times.update_time.time, 1001);
  }
  EXPECT_NE(parsed->GetKeyValueAtPath("a.m")->value_size,
            parsed->GetKeyValueAtPath("b.m")->value_size);
}

TEST_F(DocumentFormatTest, RefusesToWriteWhatCouldNotBeRead) {
  Document* untyped = NewRoot();
  ASSERT_OK(untyped->set("a", DocValue()));
  Document* no_row_time = NewRoot();
  no_row_time->times().update_time = {5, 0};
  Document* cycle = NewRoot();
  ASSERT_OK(cycle->set("a", cycle));

  // The three cases are a value without a type, an explicit time with no row time to measure it
  // from, and a document that contains itself. The refusal must come before the first byte, so the
  // writer has not moved.
  for (Document* document : {untyped, no_row_time, cycle}) {
    ByteWriter writer([](std::string_view) {});
    EXPECT_THAT(RowColSerialize(*document, writer, kWithTimes), StatusIs(EINVAL));
    EXPECT_EQ(writer.getWriterOffset(), 0);
  }
}

TEST_F(DocumentFormatTest, LazyRootGetsANewHeaderOnlyIfItHadNoRowTime) {
  const std::string bytes = Bytes("E0 05 01 01 05 00 61 00");
  ASSERT_OK_AND_ASSIGN(
      Document * lazy,
      DecodeJsonDocFromBuffer(arena_, bytes,
                              {.fully_decode = false, .default_row_time = TimeAndUniq{1000, 0}}));
  // The default row time is added to the header and its flag turns E0 into E1, while the body is
  // copied unread.
  EXPECT_EQ(Hex(Serialize(*lazy, kWithTimes)), "E1 E8 03 00 00 00 00 05 01 01 05 00 61 00");

  // Looking up a field decodes the root. From here on it is written from its fields, and the
  // inherited create time resolves to the default row time.
  EXPECT_EQ(lazy->GetKeyValueAtPath("a")->times.create_time.time, 1000);
  EXPECT_THAT(Hex(Serialize(*lazy)), StartsWith("01 E8")) << "decoding drops the reserved bits";
}

TEST_F(DocumentFormatTest, FailedDecodeKeepsFailing) {
  // Field "a" is well formed but the record after it is cut off. The lazy parse still succeeds, so
  // the error first shows when the body is decoded.
  Document* lazy = Parse(Bytes("00 05 01 01 05 00 61 07 01"), /*fully_decode=*/false);
  EXPECT_THAT(lazy->EnsureFullyDecoded(), StatusIs(EINVAL));
  EXPECT_THAT(lazy->EnsureFullyDecoded(), StatusIs(EINVAL));
  // The good field before the damage is not offered either. Writing the document or a copy of it
  // also fails, rather than passing on the stored bytes.
  EXPECT_EQ(lazy->getValue("a"), nullptr);
  EXPECT_THAT(SerializeToArena(*lazy, arena_), StatusIs(EINVAL));
  EXPECT_THAT(SerializeToArena(*lazy->CopyToArena(arena_), arena_), StatusIs(EINVAL));
}

TEST_F(DocumentFormatTest, RefusesRecordsThatMakeNoSense) {
  for (const char* hex : {
           "00 00 12 01 00 00 61 00",                             // Type 18.
           "00 00 20 01 00 00 61 00",                             // Type 0.
           "00 00 0B 91 00 00 61 01 02 03 04 05 06 07 08 09 00",  // A date of nine bytes.
           "00 00 01 01 02 01 00 07 00 61 00",                    // An explicit time and no parent.
           "00 00 11 01 00 00 61 01 00 00 C1 01 09 01 02 03 04 05 06 07 08 09 00 00",  // A long
                                                                                       // key.
       }) {
    EXPECT_THAT(ParseStatus(Bytes(hex)), StatusIs(EINVAL)) << hex;
  }

  // The length byte promises two bytes of value and one is there. A reader that knows its input is
  // a slice reports a partial record, which a caller can tell from bad data.
  const std::string cut = Bytes("00 00 03 21 00 00 61 68");
  ByteReader slice(cut, /*partial=*/true);
  EXPECT_THAT(ParseFromRowCol(*NewRoot(), slice), StatusIs(kPartialRecord));
}

TEST_F(DocumentFormatTest, BoundsTheNesting) {
  // Each level is a map with an empty key and inherited times. The zeros at the end close every
  // map and then the root, hence depth + 1 of them.
  const auto nested = [](int depth) {
    std::string bytes = Bytes("00 05");
    for (int i = 0; i < depth; ++i) {
      bytes += Bytes("10 00 05 00");
    }
    return bytes.append(depth + 1, '\0');
  };
  // The greatest depth allowed must pass through parsing, writing, copying and merging alike. The
  // 100,000 levels below have to be refused before recursion uses up the stack.
  Document* deepest = Parse(nested(kMaxDocumentDepth));
  std::vector versions = {Parse(Serialize(*deepest)), deepest->CopyToArena(arena_)};
  ASSERT_OK_AND_ASSIGN(Document * merged, JsonRCRV2({}).Reduce(arena_, versions));
  EXPECT_TRUE(merged->Equals(*deepest));

  Status status;
  Captured(stdout, [&] { status = ParseStatus(nested(100'000)); });
  EXPECT_THAT(status, StatusIs(EINVAL));
}

// The offsets count from the start of the input: "a" follows the two header bytes, and "b" lies
// inside it at 7. When the hook for "c" returns an error, the parse stops with that status. Its
// end hook is not called, but the one for the document still is.
TEST_F(DocumentFormatTest, HooksSeeEveryFieldAndCanStopTheParse) {
  std::vector<std::string> seen;
  const JsonParserCallbacks hooks[] = {{
      .startDoc = [&](Document&) { seen.push_back("start"); },
      .startNode =
          [&](DocKeyValue& field, size_t offset) {
            seen.push_back(StrFormat("%s@%u", field.key, offset));
            return Status(field.key == "c" ? ECANCELED : 0);
          },
      .endNode =
          [&](DocKeyValue& field) {
            seen.push_back(StrFormat("/%s", field.key));
            return Status::Ok();
          },
      .endDoc = [&](Document&) { seen.push_back("end"); },
  }};
  const std::string bytes = Bytes("00 00 10 61 00 00 61 01 01 00 00 62 00 01 01 00 01 63 00");
  EXPECT_THAT(DecodeJsonDocFromBuffer(arena_, bytes, {.callbacks = hooks}), StatusIs(ECANCELED));
  EXPECT_THAT(seen, ElementsAre("start", "a@2", "b@7", "/b", "/a", "c@13", "end"));
}

class FamilySplitTest : public DocumentFixture {
 protected:
  // A family without a share has an empty buffer and shows up as "none". The others are parsed
  // again, so the buffers must be complete documents.
  std::vector<std::string> Split(Document& document, const std::vector<FamilyPath>& families) {
    const auto infos = getPerFamilySerBuffers(arena_, document, families);
    EXPECT_OK(infos);
    std::vector<std::string> shares;
    for (const SerFamInfo& info : infos.value_or({})) {
      shares.push_back(Render(info.buffer.empty() ? nullptr : Parse(info.buffer)));
    }
    return shares;
  }

  // The fields are added out of order, while the shares below list "a" before "d".
  Document* Sample() {
    Document* document = NewRoot();
    for (const char* path : {"d", "c", "a.b.x", "a.a"}) {
      EXPECT_OK(document->set(path, 1));
    }
    return document;
  }
};

TEST_F(FamilySplitTest, GivesEachFamilyItsSubtree) {
  const std::string stored = Serialize(*Sample());
  // The split must come out the same for a document built in memory, a parsed one and one that is
  // not decoded yet.
  for (Document* document : {Sample(), Parse(stored), Parse(stored, /*fully_decode=*/false)}) {
    EXPECT_THAT(Split(*document, {{1, ""}, {2, "c"}, {3, "a.b"}, {4, "z"}}),
                ElementsAre("{a:{a:1},d:1}", "{v:1}", "{v:{x:1}}", "none"));
  }
  // A value goes to the first family whose path covers it. With "a.b" first, "a" gets the rest,
  // but the other way round "a" takes everything and "a.b" is left with nothing. The family with
  // the empty path is different: it stands first in the case above and still gets just what the
  // others leave.
  EXPECT_THAT(Split(*Sample(), {{1, "a.b"}, {2, "a"}}), ElementsAre("{v:{x:1}}", "{v:{a:1}}"));
  EXPECT_THAT(Split(*Sample(), {{1, "a"}, {2, "a.b"}}), ElementsAre("{v:{a:1,b:{x:1}}}", "none"));
  // When nothing is left, the root family has no buffer at all rather than an empty document.
  EXPECT_THAT(Split(*Sample(), {{1, ""}, {2, "a"}, {3, "c"}, {4, "d"}}).front(), "none");
  EXPECT_THAT(getPerFamilySerBuffers(arena_, *Sample(), {{{1, "a..b"}}}), StatusIs(EINVAL));
}

TEST_F(FamilySplitTest, WrapsAValueOrADeleteMarker) {
  // Field "c" holds a number, so nothing can lie below it and that family gets a delete marker
  // under "v". This differs from the absent path "z" above, which gives no buffer. Field "d" is
  // wrapped under "v" as a plain 32-bit 1.
  const FamilyPath families[] = {{1, "c.below"}, {2, "d"}};
  ASSERT_OK_AND_ASSIGN(const auto infos, getPerFamilySerBuffers(arena_, *Sample(), families));
  EXPECT_EQ(Hex(infos[0].buffer), "08 14 01 01 14 00 76 00");
  EXPECT_EQ(Hex(infos[1].buffer), "00 15 06 01 05 00 76 01 00 00 00 00");
}

}  // namespace
}  // namespace vorn::test
