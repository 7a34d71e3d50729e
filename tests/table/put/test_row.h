#pragma once

// A row object of the tests: cells in families, a stated size that may be wrong, and a record of
// what the library did with it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "table/put/row_objects.h"

namespace vorn::test {

struct TestCell {
  std::string qualifier;
  std::string value;
  int64_t time = 1;
};

struct TestFamily {
  int32_t id = 1;
  std::vector<TestCell> cells;
};

// What happened to a row, kept apart from it because the buffers destroy their rows.
struct RowLog {
  std::atomic<int> callbacks = 0;
  std::atomic<int> status = -1000;
  std::atomic<int> destroyed = 0;
  std::atomic<int> released = 0;
  // The version id that the flush handed over, if any; written before the completion.
  std::optional<std::string> version_id;
};

class TestRow : public fs::ApiCommonPut {
 public:
  TestRow(std::string key, std::vector<TestFamily> families, uint8_t kind = 0,
          RowLog* log = nullptr);
  ~TestRow() override;

  // One family of one cell.
  static TestRow* Simple(std::string key, std::string value, uint8_t kind = 0,
                         RowLog* log = nullptr);

  // What getRowSize says, when not the true size of key and values.
  void StateSize(int size) { stated_ = size; }
  void KeepAfterFlush() { freed_during_flush_ = false; }
  int TrueSize() const;

  std::string_view getTableUuid() override { return uuid_; }
  void getTableUuid(std::string* out) override {
    if (!uuid_.empty()) *out = uuid_;
  }
  const fs::PreEncodedRow* getARow() override;
  fs::Status readKeyValues(fs::RowConstraint*, fs::AppendRequest*, bool) override;
  void setTimeStamp(int64_t timestamp) override { timestamp_ = timestamp; }
  int64_t getTimeStamp() override { return timestamp_; }
  uint8_t getType() override { return kind_; }
  int getNumCells() override;
  int getNumFamilies() override { return static_cast<int>(families_.size()); }
  int getRowSize() override { return stated_ >= 0 ? stated_ : TrueSize(); }
  void getKey(std::string* out) override { *out = key_; }
  std::string_view getKey() override { return key_; }
  void releaseKey() override {}
  fs::Status encodeRow(fs::CompressedRow* rec, fs::FamilySink* families, fs::RowColEncoder* enc,
                       uint64_t start, const uint64_t* written, bool isJson) override;
  fs::Status encodeRow(fs::RowColEncoder* enc, fs::RowPages* buf, fs::CheckAndPutRequest* req,
                       bool isJson) override;
  void releaseInternalReference() override;
  void acquireGlobalReference() override {}
  void callBack(int status) override;
  void gatewayCallback(int status) override { callBack(status); }
  void setNext(ApiCommonPut* next) override { next_ = static_cast<TestRow*>(next); }
  void setStatus(int status) override { status_ = status; }
  int getStatus() override { return status_; }
  fs::ApiCommonKeyValue* getKeyValue(int) override { return nullptr; }
  void releaseKeyValue(fs::ApiCommonKeyValue*) override {}
  void releaseAllKeyValues() override {}
  void processResponse(fs::AppendResponse*) override {}
  bool shouldBeFreedDuringFlush() override { return freed_during_flush_; }
  bool IsMSIGenerateVersionId() override { return wants_version_; }
  void ProcessMSIPutResponse(fs::MSIPutResponse* response, uint64_t version) override;

  std::string uuid_;
  int encode_error_ = 0;  // Makes encodeRow fail.
  // With a stream id, the row is a producer's, encoded beforehand.
  std::optional<uint64_t> stream_id_;
  bool wants_version_ = false;  // Asks the object-store index for a generated version id.

 private:
  std::string key_;
  std::vector<TestFamily> families_;
  uint8_t kind_;
  RowLog* log_;
  int stated_ = -1;
  int64_t timestamp_ = 0;
  int status_ = 1;
  bool freed_during_flush_ = true;
  TestRow* next_ = nullptr;
  std::unique_ptr<fs::CompressedRow> record_;
  std::string encoded_;
  iovec vector_ = {};
  fs::PreEncodedRow pre_;
};

// The bytes that a row's cells take, encoded as TestRow encodes them.
std::string EncodedCells(const TestFamily& family);

}  // namespace vorn::test
