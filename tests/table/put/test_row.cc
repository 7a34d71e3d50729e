/*
 * Builds rows from cells held in memory and turns them into bytes in three ways: a pre-encoded
 * record, a caller's encoder with families told to a sink, and a check-and-put request. All three
 * go through one routine for a family's cells, so they write a family by the same steps.
 * Completion, release and destruction are noted in an optional RowLog that the row only points to,
 * so the log must outlive the row.
 */
#include "table/put/test_row.h"

#include <gtest/gtest.h>

#include "proto/dbserver.pb.h"
#include "proto/msicommon.pb.h"
#include "rowfmt/rowcol_encoder.h"
#include "table/put/row_pages.h"

namespace vorn::test {
namespace {

// Each cell gets its own column header, so two cells of one qualifier become two columns, not two
// versions of one. The time range is widened, not set, and the first non-zero code ends the work
// with the earlier cells already written.
int EncodeFamily(fs::RowColEncoder& enc, const TestFamily& family, fs::DBTimeRange* times) {
  enc.Reset();
  for (const TestCell& cell : family.cells) {
    if (int rc = enc.PutColumn(cell.qualifier); rc != 0) return rc;
    if (int rc = enc.PutValue(cell.time, true); rc != 0) return rc;
    if (int rc = enc.PutBinary(cell.value); rc != 0) return rc;
    times->min = std::min(times->min, cell.time);
    times->max = std::max(times->max, cell.time);
  }
  return 0;
}

}  // namespace

TestRow::TestRow(std::string key, std::vector<TestFamily> families, uint8_t kind, RowLog* log)
    : key_(std::move(key)), families_(std::move(families)), kind_(kind), log_(log) {}

TestRow::~TestRow() {
  if (log_ != nullptr) ++log_->destroyed;
}

TestRow* TestRow::Simple(std::string key, std::string value, uint8_t kind, RowLog* log) {
  return new TestRow(std::move(key), {{1, {{"q", std::move(value)}}}}, kind, log);
}

// Times and family ids are not counted: key "k" with the cell "q" = "abc" gives 1 + 1 + 3 = 5.
int TestRow::TrueSize() const {
  size_t size = key_.size();
  for (const TestFamily& family : families_) {
    for (const TestCell& cell : family.cells) size += cell.qualifier.size() + cell.value.size();
  }
  return static_cast<int>(size);
}

int TestRow::getNumCells() {
  int cells = 0;
  for (const TestFamily& family : families_) cells += static_cast<int>(family.cells.size());
  return cells;
}

// The row as a producer would have encoded it: key, then one family.
const fs::PreEncodedRow* TestRow::getARow() {
  if (!stream_id_) return nullptr;
  // Built once and then reused, so a later change of the stream id has no effect. The result
  // points into this row and is valid no longer than it.
  if (record_ == nullptr) {
    record_ = std::make_unique<fs::CompressedRow>();
    encoded_ = key_;
    record_->set_keylen(static_cast<uint32_t>(key_.size()));
    for (const TestFamily& family : families_) {
      const std::string cells = EncodedCells(family);
      fs::FamilyValueIndex* index = record_->add_cfindex();
      index->set_cfid(family.id);
      index->set_cflen(static_cast<uint32_t>(cells.size()));
      encoded_ += cells;
    }
    record_->set_rowlen(static_cast<uint32_t>(encoded_.size()));
    // Taken after the last append, since growth can move the string's buffer.
    vector_ = {encoded_.data(), encoded_.size()};
    pre_ = {.record = record_.get(), .iovs = {&vector_, 1}, .stream_id = *stream_id_};
  }
  return &pre_;
}

fs::Status TestRow::readKeyValues(fs::RowConstraint*, fs::AppendRequest*, bool) {
  return fs::Status(EINVAL);
}

fs::Status TestRow::encodeRow(fs::CompressedRow*, fs::FamilySink* families, fs::RowColEncoder* enc,
                              uint64_t /*start*/, const uint64_t* written, bool) {
  if (encode_error_ != 0) return fs::Status(encode_error_);
  for (const TestFamily& family : families_) {
    if (family.cells.empty()) continue;
    // The counter moves as the encoder writes, so the difference afterwards is this family's
    // length.
    const uint64_t before = *written;
    fs::EncodedFamily encoded{.id = family.id};
    if (int rc = EncodeFamily(*enc, family, &encoded.times); rc != 0) return fs::Status(rc);
    encoded.length = static_cast<uint32_t>(*written - before);
    families->AddFamily(encoded);
  }
  return fs::Status::Ok();
}

fs::Status TestRow::encodeRow(fs::RowColEncoder* enc, fs::RowPages* buf,
                              fs::CheckAndPutRequest* req, bool) {
  for (const TestFamily& family : families_) {
    // The encoder must write into buf for this difference to hold. Unlike the other overload, a
    // family without cells is listed too.
    const uint64_t before = buf->size();
    fs::DBTimeRange times;
    if (int rc = EncodeFamily(*enc, family, &times); rc != 0) return fs::Status(rc);
    fs::FamilyValueIndex* index = req->add_families();
    index->set_cfid(family.id);
    index->set_cflen(static_cast<uint32_t>(buf->size() - before));
  }
  return fs::Status::Ok();
}

void TestRow::releaseInternalReference() {
  if (log_ != nullptr) ++log_->released;
}

void TestRow::callBack(int status) {
  for (TestRow* row = this; row != nullptr; row = row->next_) {
    row->status_ = status;
    if (row->log_ != nullptr) {
      // Stored before the count rises, so a thread that sees the new count also sees the status.
      row->log_->status = status;
      ++row->log_->callbacks;
    }
  }
}

void TestRow::ProcessMSIPutResponse(fs::MSIPutResponse* response, uint64_t /*version*/) {
  if (log_ != nullptr) log_->version_id = response->versionid();
}

std::string EncodedCells(const TestFamily& family) {
  std::string bytes;
  fs::RowColEncoder enc(fs::AppendBytes(&bytes));
  fs::DBTimeRange times;
  EXPECT_EQ(EncodeFamily(enc, family, &times), 0);
  return bytes;
}

}  // namespace vorn::test
