#pragma once

// A get request as the get procedure reads it. A request of 100 rows carries each row's key and
// its own constraint, and the constraints are nearly always the same bytes: parsing each into a
// message of its own was the largest part of what the request cost. Here the rows keep their keys,
// and each distinct run of constraint bytes is parsed once and shared by the rows that follow with
// the same bytes. A request of any other shape (a field given twice, one that this server does not
// know) is parsed whole by protobuf, so every request reads as protobuf would read it.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto/dbfilters.pb.h"
#include "proto/dbserver.pb.h"

namespace vorn::standin::table {

// One row that a get wants.
struct WantedRow {
  const std::string* key = nullptr;
  const fs::RowConstraint* constraint = nullptr;  // Null when the row gives none.
  const fs::FilterMsg* filter = nullptr;          // Likewise.
};

class GetRequestView {
 public:
  // Parses the request; false where protobuf's parse of it fails. What it keeps is the view's
  // own: `data` may go once this returns.
  bool ParseFromArray(const void* data, int size);

  // Empties the request, keeping the room of its rows for the next.
  void Clear();

  const fs::FidMsg& tablet() const { return tablet_; }
  uint64_t schemavn() const { return schemavn_; }
  bool has_creds() const { return has_creds_; }
  const fs::CredentialsMsg& creds() const { return creds_; }
  std::span<const WantedRow> rows() const { return {rows_.data(), rows_.size()}; }

  // The rows of a request that protobuf parsed, such as a part of a multi-tablet get, in `rows`.
  static void RowsOf(const fs::GetRequest& request, std::vector<WantedRow>* rows);

 private:
  // A row as parsed: where its key, constraint and filter lie among those kept, -1 for none.
  struct Parsed {
    int key = -1;
    int constraint = -1;
    int filter = -1;
  };
  bool ParseRow(std::string_view bytes, Parsed* row);
  bool ParseWhole(const void* data, int size);

  fs::FidMsg tablet_;
  uint64_t schemavn_ = 0;
  bool has_creds_ = false;
  fs::CredentialsMsg creds_;
  std::vector<Parsed> parsed_;
  std::vector<WantedRow> rows_;

  // Kept across Clear, so that a request like the last allocates nothing.
  std::vector<std::string> keys_;
  size_t keys_used_ = 0;
  std::vector<fs::RowConstraint> constraints_;
  size_t constraints_used_ = 0;
  std::string last_constraint_;  // The bytes of constraints_[constraints_used_ - 1].
  std::vector<fs::FilterMsg> filters_;
  size_t filters_used_ = 0;
  fs::GetRequest whole_;  // A request of another shape.
};

}  // namespace vorn::standin::table
