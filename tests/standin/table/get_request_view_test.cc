/*
 * Holds GetRequestView to protobuf's own parser: for the same bytes both must accept or both
 * refuse, and on success give the same tablet, version, creds and rows. Requests are built from
 * messages or put together byte by byte, and each goes through ExpectReadAsProtobufDoes. The first
 * test takes shapes chosen one by one, the second 3000 randomly damaged copies of one request.
 */
#include "standin/table/get_request_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vorn::standin::table {
namespace {

// A get's request as a client sends it: each row with its key and its own constraint.
fs::GetRequest Request(int rows, int first_versions = 1) {
  fs::GetRequest request;
  request.mutable_tablet()->set_cid(2049);
  request.mutable_tablet()->set_cinum(17);
  request.mutable_tablet()->set_uniq(3);
  request.set_schemavn(4);
  for (int i = 0; i < rows; ++i) {
    fs::GetRequest_Row* row = request.add_rows();
    row->set_key("key-" + std::to_string(1000 + i) + "-of-the-table");
    row->mutable_constraint()->set_maxversions(i == 0 ? first_versions : 1);
  }
  return request;
}

// Appends a field of the wire format by hand, as no message of ours would write it.
void AppendField(int number, int type, const std::string& value, std::string* bytes) {
  // Field number and wire type share one byte, which works for numbers up to 15: field 3 of type 2
  // gives 0x1a.
  bytes->push_back(static_cast<char>(number << 3 | type));
  if (type == 2) {
    size_t size = value.size();
    // The length goes out seven bits a byte, lowest first, with the high bit set while more
    // follow. The 200 bytes of groups at depth 100 below get the length 0xc8 0x01.
    for (; size >= 0x80; size >>= 7) bytes->push_back(static_cast<char>(size | 0x80));
    bytes->push_back(static_cast<char>(size));
  }
  bytes->append(value);
}

// The view reads every request as protobuf does: the same outcome, and the same rows, also once
// the request's bytes are overwritten and freed.
void ExpectReadAsProtobufDoes(GetRequestView& view, const std::string& bytes) {
  fs::GetRequest expected;
  const bool parsed = expected.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  std::string held = bytes;
  ASSERT_EQ(view.ParseFromArray(held.data(), static_cast<int>(held.size())), parsed);
  // A key or message that still pointed into the request would now read 0xff or freed memory. The
  // swap gives the memory back, which clear would not have to do.
  std::fill(held.begin(), held.end(), '\xff');
  std::string().swap(held);
  if (!parsed) return;
  EXPECT_EQ(view.tablet().SerializeAsString(), expected.tablet().SerializeAsString());
  EXPECT_EQ(view.schemavn(), expected.schemavn());
  EXPECT_EQ(view.has_creds(), expected.has_creds());
  EXPECT_EQ(view.creds().SerializeAsString(), expected.creds().SerializeAsString());
  ASSERT_EQ(view.rows().size(), static_cast<size_t>(expected.rows_size()));
  for (int i = 0; i < expected.rows_size(); ++i) {
    const WantedRow& row = view.rows()[i];
    const fs::GetRequest_Row& want = expected.rows(i);
    // The pointer is followed without a check, so a row without a key must still point to an empty
    // string.
    EXPECT_EQ(*row.key, want.key()) << i;
    ASSERT_EQ(row.constraint != nullptr, want.has_constraint()) << i;
    if (row.constraint != nullptr) {
      EXPECT_EQ(row.constraint->SerializeAsString(), want.constraint().SerializeAsString()) << i;
    }
    ASSERT_EQ(row.filter != nullptr, want.has_filter()) << i;
    if (row.filter != nullptr) {
      EXPECT_EQ(row.filter->SerializeAsString(), want.filter().SerializeAsString()) << i;
    }
  }
}

TEST(GetRequestView, ReadsEveryShapeAsProtobufDoes) {
  std::vector<std::pair<std::string, std::string>> cases;
  cases.emplace_back("rows of one constraint", Request(100).SerializeAsString());
  cases.emplace_back("a first row of another constraint", Request(25, 3).SerializeAsString());
  cases.emplace_back("nothing", "");
  {
    fs::GetRequest request = Request(3);
    request.mutable_rows(1)->clear_constraint();
    request.mutable_rows(2)->clear_key();
    request.mutable_rows(2)->mutable_filter()->set_id("e560ec58");
    request.mutable_rows(2)->mutable_filter()->set_serializedstate("a");
    request.mutable_creds()->set_uid(1000);
    request.set_ischangelog(true);
    cases.emplace_back("a row without constraint, one without key, creds",
                       request.SerializeAsString());
  }
  {
    fs::GetRequest request = Request(2);
    request.mutable_rows(0)->mutable_constraint()->add_qualifiers()->set_cfid(1);
    request.mutable_rows(0)->mutable_constraint()->mutable_qualifiers(0)->add_columns("c");
    request.mutable_rows(1)->mutable_constraint()->Clear();
    cases.emplace_back("columns, then an empty constraint", request.SerializeAsString());
  }
  {
    // Constraints that differ only in their last bytes are not shared, and an empty key is kept.
    fs::GetRequest request = Request(4);
    // All four constraints have the same length; row 1 differs in its last letter, and rows 2 and
    // 3 are like row 0 again.
    for (int i = 0; i < 4; ++i) {
      fs::Qualifier* qualifier = request.mutable_rows(i)->mutable_constraint()->add_qualifiers();
      qualifier->set_cfid(1);
      qualifier->add_columns(i == 1 ? "cb" : "ca");
    }
    request.mutable_rows(3)->set_key("");
    cases.emplace_back("constraints that differ at their end, an empty key",
                       request.SerializeAsString());
  }
  const std::string two = Request(2).SerializeAsString();
  fs::FidMsg other;
  other.set_uniq(9);
  // 0x0a 0x02 is field 1 with two bytes, a tablet with only uniq. Merged, uniq goes from 3 to 9
  // while cid 2049 and cinum 17 stay.
  cases.emplace_back("the tablet twice, merged", two + "\x0a\x02" + other.SerializeAsString());
  {
    std::string row;
    AppendField(1, 2, "k", &row);
    // This constraint sets field 3 to 2 and the next one field 1 to 5, so the merged one has both.
    AppendField(2, 2, "\x18\x02", &row);
    AppendField(2, 2, "\x08\x05", &row);  // A second constraint merges into the first.
    std::string bytes = two;
    AppendField(3, 2, row, &bytes);
    cases.emplace_back("a row's constraint twice", bytes);
    std::string unknown = two;
    AppendField(9, 0, "\x01", &unknown);
    cases.emplace_back("a field of no name", unknown);
    std::string keyed = two;
    std::string key_twice;
    AppendField(1, 2, "a", &key_twice);
    AppendField(1, 2, "b", &key_twice);
    AppendField(3, 2, key_twice, &keyed);
    cases.emplace_back("a key twice, the last kept", keyed);
  }
  {
    // Varints as protobuf reads them: a tag or a length in at most five bytes, the bits of a
    // tag's fifth byte beyond 32 dropped, a number in at most ten.
    const std::string row = Request(1).rows(0).SerializeAsString();
    const std::string length(1, static_cast<char>(row.size()));
    const std::string padded = "\x80\x80\x80\x80";
    cases.emplace_back("a tag of five bytes",
                       two + "\x9a" + padded.substr(0, 3) + "\x00" + length + row);
    // 0x9a carries the low seven bits 0x1a, the tag of a row, and each 0x80 adds zeros. The bits
    // of 0x70 fall on 32 to 34, so the tag is still 0x1a.
    cases.emplace_back("a tag of five bytes, its high bits dropped",
                       two + "\x9a" + padded.substr(0, 3) + "\x70" + length + row);
    cases.emplace_back("a tag of six bytes",
                       two + "\x9a" + padded + std::string(1, '\0') + length + row);
    cases.emplace_back("a length of five bytes",
                       two + "\x1a" + static_cast<char>(row.size() | 0x80) + padded.substr(0, 3) +
                           std::string(1, '\0') + row);
    cases.emplace_back(
        "a length of six bytes",
        two + "\x1a" + static_cast<char>(row.size() | 0x80) + padded + std::string(1, '\0') + row);
    // The row's own length, 8, is right: one tag, six bytes of length and the k. Only the length
    // inside it is too long.
    cases.emplace_back(
        "a key's length of six bytes",
        two + "\x1a\x08\x0a" + static_cast<char>(0x81) + padded + std::string(1, '\0') + "k");
    // Nine bytes fill bits 0 to 62, and the tenth has room for bit 63 alone; its other six bits
    // are dropped.
    cases.emplace_back("a version of ten bytes, its high bits dropped",
                       two + "\x10" + std::string(9, '\xff') + "\x7f");
    cases.emplace_back("a version of eleven bytes",
                       two + "\x10" + std::string(10, '\xff') + "\x01");
    // Here and in the two cases below a known field number comes with another wire type than its
    // own, which protobuf treats as an unknown field.
    cases.emplace_back("the version as bytes", two + "\x12\x01\x05");
    cases.emplace_back("rows as a varint", two + "\x18\x01");
    cases.emplace_back("a group", two + "\x1b\x0a\x01k\x1c");
  }
  {
    // Groups of no name nested nearly as deep as protobuf goes, inside each message that a
    // request holds: the depth counts from the request, not from the message.
    fs::GetRequest untabled = Request(2);
    // Without its own tablet the request has just the one that is put in front, and nothing is
    // merged.
    untabled.clear_tablet();
    const std::string rows = untabled.SerializeAsString();
    for (const int depth : {98, 99, 100}) {
      // 0x7b opens and 0x7c closes a group of field 15. With protobuf's default limit of 100
      // levels, 99 groups still fit in the tablet or creds, which take one level, but only 98 in a
      // constraint or filter, which lie inside a row and take two.
      const std::string nested = std::string(depth, '\x7b') + std::string(depth, '\x7c');
      std::string tablet;
      AppendField(1, 2, nested, &tablet);
      std::string creds;
      AppendField(4, 2, nested, &creds);
      std::string constrained;
      std::string filtered;
      for (const auto& [number, bytes] : {std::pair{2, &constrained}, std::pair{3, &filtered}}) {
        std::string row;
        AppendField(1, 2, "k", &row);
        AppendField(number, 2, nested, &row);
        *bytes = rows;
        AppendField(3, 2, row, bytes);
      }
      const std::string at = " at depth " + std::to_string(depth);
      cases.emplace_back("a tablet with groups" + at, tablet + rows);
      cases.emplace_back("creds with groups" + at, rows + creds);
      cases.emplace_back("a constraint with groups" + at, constrained);
      cases.emplace_back("a filter with groups" + at, filtered);
    }
  }
  cases.emplace_back("cut short", two.substr(0, two.size() - 3));
  cases.emplace_back("a length past the end", two + "\x1a\x7f");
  cases.emplace_back("field number 0", two + std::string("\x00\x01", 2));

  GetRequestView view;  // One view for all, so that each case reads after another's leftovers.
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    ExpectReadAsProtobufDoes(view, bytes);
  }
}

TEST(GetRequestView, DamagedRequestsReadAsProtobufReadsThem) {
  // A fixed seed makes each run damage the same bytes, so a failing round can be repeated.
  std::mt19937 random(7);
  fs::GetRequest base = Request(6, 2);
  base.mutable_rows(3)->mutable_filter()->set_id("a42ebf64");
  base.mutable_creds()->set_uid(5);
  const std::string sound = base.SerializeAsString();
  GetRequestView view;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = sound;
    const int damages = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < damages; ++i) {
      switch (random() % 3) {
        case 0:
          bytes[random() % bytes.size()] = static_cast<char>(random());
          break;
        case 1:
          bytes.resize(random() % (bytes.size() + 1));
          break;
        default:
          bytes.insert(random() % (bytes.size() + 1), 1, static_cast<char>(random()));
      }
      // Cutting can leave nothing, and the next damage could then take a remainder by 0.
      if (bytes.empty()) break;
    }
    SCOPED_TRACE(round);
    ExpectReadAsProtobufDoes(view, bytes);
    // A fatal check in the helper ends only the helper, so the loop has to stop itself.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace vorn::standin::table
