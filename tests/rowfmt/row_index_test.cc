/*
 * Checks the index that is written along with a serialized document, and the partial reads that
 * start from its entries. Each entry gives a field's offset, key and ancestor information, so a
 * slice of the bytes can be decoded without what precedes it. Write must run after the fields are
 * set, because it fills index_ and bytes_ together and SliceAt combines the two. Results are
 * compared with a full parse or the root.
 */
#include "rowfmt/doc/row_index.h"

#include <algorithm>

#include "base/format.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/diagnostics.h"
#include "rowfmt/document_fixture.h"
#include "rowfmt/partial_document.h"
#include "rowfmt/rowcol_encoder.h"

namespace vorn::test {
namespace {

using namespace fs;
using namespace std::string_literals;
using testing::ElementsAre;
using testing::HasSubstr;

class RowIndexTest : public DocumentFixture {
 protected:
  void Write() {
    root_.root_times().row_time = {5000, 3};
    root_.times() = {.create_time = {4000, 0}, .update_time = {6000, 0}};
    bytes_ = Serialize(root_, {.keep_field_times = true, .row_index = &index_});
  }

  // The slice points into bytes_ and index_, so another Write would invalidate it. By default it
  // runs to the end of the document, not to the next entry.
  PartialReadInfo SliceAt(size_t entry, size_t length = std::string::npos) const {
    const uint32_t offset = index_.entry(entry).offset();
    return {.bytes = std::string_view(bytes_).substr(offset, length),
            .start_offset = offset,
            .entry = &index_.entry(entry),
            .key = index_.keys()[entry],
            .header = &index_.header()};
  }

  // Indexes every field that can have an entry.
  void WriteSmallSample() {
    // Must be set before Write, where the entries are made. At 0 no distance is required between
    // entries.
    kRowIndexInterval = 0;
    ASSERT_OK(root_.set("ab.cd.ef", "first"));
    ASSERT_OK(root_.set("ab.cd.gh.x", 1));
    ASSERT_OK(root_.set("ab.cd.gh.y", 2));
    ASSERT_OK(root_.set("ab.list[0].inside", 3));
    ASSERT_OK(root_.set("z", 4));
    ASSERT_OK(root_.set("", 5));
    Write();
  }

  Document& root_ = *NewRoot();
  RowIndexInfo index_;
  std::string bytes_;
};

TEST_F(RowIndexTest, SliceAtAnyEntryGivesTheFieldOfTheFullParse) {
  for (int i = 0; i < 22000; ++i) {
    const auto path =
        arena_.Copy(i < 15000 ? StrFormat("m%d.n.f%d", i % 7, i) : StrFormat("t%d", i));
    ASSERT_OK(root_.set(path, "a value of some thirty-two bytes"));
    root_.GetKeyValueAtPath(path)->times.update_time = {5000 + i, 1};
  }
  // Later than the times of all the leaves, of which the last is 5000 + 21999 = 26999, so m3
  // cannot be mistaken for one of them.
  root_.GetKeyValueAtPath("m3")->times.update_time = {90000, 0};
  Write();
  ASSERT_GE(bytes_.size(), 1 << 20);
  ASSERT_GE(index_.keys().size(), 15);
  Document* full = Parse(bytes_);

  for (size_t i = 0; i < index_.keys().size(); ++i) {
    // The first entry is measured from offset 0, so it too lies more than 65536 bytes in. A
    // document of 1 << 20 bytes has sixteen such spans.
    EXPECT_GT(index_.entry(i).offset(), (i > 0 ? index_.entry(i - 1).offset() : 0) + 65536);
    EXPECT_TRUE(i == 0 || index_.keys()[i] > index_.keys()[i - 1]);

    std::string path = index_.keys()[i];
    // Index keys separate names with a zero byte; since no name here contains a dot, swapping the
    // bytes gives a valid path.
    std::ranges::replace(path, '\0', '.');
    const ProjectedPath projection[] = {{path}};
    ASSERT_OK_AND_ASSIGN(
        Document * partial,
        DecodePartialJsonDocFromBuffer(arena_, {{SliceAt(i, 1000)}}, {.projection = projection}));
    const DocKeyValue* field = partial->GetKeyValueAtPath(path);
    ASSERT_NE(field, nullptr) << path;
    EXPECT_TRUE(field->value.StronglyEquals(*full->getValue(path))) << path;
    EXPECT_TRUE(field->times == full->GetKeyValueAtPath(path)->times) << path;
    EXPECT_EQ(partial->fields().size(), 1);
  }
}

TEST_F(RowIndexTest, HasNoEntriesForArraysOrEmptyKeys) {
  WriteSmallSample();
  // The s suffix keeps the text after the embedded zero byte, where a plain literal would end.
  EXPECT_THAT(index_.keys(), ElementsAre("ab", "ab\0cd"s, convertToComparable("ab.cd.ef"),
                                         "ab\0cd\0gh"s, "ab\0cd\0gh\0x"s, "ab\0cd\0gh\0y"s, "z"));
  // One node info for each of ab, cd and ef.
  EXPECT_EQ(index_.entry(2).nodeinfos_size(), 3);
}

TEST_F(RowIndexTest, CutSliceKeepsOnlyWhatIsComplete) {
  WriteSmallSample();
  std::vector<std::string> stages;
  // Length 0 already gives ab and cd, which come from the entry and not from the bytes; ef appears
  // only once it is complete. The slice runs on to z, yet z never shows, as parsing ends with the
  // map cd.
  for (size_t length = 0; length <= SliceAt(2).bytes.size(); ++length) {
    ASSERT_OK_AND_ASSIGN(Document * partial, ParseDocFromPartialRowCol(arena_, SliceAt(2, length)));
    if (stages.empty() || stages.back() != Render(partial)) stages.push_back(Render(partial));
  }
  EXPECT_THAT(stages, ElementsAre("{ab:{cd:{}}}", "{ab:{cd:{ef:'first'}}}",
                                  "{ab:{cd:{ef:'first',gh:{}}}}", "{ab:{cd:{ef:'first',gh:{x:1}}}}",
                                  "{ab:{cd:{ef:'first',gh:{x:1,y:2}}}}"));
}

TEST_F(RowIndexTest, RefusesSlicesThatDoNotFitTheirEntries) {
  WriteSmallSample();
  // The key and bytes are three levels deep, but the entry for ab describes only one.
  PartialReadInfo too_deep = SliceAt(2);
  too_deep.entry = &index_.entry(0);
  PartialReadInfo garbage = SliceAt(2);
  garbage.bytes = "\x1f garbage";
  PartialReadInfo no_previous = SliceAt(2);
  no_previous.use_previous_bytes = true;
  for (const PartialReadInfo& slice : {too_deep, garbage, no_previous}) {
    EXPECT_THAT(DecodePartialJsonDocFromBuffer(arena_, {&slice, 1}, {}), StatusIs(EINVAL));
  }
}

TEST_F(RowIndexTest, MergesSlicesUnderTheProjection) {
  WriteSmallSample();
  // The first slice needs no entry, as it begins at the start of the document; it stops before gh.
  // again carries no bytes and decodes those of the slice before it, which must therefore precede
  // it.
  const PartialReadInfo first{.bytes =
                                  std::string_view(bytes_).substr(0, index_.entry(3).offset())};
  PartialReadInfo again = SliceAt(4);
  again.bytes = {};
  again.use_previous_bytes = true;
  const PartialReadInfo slices[] = {first, SliceAt(4), again, SliceAt(6)};
  const ProjectedPath projection[] = {{"ab.cd.ef"}, {"ab.cd.gh.w"}, {"ab.cd.gh.y"}, {"z"}};

  traceRowIndex = true;
  Result<Document*> merged = nullptr;
  const std::string trace = Captured(stdout, [&] {
    merged = DecodePartialJsonDocFromBuffer(arena_, slices, {projection, TimeAndUniq{7, 0}});
  });
  ASSERT_OK(merged);
  EXPECT_EQ(Render(*merged), "{ab:{cd:{ef:'first',gh:{y:2}}},z:4}");
  // The row time comes from the options, not from the 5000 that Write put on the root.
  EXPECT_EQ((*merged)->root_times().row_time.time, 7);
  EXPECT_THAT(trace, HasSubstr(" using prev: 1\n"));
}

TEST_F(RowIndexTest, HeaderCarriesTheRootsTimes) {
  ASSERT_OK(root_.setDelete("a"));
  Write();
  EXPECT_TRUE(index_.keys().empty());

  RowIndexHeader read;
  ASSERT_OK(DecodeRowIndexHeader(bytes_, &read));
  EXPECT_EQ(read.SerializeAsString(), index_.header().SerializeAsString());
  EXPECT_THAT(DecodeRowIndexHeader(bytes_.substr(0, 3), &read), StatusIs(EINVAL));

  Document* header_only = DecodeJsonDocFromRowIndexHeader(arena_, read);
  EXPECT_TRUE(header_only->marks().headerOnly);
  // Both documents carry the root's times but no fields, so the marker has to go before root_ can
  // match them.
  ASSERT_OK(root_.deleteField("a"));
  for (Document* document : {header_only, ParseDocumentHeader(arena_, root_)}) {
    EXPECT_EQ(Hex(Serialize(*document, kWithTimes)), Hex(Serialize(root_, kWithTimes)));
  }
}

TEST_F(RowIndexTest, EncoderDecodesALazyRootToIndexIt) {
  WriteSmallSample();
  RowColEncoder encoder([](std::string_view) {}, {.keep_field_times = true});
  encoder.SetJsonDoc(Parse(bytes_, /*fully_decode=*/false));
  RowIndexInfo index;
  traceRowIndex = true;
  // 1388.3 is 5000 in hex with its 3: z has no time of its own and takes the row time, not the
  // root's 4000 or 6000.
  EXPECT_THAT(
      Captured(stdout, [&] { encoder.SerializeJsonDoc(&index).IgnoreError(); }),
      HasSubstr(StrFormat(" Entry 6 - key: z (1) - offset %d(0: u=1388.3, d=0.0, c=1388.3) ",
                          index_.entry(6).offset())));
  EXPECT_EQ(index.keys(), index_.keys());
}

}  // namespace
}  // namespace vorn::test
