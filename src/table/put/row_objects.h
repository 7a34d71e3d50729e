#pragma once

// The callers' row objects, as the row operations and the put buffers see them. The front doors
// implement these: the Java side wraps its own objects, the C side has its own. The library never
// makes one; it calls them, and destroys only the puts that were handed to the put buffers.
//
// An object is used by one thread at a time: the caller's while a request is built, then a flusher
// thread's for the flush of a put. Each operation is listed in the order in which a door's
// implementation is expected to think of it; "default" marks those with a body here.

#include <sys/uio.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "client/user_info.h"
#include "table/segment/spill_reading.h"

namespace vorn::fs {

class AppendRequest;
class AppendResponse;
class Arena;
class CheckAndPutRequest;
class CompressedRow;
class FilterMsg;
class GetResponse_Row;
class IncrementRequest;
class IncrementResponse;
class MSIPutResponse;
class RowColEncoder;
class RowConstraint;
class RowPages;
class ScannedRow;
class TabletSyncStateTracker;
class UpdateAndGetResponse;
struct ParsedRow;

// The kinds of ApiCommonPut::getType.
namespace put_kind {
inline constexpr uint8_t kPut = 0;          // TYPE_PUT_ROW
inline constexpr uint8_t kPutAsync = 1;     // TYPE_PUT_ROW_ASYNC
inline constexpr uint8_t kPutBuffered = 2;  // TYPE_PUT_ROW_BUFFERED
inline constexpr uint8_t kRowDelete = 17;
inline constexpr uint8_t kRowDeleteAsync = 18;
inline constexpr uint8_t kRowDeleteBuffered = 19;
// A kind with this bit needs no cells, and a row of it is never skipped as empty.
inline constexpr uint8_t kNoCellsBit = 0x10;

// 1, 18, 24 and 28.
constexpr bool IsAsync(uint8_t kind) { return kind == 1 || kind == 18 || kind == 24 || kind == 28; }
// 2, 19, 25 and 29.
constexpr bool IsBuffered(uint8_t kind) {
  return kind == 2 || kind == 19 || kind == 25 || kind == 29;
}
// Every kind that is neither asynchronous nor buffered.
constexpr bool IsPlain(uint8_t kind) { return !IsAsync(kind) && !IsBuffered(kind); }
// 17, 18 and 19: the whole row goes, and no cell is encoded.
constexpr bool IsRowDelete(uint8_t kind) { return kind >= 17 && kind <= 19; }
}  // namespace put_kind

// One family of a row as its encoding wrote it: the bytes it took in the payload and the range of
// its cells' times ({INT64_MAX, INT64_MIN} when it holds none).
struct EncodedFamily {
  int32_t id = 0;
  uint32_t length = 0;
  DBTimeRange times = {INT64_MAX, INT64_MIN};
};

// Takes the families of one row, in the order in which they were encoded. A put request records
// them in the row's CompressedRow; the bulk loader in its own row.
class FamilySink {
 public:
  virtual ~FamilySink() = default;
  virtual void AddFamily(const EncodedFamily& family) = 0;
};

// A row that a stream producer encoded beforehand: its record, and its bytes, key first.
struct PreEncodedRow {
  const CompressedRow* record = nullptr;
  std::span<const iovec> iovs;
  uint64_t stream_id = 0;
};

class ApiCommonKeyValue {
 public:
  virtual ~ApiCommonKeyValue() = default;
  virtual void updateValue(const std::string& value) = 0;
};

class ApiCommonRowConstraint {
 public:
  virtual ~ApiCommonRowConstraint() = default;
  // The families and columns wanted, the time range, the versions and, for a document table, the
  // projection.
  virtual void encodeRowConstraintMsg(RowConstraint* rc, bool isJson, bool isStream) = 0;
};

// A row mutation. Once handed to the put buffers it is theirs: they destroy it after its flush,
// unless shouldBeFreedDuringFlush says otherwise, in which case they only let go of it.
class ApiCommonPut {
 public:
  virtual ~ApiCommonPut() = default;

  // The table uuid that the row carries, or empty.
  virtual std::string_view getTableUuid() = 0;
  // Copies it into `out`, which stays untouched when there is none.
  virtual void getTableUuid(std::string* out) = 0;
  // Null but for the rows of a stream producer, which bypass the cell encoding.
  virtual const PreEncodedRow* getARow() { return nullptr; }
  // An append's cells, from the row and the columns of `rc`. Not for document tables.
  virtual Status readKeyValues(RowConstraint* rc, AppendRequest* req, bool isJson) = 0;
  virtual void setTimeStamp(int64_t timestamp) = 0;
  virtual int64_t getTimeStamp() = 0;
  virtual uint8_t getType() = 0;
  virtual int getNumCells() = 0;
  virtual int getNumFamilies() = 0;
  // The bytes of the key and the cells' data, as the object states them; the encoding may take
  // more, and the put buffers grow for it.
  virtual int getRowSize() = 0;
  virtual void getKey(std::string* out) = 0;
  // The row's own key, valid until releaseKey.
  virtual std::string_view getKey() = 0;
  virtual void releaseKey() = 0;

  // Writes the cells through `enc`, one family after the other, and reports each family to
  // `families` when its cells are written. `start` is the payload's byte count before the cells,
  // and `written` the counter that the encoder's sink advances: a family's length is its growth.
  // `rec` is the row's record in a put request, where a document row also sets its time and
  // uniquifier, or null for a bulk-loaded row.
  virtual Status encodeRow(CompressedRow* rec, FamilySink* families, RowColEncoder* enc,
                           uint64_t start, const uint64_t* written, bool isJson) = 0;
  // The cells of a conditional put, into `buf`, and their families into `req`. Not for document
  // tables.
  virtual Status encodeRow(RowColEncoder* enc, RowPages* buf, CheckAndPutRequest* req,
                           bool isJson) = 0;

  // Lets go of the caller's object.
  virtual void releaseInternalReference() = 0;
  // Makes the hold on the caller's object outlive the current call; before a row is buffered.
  virtual void acquireGlobalReference() = 0;
  // The outcome of a flush, once, on the first row of the chain that setNext built; the object
  // tells every row of the chain. It runs on a flusher's stack after the flush and must not wait
  // for a flush of its own table.
  virtual void callBack(int status) = 0;
  // The outcome of the flush of a pre-encoded row.
  virtual void gatewayCallback(int status) = 0;
  virtual void setNext(ApiCommonPut* next) = 0;
  virtual void setStatus(int status) = 0;
  virtual int getStatus() { return 1; }
  virtual ApiCommonKeyValue* getKeyValue(int i) = 0;
  virtual void releaseKeyValue(ApiCommonKeyValue* kv) = 0;
  virtual void releaseAllKeyValues() = 0;
  // Only when results were asked for and one came back per appended cell.
  virtual void processResponse(AppendResponse* response) = 0;
  // After the completions of a flush.
  virtual void releaseAsyncBufferedInternalReference() {
    const uint8_t kind = getType();
    if (put_kind::IsAsync(kind) || put_kind::IsBuffered(kind)) releaseInternalReference();
  }
  // False: the buffer lets go of the row after its flush without destroying it.
  virtual bool shouldBeFreedDuringFlush() = 0;
  virtual void setSchemaVn(uint64_t /*version*/) {}
  virtual void AddMSIActionToCompressedRow(CompressedRow* /*rec*/, std::string_view /*key*/) {}
  virtual void AddMinSnapIdToCompressedRow(CompressedRow* /*rec*/, std::string_view /*key*/) {}
  virtual void ProcessMSIPutResponse(MSIPutResponse* /*response*/, uint64_t /*version*/) {}
  virtual bool IsMSIPut() { return false; }
  virtual bool IsMSIRequest() { return false; }
  virtual bool IsMSIGenerateVersionId() { return false; }
  virtual void PopulateMSICheckRowParams() {}

  bool needResult_ = false;      // The caller wants the append's results back.
  bool putRequestFlag_ = false;  // Sets the put request's change-log flag.
  bool mayReorder_ = false;      // May be flushed out of order with its feed's other buffers.
  // When the caller sent the row, from NextSendOrder; 0 when not stamped. The pool's workers may
  // buffer a burst of sends out of order: a flush writes the rows of one key in this order, so that
  // the last put of a cell is the one that the servers keep.
  uint64_t sendOrder_ = 0;

  // A number above every one given before, in any thread.
  static uint64_t NextSendOrder();
};

class ApiCommonGet {
 public:
  virtual ~ApiCommonGet() = default;

  // The chain of arenas that holds the rows of a finished get; 0 when none.
  virtual uint64_t getAllocator() = 0;
  // Called on the first get of a list only; the caller frees the chain.
  virtual void setAllocator(uint64_t arenas) = 0;
  // Never null for a get.
  virtual ApiCommonRowConstraint* getRowConstraint() = 0;
  virtual void releaseRowConstraint(ApiCommonRowConstraint* rc) = 0;
  // Null when there is no filter; given back in either case.
  virtual FilterMsg* getFilterMsg() = 0;
  virtual void releaseFilterMsg(FilterMsg* filter) = 0;
  // Valid until releaseKey.
  virtual std::string_view getKey() = 0;
  virtual void releaseKey(std::string_view key) = 0;
  // The result, from its reply row, whose bytes lie in `payload`; from `arena` when one is given.
  virtual Status setResult(const iovec* payload, const GetResponse_Row& row, bool isJson,
                           uint64_t schemaVersion, Arena* arena) = 0;

  // The batched get or tablet group whose reply holds this get's row, and its index there. Only
  // the flusher that ran that share writes them.
  const void* resultOp_ = nullptr;
  int resultIndex_ = -1;
};

class ApiCommonScan {
 public:
  virtual ~ApiCommonScan() = default;

  virtual ApiCommonRowConstraint* getRowConstraint() = 0;  // Or null.
  virtual void releaseRowConstraint(ApiCommonRowConstraint* rc) = 0;
  virtual FilterMsg* getFilterMsg() = 0;  // Or null; given back in either case.
  virtual void releaseFilterMsg(FilterMsg* filter) = 0;
  virtual std::string_view getStartKey() = 0;
  virtual std::string_view getStopKey() = 0;
  virtual void releaseStartKey(std::string_view key) = 0;
  virtual void releaseStopKey(std::string_view key) = 0;
  virtual bool getShouldFlush() = 0;
  virtual bool getShouldDecompress() = 0;
};

class ApiCommonIncrement {
 public:
  virtual ~ApiCommonIncrement() = default;

  virtual void encodeRowConstraintMsg(RowConstraint* rc, bool isJson, bool isStream) = 0;
  virtual int getNumColumns() = 0;
  virtual void encodeIncDeltas(IncrementRequest* request) = 0;
  virtual std::string_view getKey() = 0;
  virtual void releaseKey(std::string_view key) = 0;
  // The new values; a failure becomes the increment's result.
  virtual Status processResponse(IncrementResponse* response) = 0;
};

class ApiCommonResult {
 public:
  virtual ~ApiCommonResult() = default;

  // One scanned row; `scratch` is cleared by the caller once per step and shared by its rows.
  virtual Status parseScannedRow(ScannedRow& row, ParsedRow& scratch, bool isJson) = 0;
  // A row in the form of a put request: its bytes and its record.
  virtual Status extractResult(const char* bytes, const CompressedRow* rec) = 0;
};

class ApiCommonUpdateAndGet {
 public:
  virtual ~ApiCommonUpdateAndGet() = default;

  virtual void setStatus(int status) = 0;
  virtual void setConditionSuccess(bool success) = 0;
  virtual void setUpdateStatus(int status) = 0;
  virtual void setConditionStatus(int status) = 0;
  virtual void processResponse(UpdateAndGetResponse* response, int status) = 0;
};

// ApiCommonUserInfo is the client's (client/user_info.h).

class ApiCommonIndexSyncStateTracker {
 public:
  // Makes and queues new trackers for the key range of one whose tablet changed.
  virtual void reenqueueKeyRange(TabletSyncStateTracker* tracker) = 0;
  virtual ~ApiCommonIndexSyncStateTracker() = default;
};

}  // namespace vorn::fs
