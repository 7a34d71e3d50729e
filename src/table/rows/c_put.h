#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "table/put/row_objects.h"
#include "table/rows/c_result.h"
#include "table/rows/c_row_constraint.h"

namespace vorn::fs {

class CompressedRow;
class MSIDefaults;
class MSIRowInfo;

// The C side's base of mutations, also of the C interface's increment. Like every row object
// (table/put/row_objects.h), a mutation is used by one thread at a time: the sender's while it is
// built and sent, then, once the put buffers hold it, the flusher's that reports it.
class VornCMutation {
 public:
  virtual ~VornCMutation() = default;
  virtual void setGenerateVersionId(bool /*generate*/) {}
  virtual void setMinSnapId(uint64_t /*id*/) {}
  virtual void setNeedResult(bool /*need*/) {}
  virtual int setRow(const uint8_t* key, uint64_t len) = 0;

  std::string_view tableName;  // The C interface's; not owned.
  std::string_view tableNamespace;
};

// A row that the native table interface encoded beforehand, and how its flush is told.
struct VornCARow {
  using Done = void (*)(void* arg, int status);

  VornCARow();
  ~VornCARow();

  std::unique_ptr<CompressedRow> record;
  std::vector<iovec> iovs;
  void* value = nullptr;  // The interface's own.
  Done done = nullptr;
  void* arg = nullptr;
  PreEncodedRow row;  // Describes record and iovs.
};

// The object-store index part of a put.
class MSIPutInfo {
 public:
  MSIPutInfo(uint8_t putKind, std::unique_ptr<MSIRowInfo> info);
  ~MSIPutInfo();

  // Asks the index for a generated version id, once: the key grows by the version id's end
  // prefix and the bytes the server fills in, zero until then.
  void setGenerateVersionId(bool generate, std::string_view* key);
  // The tag check when tags change without a new version, then the row information, into `rec`.
  void AddMSIActionToCompressedRow(CompressedRow* rec, std::string_view key);

  bool HasAction(uint64_t action) const;

  // Shows the index one cell of an index put or delete before the caller stores it, and records
  // what the cell means for the index; the family is not looked at. `consumed` comes back true
  // only for the bypass-governance column, which the caller then does not store. EINVAL, with
  // nothing recorded, for a put of "size" or "olr" shorter than 8 bytes, or of a "tv" that is
  // empty or too long for the tag-version text.
  Status AddCell(std::string_view family, std::string_view qualifier, std::string_view value,
                 int64_t timestamp, bool isDelete, bool* consumed);
  // "olm", "olr" and "oll".
  bool IsObjLockField(std::string_view qualifier) const;
  // Adds the object-lock bits of one cell to `actions`, and takes the retention time of a put of
  // "olr", which must hold 8 bytes.
  void SetObjectLockActions(std::string_view qualifier, std::string_view value, bool isDelete,
                            uint64_t* actions);

  std::unique_ptr<MSIRowInfo> rowInfo;
  std::string genKey;
  uint8_t kind = 0;
  const MSIDefaults* defaults = nullptr;
  std::string tagVersion;  // The tag version that the row replaces, as decimal text.

  // A tag-version text and its terminator fit in this many bytes.
  static constexpr size_t kTagVersionRoom = 64;

 private:
  bool IsDeleteCell(bool isDelete) const;
  // Whether the cell was one of the index's columns.
  bool AddDeleteCell(std::string_view qualifier, uint64_t* actions);
  Result<bool> AddPutCell(std::string_view qualifier, std::string_view value, uint64_t* actions,
                          bool* consumed);
  void TakeTagVersion(std::string_view value);
};

// A put, a delete or an append of one row, or a pre-encoded row of the native table interface.
// Buffered and asynchronous puts are told their outcome through `callback`, once per row of a
// flushed chain.
class VornCPut : public VornCMutation, public ApiCommonPut {
 public:
  using Callback = void (*)(int status, void* arg);

  VornCPut() = default;
  VornCPut(std::string_view rowKey, uint8_t putKind) : kind(putKind), key(rowKey) {}
  // A row of the native table interface, encoded beforehand: a copy of its record, its `count`
  // vectors, whose bytes stay the caller's until `done` has run, and as its key the record's key
  // length of bytes at the start of the first vector, which must hold them. Told of its flush
  // through `done` alone. The bool is not looked at.
  VornCPut(unsigned long long streamId, CompressedRow* row, iovec* iovs, int count, bool unused,
           VornCARow::Done done, void* arg);
  ~VornCPut() override;

  std::string_view getTableUuid() override { return {}; }
  void getTableUuid(std::string* /*out*/) override {}
  const PreEncodedRow* getARow() override { return arow ? &arow->row : nullptr; }
  Status readKeyValues(RowConstraint* rc, AppendRequest* req, bool isJson) override;
  void setTimeStamp(int64_t ts) override { timestamp = ts; }
  int64_t getTimeStamp() override { return timestamp; }
  uint8_t getType() override { return arow ? 0 : kind; }
  int getNumCells() override;
  int getNumFamilies() override { return static_cast<int>(families.families.size()); }
  int getRowSize() override;
  void getKey(std::string* out) override { out->assign(key); }
  std::string_view getKey() override { return key; }
  void releaseKey() override {}
  Status encodeRow(CompressedRow* rec, FamilySink* sink, RowColEncoder* enc, uint64_t start,
                   const uint64_t* written, bool isJson) override;
  Status encodeRow(RowColEncoder* enc, RowPages* buf, CheckAndPutRequest* req,
                   bool isJson) override;
  void releaseInternalReference() override {}
  void acquireGlobalReference() override {}
  // Tells every row of the chain, first to last, reading each one's successor before its
  // completion runs: a completion may destroy its row or hand it to another thread.
  void callBack(int status) override;
  void gatewayCallback(int status) override;
  void setNext(ApiCommonPut* p) override { next = dynamic_cast<VornCPut*>(p); }
  void setStatus(int s) override { failed = s != 0; }
  int getStatus() override { return failed ? 1 : 0; }
  ApiCommonKeyValue* getKeyValue(int i) override;
  void releaseKeyValue(ApiCommonKeyValue* /*kv*/) override {}
  void releaseAllKeyValues() override {}
  void processResponse(AppendResponse* response) override;
  // EINVAL when the reply does not match the cells sent; nothing is kept then.
  Status takeAppendResult(const AppendResponse& response);
  void releaseAsyncBufferedInternalReference() override {}
  bool shouldBeFreedDuringFlush() override { return arow != nullptr; }
  void setSchemaVn(uint64_t version) override;
  void AddMSIActionToCompressedRow(CompressedRow* rec, std::string_view key) override;
  void AddMinSnapIdToCompressedRow(CompressedRow* rec, std::string_view key) override;
  void ProcessMSIPutResponse(MSIPutResponse* response, uint64_t version) override;
  bool IsMSIPut() override { return IsMSIGenerateVersionId(); }
  bool IsMSIRequest() override { return msiInfo != nullptr; }
  bool IsMSIGenerateVersionId() override;
  void PopulateMSICheckRowParams() override;

  void setGenerateVersionId(bool generate) override;
  void setMinSnapId(uint64_t id) override { minSnapId = id; }
  void setNeedResult(bool need) override { needResult_ = need; }
  int setRow(const uint8_t* rowKey, uint64_t len) override {
    key = {reinterpret_cast<const char*>(rowKey), len};
    return 0;
  }

  // The result, made empty when there is none.
  VornCResult& ensureResult();

  uint8_t kind = put_kind::kPutAsync;
  VornCRowConstraint families;
  std::unique_ptr<VornCResult> result;
  std::string_view key;  // Not owned, unless msiInfo generated it.
  std::unique_ptr<VornCARow> arow;
  int64_t timestamp = INT64_MAX;
  uint32_t rowSize = 0;  // 0: not yet computed.
  VornCPut* next = nullptr;
  void* callbackArg = nullptr;
  Callback callback = nullptr;
  bool failed = false;
  bool preEncoded = false;  // The families carry encodedData instead of cells.
  uint64_t docTime = 0;
  uint32_t docUniq = 0;
  std::unique_ptr<MSIPutInfo> msiInfo;
  uint64_t minSnapId = 0;
};

}  // namespace vorn::fs
