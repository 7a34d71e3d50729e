// A filter compiled from its text restricts a real scan against the stand-in.

#include <algorithm>
#include <map>

#include "proto/dbfilters.pb.h"
#include "rowfmt/byte_writer.h"
#include "rowfmt/rowcol_encoder.h"
#include "table/filter/filter_serializer.h"
#include "table/scan/scan_fixture.h"

namespace vorn::fs {
namespace {

class FilterScan : public ScanTest {
 protected:
  // Rows Key(0) to Key(count - 1), each with one cell of 100 bytes.
  void FillCells(const Fid& table, int count) {
    for (int i = 0; i < count; ++i) {
      std::string block;
      RowColEncoder encoder(AppendBytes(&block));
      ASSERT_EQ(encoder.PutColumn("q") | encoder.PutValue(1, true) |
                    encoder.PutBinary(std::string(100, 'v')),
                0);
      cluster_.tables().PutRow(table, Key(i), std::move(block));
    }
  }
};

TEST_F(FilterScan, PrefixesOrAKeyOnlyListRestrictTheRows) {
  const Fid fid = cluster_.tables().MakeTable("/t", {.split_keys = {Key(300)}});
  FillCells(fid, 600);
  Table& table = Open("/t");

  FilterSerializer filter("PrefixFilter('k001') OR PrefixFilter('k004') AND KeyOnlyFilter()");
  const FilterMsg* message = filter.parseFilter();
  ASSERT_NE(message, nullptr);
  const std::string compiled = message->SerializeAsString();
  ScanOptions options;
  options.filter = *message;
  filter.releaseFilterMsg();

  const std::shared_ptr<Scanner> scanner = Start(table, std::move(options));
  std::vector<ScannedRow> rows(1000);
  GivenUpBuffers given_up;
  std::vector<std::string> keys;
  std::map<std::string, uint64_t> valueBytes;  // by the keys' first four characters
  for (;;) {
    int returned = 0;
    ASSERT_EQ(scanner->Next(1000, rows.data(), &returned, &given_up), 0);
    if (returned == 0) break;
    for (int i = 0; i < returned; ++i) {
      keys.emplace_back(rows[i].key());
      valueBytes[keys.back().substr(0, 4)] =
          std::max(valueBytes[keys.back().substr(0, 4)], rows[i].value_len);
    }
  }
  EXPECT_EQ(scanner->Close(), 0);

  std::vector<std::string> expected;
  for (const int first : {100, 400}) {
    for (int i = first; i < first + 100; ++i) expected.push_back(Key(i));
  }
  EXPECT_EQ(keys, expected);
  // The rows that only the AND list let through come without their values.
  EXPECT_GE(valueBytes["k001"], 100U);
  EXPECT_LT(valueBytes["k004"], 100U);

  const std::vector<ScanRequest> sent = ScanRequests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].filter().SerializeAsString(), compiled);
}

}  // namespace
}  // namespace vorn::fs
