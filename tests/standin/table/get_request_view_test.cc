#include "standin/table/get_request_view.h"

#include <gtest/gtest.h>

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
  bytes->push_back(static_cast<char>(number << 3 | type));
  if (type == 2) bytes->push_back(static_cast<char>(value.size()));
  bytes->append(value);
}

// The view reads every request as protobuf does: the same outcome, and the same rows.
void ExpectReadAsProtobufDoes(GetRequestView& view, const std::string& bytes) {
  fs::GetRequest expected;
  const bool parsed = expected.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  ASSERT_EQ(view.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())), parsed);
  if (!parsed) return;
  EXPECT_EQ(view.tablet().SerializeAsString(), expected.tablet().SerializeAsString());
  EXPECT_EQ(view.schemavn(), expected.schemavn());
  EXPECT_EQ(view.has_creds(), expected.has_creds());
  EXPECT_EQ(view.creds().SerializeAsString(), expected.creds().SerializeAsString());
  ASSERT_EQ(view.rows().size(), static_cast<size_t>(expected.rows_size()));
  for (int i = 0; i < expected.rows_size(); ++i) {
    const WantedRow& row = view.rows()[i];
    const fs::GetRequest_Row& want = expected.rows(i);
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
  const std::string two = Request(2).SerializeAsString();
  fs::FidMsg other;
  other.set_uniq(9);
  cases.emplace_back("the tablet twice, merged", two + "\x0a\x02" + other.SerializeAsString());
  {
    std::string row;
    AppendField(1, 2, "k", &row);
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
      if (bytes.empty()) break;
    }
    SCOPED_TRACE(round);
    ExpectReadAsProtobufDoes(view, bytes);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace vorn::standin::table
