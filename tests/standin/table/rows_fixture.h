#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto/dbfilters.pb.h"
#include "proto/dbserver.pb.h"
#include "standin/fileserver/fixture.h"

namespace vorn::standin {

inline constexpr int32_t kFamily = 1;

struct Cell {
  std::string column;
  int64_t time;
  std::string value;
};

// The cell stream of one family; the cells of a column from the newest.
std::string Cells(const std::vector<Cell>& cells);

// Cell streams that delete: exactly one version, a column or a whole family up to a time.
std::string ExactDelete(const std::string& column, int64_t time);
std::string ColumnDelete(const std::string& column, int64_t time);
std::string FamilyDelete(int64_t time);

// A family block as text: "q@3=v q@1=w r@2 delete" (columns in order, versions from the newest),
// with "row@5 delete" for a delete of the family, or "?" when it does not decode.
std::string CellText(std::string_view block);

// A document of integer fields in the row/column encoding.
std::string Document(const std::vector<std::pair<std::string, int32_t>>& fields);

// A document as its fields' paths and values, "a=1 v.b=2", or "?".
std::string DocumentText(std::string_view block);

// Rows of a put, described and laid out back to back.
struct Batch {
  void Add(const std::string& key, const std::string& family_block) {
    Add(key, {{kFamily, family_block}});
  }
  void Add(const std::string& key, const std::vector<std::pair<int32_t, std::string>>& families);
  // A delete of the whole row up to `time`.
  void Delete(const std::string& key, uint64_t time);

  fs::PutRequest request;
  std::string payload;
};

// Filters in their wire form.
namespace filters {
fs::FilterMsg Prefix(const std::string& prefix);
fs::FilterMsg Row(fs::CompareOpProto op, const std::string& value);
// A row filter whose comparator is a regular expression.
fs::FilterMsg RowMatching(fs::CompareOpProto op, const std::string& pattern);
fs::FilterMsg Value(fs::CompareOpProto op, const std::string& value);
fs::FilterMsg Page(int64_t size);
fs::FilterMsg KeyOnly(bool length_as_value = false);
fs::FilterMsg FirstKeyOnly();
fs::FilterMsg List(bool all, const std::vector<fs::FilterMsg>& children);
// Whether the row exists: EQUAL when it does not, NOT_EQUAL when it does.
fs::FilterMsg RowExists(fs::CompareOpProto op);
// The document field at `path` of a family compared with a 64-bit integer.
fs::FilterMsg Field(int32_t family, const std::string& path, fs::CompareOpProto op, int64_t value);
}  // namespace filters

// A table of two tablets split at "m", with the families f (1) and g (2), and its requests.
class RowsTest : public FileServerTest {
 protected:
  explicit RowsTest(ClusterOptions options = {});

  template <typename Reply, typename Request>
  Reply Call(const fs::Fid& tablet, uint16_t procedure, Request request, std::string payload = {}) {
    Payload slices;
    if (!payload.empty()) slices.emplace_back(std::move(payload));
    return CallProgram<Reply>(cluster_.MasterOf(tablet.cid), fs::DBServerProgramId, procedure,
                              std::move(request), std::move(slices));
  }

  fs::PutResponse Put(const fs::Fid& tablet, Batch batch);
  fs::GetResponse Get(const fs::Fid& tablet, const std::vector<std::string>& keys);
  fs::ScanResponse Scan(const std::string& start, const std::string& end, uint64_t most = 0);
  fs::ScanResponse Scan(fs::ScanRequest request);

  // The rows of the last scan as text: "a{q@1=x} b{1:q@1=x 2:r@1=y}", the family shown when there
  // are several.
  std::string ScannedRows(const fs::ScanResponse& reply) const;
  // The families of one row of the last get, likewise.
  std::string GotRow(const fs::GetResponse::Row& row) const;
  // The documents of one row of the last get, each with its family: "1: a=1 | 2: v.b=2".
  std::string GotDocument(const fs::GetResponse::Row& row) const;

  fs::Fid table_;
  std::vector<table::Tablet> tablets_;

 private:
  std::string FamiliesText(const google::protobuf::RepeatedPtrField<fs::FamilyValueIndex>& families,
                           size_t offset, bool documents = false) const;
};

}  // namespace vorn::standin
