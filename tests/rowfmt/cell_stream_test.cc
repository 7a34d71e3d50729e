/*
 * Checks the cell stream format from both sides: calls on RowColEncoder are compared with bytes
 * written out by hand, and streams are read through RowColDecoder into ParsedRow or cell by cell
 * with RowColForEachCell. The encoder takes a column, then PutValue with a time and the last-value
 * flag, then the call that supplies the content. In the fixture encoder_ appends to out_ and
 * Decode refills row_; tests that need other options or another sink build their own encoder.
 */
#include <string>
#include <vector>

#include "rowfmt/cell/parsed_row.h"
#include "rowfmt/cell/rowcol_parser.h"
#include "rowfmt/document_fixture.h"
#include "rowfmt/rowcol_encoder.h"

namespace vorn::test {
namespace {

using namespace fs;
using testing::ElementsAre;

class CellStreamTest : public testing::Test {
 protected:
  // Clears row_ before decoding, so it describes the last stream alone; its offsets count from the
  // start of bytes.
  int Decode(std::string_view bytes) {
    row_.Clear(bytes.data());
    return RowColDecoder(RowColToParsedRow).Decode(bytes, &row_);
  }

  // Stands before encoder_, whose initializer takes its address: it is then built earlier and
  // destroyed later.
  std::string out_;
  RowColEncoder encoder_{AppendBytes(&out_)};
  ParsedRow row_;
};

TEST_F(CellStreamTest, WritesAndReadsEveryKindOfValue) {
  ASSERT_EQ(encoder_.PutColumn("q"), 0);
  ASSERT_EQ(encoder_.PutValue(5, true), 0);
  ASSERT_EQ(encoder_.PutBinary("v"), 0);
  EXPECT_EQ(Hex(out_), "84 01 00 71 90 05 00 00 00 00 00 00 00 01 76");

  ASSERT_EQ(encoder_.PutColumn(""), 0);
  ASSERT_EQ(encoder_.PutValue(9, false), 0);
  ASSERT_EQ(encoder_.PutDelete(), 0);
  // No new PutValue is needed: both deletes use the time 9 given above, under the tags 01 and 14.
  ASSERT_EQ(encoder_.PutDeleteExact(), 0);
  ASSERT_EQ(encoder_.PutValue(kRowColDefaultVersion, true), 0);
  ASSERT_EQ(encoder_.PutBinary(""), 0);
  EXPECT_EQ(Hex(out_.substr(15)),
            "00 00 01 09 00 00 00 00 00 00 00 14 09 00 00 00 00 00 00 00 "
            "90 FF FF FF FF FF FF FF 7F 00");

  ASSERT_EQ(Decode(out_), 0);
  using Column = ParsedRow::Column;
  using Value = ParsedRow::Value;
  // The value v lies 10 bytes past q's 4-byte header, at 14. The second column starts at 15, its
  // empty name is at 17, and two deletes of 9 bytes and a value header of 10 lead to 45.
  EXPECT_THAT(row_.columns, ElementsAre(Column{3, 1, 1}, Column{17, 0, 3}));
  EXPECT_THAT(row_.values, ElementsAre(Value{14, 1, 5}, Value{.cell_time = 9, .is_delete = true},
                                       Value{.cell_time = 9, .is_delete_exact = true},
                                       Value{45, 0, kRowColDefaultVersion}));
}

TEST_F(CellStreamTest, LengthFieldGrowsWithTheValue) {
  for (const auto& [length, tag] :
       {std::pair{255, "90"}, {256, "91"}, {65535, "91"}, {65536, "92"}}) {
    out_.clear();
    // Without a reset the next column would be written as a further one, with no marker byte 84,
    // and the tag would not be at offset 4.
    encoder_.Reset();
    ASSERT_EQ(encoder_.PutColumn("q"), 0);
    ASSERT_EQ(encoder_.PutValue(1, true), 0);
    ASSERT_EQ(encoder_.PutBinary(std::string(length, 'x')), 0);
    EXPECT_EQ(Hex(out_.substr(4, 1)), tag);
    ASSERT_EQ(Decode(out_), 0);
    EXPECT_EQ(row_.values.at(0).length, length);
  }
}

// Each operation hands its bytes on as one piece, at the latest when it returns; a value that does
// not fit beside its header goes on its own, as it came.
TEST_F(CellStreamTest, EachOperationReachesTheSinkWholeWhenItReturns) {
  // With a ten-byte header the second length just fits in kGathered and the third is one byte too
  // long.
  for (const size_t length :
       {size_t{1}, ByteWriter::kGathered - 10, ByteWriter::kGathered - 9, size_t{70000}}) {
    std::vector<std::string> pieces;
    std::string written;
    RowColEncoder encoder([&](std::string_view piece) {
      pieces.emplace_back(piece);
      written.append(piece);
    });
    ASSERT_EQ(encoder.PutColumn("q"), 0);
    EXPECT_EQ(Hex(written), "84 01 00 71");
    ASSERT_EQ(encoder.PutValue(5, true), 0);
    const std::string value(length, 'x');
    ASSERT_EQ(encoder.PutBinary(value), 0);
    // A tag and an 8-byte time, then 1, 2 or 4 bytes of length.
    const size_t header = length <= 255 ? 10 : length <= 65535 ? 11 : 13;
    ASSERT_EQ(written.size(), 4 + header + length) << length;
    EXPECT_EQ(written.substr(4 + header), value);

    const bool together = header + length <= ByteWriter::kGathered;
    // The column is one piece and the value with its header another, PutValue adding none; a value
    // that does not fit makes the third.
    EXPECT_EQ(pieces.size(), together ? 2u : 3u) << length;
    if (!together) {
      EXPECT_EQ(pieces.back(), value) << length;
    }
    ASSERT_EQ(Decode(written), 0);
    EXPECT_EQ(row_.values.at(0).length, length);
  }
}

TEST_F(CellStreamTest, RefusesOperationsOutOfTurn) {
  EXPECT_EQ(encoder_.PutValue(1, true), -1);
  EXPECT_EQ(encoder_.PutBinary("v"), -1);
  EXPECT_EQ(encoder_.PutExtFile(1, 2, 3), -1);
  EXPECT_EQ(out_, "");

  // The length field has two bytes, so 65535 is the longest name.
  EXPECT_EQ(encoder_.PutColumn(std::string(65536, 'q')), -1);
  EXPECT_EQ(encoder_.BuildRowDelete(1), -1);
  EXPECT_EQ(encoder_.PutColumn("q"), 0);
  // q has no value yet, so another column may not start. The refused calls have left no bytes
  // behind.
  EXPECT_EQ(encoder_.PutColumn("r"), -1);
  EXPECT_EQ(Hex(out_), "84 01 00 71");
}

TEST_F(CellStreamTest, RowDeleteStandsAloneInTheLongTimeForm) {
  RowColEncoder encoder(AppendBytes(&out_), {.base_time = 1000});
  // 81 is the delete tag 01 with the closing bit 80. The time takes 8 bytes although the encoder
  // has a base.
  ASSERT_EQ(encoder.BuildRowDelete(7), 0);
  EXPECT_EQ(encoder.PutColumn("q"), -1);
  EXPECT_EQ(Hex(out_), "81 07 00 00 00 00 00 00 00");

  ASSERT_EQ(Decode(out_), 0);
  EXPECT_THAT(row_.columns, ElementsAre(ParsedRow::Column{0, 0, 1}));
  EXPECT_THAT(row_.values, ElementsAre(ParsedRow::Value{.cell_time = 7, .is_delete = true}));
}

TEST_F(CellStreamTest, CompactTimesTakeTheShortestForm) {
  constexpr int64_t k2To31 = int64_t{1} << 31;
  // Entry time, cell time and uniq, written against the base 1000. A distance is base minus time:
  // 1000 + 32768 gives -32768, which fits two signed bytes, while 1000 - 32768 gives 32768 and
  // takes four. A cell time equal to the entry time is left out. Where four bytes are too few the
  // time itself is written in eight, as in the last case.
  const std::pair<RowColTime, const char*> cases[] = {
      {{1000, 1000, 5}, "11 05"},
      {{0, 0, 0}, "00"},
      {{0, 1000, 0}, "04 00 00"},
      {{999, 999, 256}, "22 01 00 00 00 00 01"},
      {{1000, 0, 65536}, "17 E8 03 00 00 01 00"},
      {{0, 1000 + 32768, 0}, "04 00 80"},
      {{0, 1000 - 32768, 0}, "08 00 80 00 00"},
      {{1000 + k2To31, 1000 + k2To31, 0}, "20 00 00 00 80"},
      {{1000 - k2To31, INT64_MIN, 0}, "3C E8 03 00 80 FF FF FF FF 00 00 00 00 00 00 00 80"},
  };
  for (const auto& [time, hex] : cases) {
    const std::string bytes(time.Encode(1000).view());
    EXPECT_EQ(Hex(bytes), hex);
    EXPECT_EQ(RowColTime::ByteSize(bytes[0]), bytes.size() - 1);

    ByteReader reader(bytes);
    const RowColTime read = RowColTime::DecodeFrom(1000, reader, 0);
    EXPECT_EQ(read.cell_time, time.cell_time) << hex;
    EXPECT_EQ(read.WriteOrder(), time.WriteOrder()) << hex;
  }
}

TEST_F(CellStreamTest, TimeModeIsReadableBehindAVersionBase) {
  RowColEncoder encoder(AppendBytes(&out_), {.base_time = 1000});
  // The encoder does not write its base, so the nine bytes that carry 1000 go in first; 995 then
  // becomes the distance 05 00.
  encoder.CopyEncodedBuffer(Bytes("96 E8 03 00 00 00 00 00 00"));
  ASSERT_EQ(encoder.PutColumn("q"), 0);
  ASSERT_EQ(encoder.PutValue(995, true), 0);
  ASSERT_EQ(encoder.PutBinary("v"), 0);
  EXPECT_EQ(Hex(out_.substr(9)), "84 01 00 71 90 04 05 00 01 76");
  ASSERT_EQ(Decode(out_), 0);
  EXPECT_EQ(row_.values.at(0).cell_time, 995);
}

TEST_F(CellStreamTest, ExternalFileValueNeedsItsCallback) {
  ASSERT_EQ(encoder_.PutColumn("q"), 0);
  ASSERT_EQ(encoder_.PutValue(5, true), 0);
  ASSERT_EQ(encoder_.PutExtFile(1, 2, 3), 0);
  EXPECT_EQ(Hex(out_.substr(4)), "88 05 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00");
  // The ParsedRow call-backs do not take external files, so decoding fails instead of skipping the
  // value.
  EXPECT_EQ(Decode(out_), -1);

  using Words = std::vector<uint32_t>;
  const RowColDecoder::TokenCallbacks callbacks = {
      .column = [](void*, std::string_view) {},
      .value_time = [](void*, const RowColTime&, bool) {},
      .ext_file =
          [](void* words, uint32_t a, uint32_t b, uint32_t c) {
            *static_cast<Words*>(words) = {a, b, c};
          },
      .whole_buffer = [](void*, std::string_view bytes) { return static_cast<int>(bytes.size()); }};
  Words words;
  EXPECT_EQ(RowColDecoder(callbacks).Decode(out_, &words), 0);
  EXPECT_THAT(words, ElementsAre(1, 2, 3));
  // The result is what whole_buffer returned: 4 bytes of column, 9 of tag and time, 12 of numbers.
  // That call-back ignores its pointer, so nullptr will do.
  EXPECT_EQ(RowColDecoder(callbacks, /*whole_buffer=*/true).Decode(out_, nullptr), 25);
}

// The walk over a stream's cells gives each value with its column, as the flat index has them:
// a row's deletes before the first column with an empty qualifier.
TEST_F(CellStreamTest, EachCellComesWithItsColumn) {
  const std::string time = " 00 00 00 00 00 00 00";
  // 81 closes the row deletes, so q follows with no marker 84 between.
  const std::string stream = Bytes("01 07" + time + " 81 06" + time +     // Two row deletes.
                                   " 01 00 71 10 05" + time + " 01 78" +  // q: x at 5,
                                   " 81 04" + time +                      // a delete at 4.
                                   " 01 00 72 94 03" + time);             // r: an exact delete.
  std::vector<std::string> cells;
  const auto take = [&](std::string_view qualifier, const CellEntry& entry) {
    cells.push_back(std::string(qualifier) + ":" + std::to_string(int(entry.kind)) + "@" +
                    std::to_string(entry.time.cell_time) + "=" + std::string(entry.value()));
    return true;
  };
  ASSERT_EQ(RowColForEachCell(stream, take), 0);
  EXPECT_THAT(cells, ElementsAre(":1@7=", ":1@6=", "q:16@5=x", "q:1@4=", "r:20@3="));
  ASSERT_EQ(Decode(stream), 0);
  // The two row deletes make a column each; q and r bring the count to 4.
  EXPECT_EQ(row_.columns.size(), 4u);
  EXPECT_EQ(row_.values.size(), cells.size());

  // A value that the caller refuses ends the walk there.
  int seen = 0;
  EXPECT_EQ(
      RowColForEachCell(stream, [&](std::string_view, const CellEntry&) { return ++seen < 2; }),
      -1);
  EXPECT_EQ(seen, 2);
}

TEST_F(CellStreamTest, RefusesMalformedStreams) {
  // The marker alone is a row without cells, which is valid; no bytes at all is not.
  EXPECT_EQ(Decode(Bytes("84")), 0);
  for (const char* hex : {
           "",
           "84 01",                                         // Half a column header.
           "84 02 00 71",                                   // A cut qualifier.
           "84 01 00 71",                                   // A column without values.
           "84 01 00 71 10 05 00 00 00 00 00 00 00 01 76",  // No last value.
           "84 01 00 71 90 05 00 00 00 00 00 00 00 02 76",  // A cut value.
           "82 05 00 00 00 00 00 00 00",                    // No such kind.
           "16 00 00 00 00 00 00 00 00 84",                 // A base that is not positive.
           "16 01 00 00 00 00 00 00 00",                    // Nothing after the base.
           "16 01 00 00 00 00 00 00 00 81 04 00",           // A cut compact time.
       }) {
    EXPECT_EQ(Decode(Bytes(hex)), -1) << hex;
    EXPECT_EQ(
        RowColForEachCell(Bytes(hex), [](std::string_view, const CellEntry&) { return true; }), -1)
        << hex;
  }
}

}  // namespace
}  // namespace vorn::test
