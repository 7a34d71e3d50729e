#pragma once

// VornJniPut: a Java VornPut as the row operations and the put buffers see it, and VornJniKeyValue,
// one of its cells. Nothing is copied up front: each operation reads the fields it needs.
//
// A put is used by one thread at a time: the native's, then, once handed to the put buffers, a
// flusher's, which runs on a fiber and cannot enter the JVM. So the native checks the put first
// (Check), which copies its key, counts and cells, and a flush encodes from the copies; what still
// needs the JVM there (the completion, a document table's buffers) runs on a thread of the task
// executor with its own environment (GetJniEnv), in a local frame. A put that outlives its native
// call holds its Java object by a global reference (acquireGlobalReference).

#include <jni.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/jni/support/field.h"
#include "api/jni/table/buffer_view.h"
#include "table/put/row_objects.h"

namespace vorn::fs {
class Qualifier;
}

namespace vorn::fs::jni {

// A cell as its Java object gives it.
struct CellCopy {
  std::string column;
  std::string value;
  int64_t timestamp = INT64_MAX;
  bool firstCell = true;
  bool lastCell = true;
  bool deleteColumn = false;
};

// The cell through the encoder in the format of the put's kind, `range` widened by its time.
Status EncodeCell(int index, RowColEncoder* enc, DBTimeRange* range, uint8_t kind,
                  const CellCopy& cell);
// Codes 1, 24 and 28: a put or a delete of the asynchronous client.
Status encodeAsyncHBaseFormat(RowColEncoder* enc, uint8_t kind, const CellCopy& cell);
// Codes 0, 2, 20 and 25.
Status encodeSyncHBaseFormat(RowColEncoder* enc, uint8_t kind, const CellCopy& cell);

class VornJniKeyValue : public ApiCommonKeyValue {
 public:
  // Owns the local reference `cell`.
  VornJniKeyValue(JNIEnv* env, jobject cell);
  ~VornJniKeyValue() override;

  void updateValue(const std::string& value) override;

  // The cell's column and value, into an append's constraint and request.
  Status readKeyValue(Qualifier* q, AppendRequest* req);
  // The cell, through the encoder, in the format of the put's kind; `range` widened by its time.
  Status readKeyValue(int index, RowColEncoder* enc, DBTimeRange* range, uint8_t kind);
  // What the encoding of `kind` needs of the cell; EINVAL for regions outside their array.
  Status Read(JNIEnv* env, uint8_t kind, CellCopy* out);

 private:
  void DropCell();
  // The column and the value, from serializedKeyValue or from qualifier and value.
  Status ReadColumnAndValue(JNIEnv* env, bool async, std::string* column, std::string* value);
  Status encodeAsyncHBaseFormat(RowColEncoder* enc, uint8_t kind, int64_t timestamp, bool firstCell,
                                bool lastCell);
  Status encodeSyncHBaseFormat(RowColEncoder* enc, uint8_t kind, int64_t timestamp, bool firstCell,
                               bool lastCell);

  FieldClass::Bound Bound() const { return {cell_, kept_}; }

  jobject cell_;
  const bool kept_;  // whether the cell is of the class of the cells' kept field ids
};

class VornJniPut : public ApiCommonPut {
 public:
  // `put` is a local reference of the calling thread, which the adapter takes over.
  VornJniPut(JNIEnv* env, jobject put);
  ~VornJniPut() override;

  jobject object() const { return put_; }

  // Whether every count, offset and length that the object states lies inside its arrays and
  // buffers, as the encoding will need: EINVAL, with the reason logged, if not. On the native's
  // thread, before the put is handed on, so that a bad put is refused with nothing sent. The key
  // and the cells of a table of cells are copied then, for a flush to encode without the JVM.
  Status Check(JNIEnv* env, bool isJson);

  std::string_view getTableUuid() override;
  void getTableUuid(std::string* out) override;
  Status readKeyValues(RowConstraint* rc, AppendRequest* req, bool isJson) override;
  void setTimeStamp(int64_t timestamp) override;
  int64_t getTimeStamp() override;
  uint8_t getType() override { return type_; }
  int getNumCells() override;
  int getNumFamilies() override;
  int getRowSize() override;
  void getKey(std::string* out) override;
  std::string_view getKey() override;
  void releaseKey() override { key_.reset(); }
  Status encodeRow(CompressedRow* rec, FamilySink* families, RowColEncoder* enc, uint64_t start,
                   const uint64_t* written, bool isJson) override;
  Status encodeRow(RowColEncoder* enc, RowPages* buf, CheckAndPutRequest* req,
                   bool isJson) override;
  void releaseInternalReference() override;
  void acquireGlobalReference() override;
  void callBack(int status) override;
  void gatewayCallback(int status) override;
  void setNext(ApiCommonPut* next) override;
  void setStatus(int status) override;
  ApiCommonKeyValue* getKeyValue(int i) override;
  void releaseKeyValue(ApiCommonKeyValue* kv) override;
  void releaseAllKeyValues() override;
  void processResponse(AppendResponse* response) override;
  bool shouldBeFreedDuringFlush() override { return true; }

  // Deletes the global references of puts that a flush let go of on a fiber.
  static void DropDeferredReferences(JNIEnv* env);

  // The time that the families of a document row get in a bulk load.
  void setBulkLoadTime(int64_t millis) { bulkTime_ = millis; }

 private:
  // The touched families' ids and cell counts, checked against numFamilies; EINVAL otherwise.
  struct Families {
    std::vector<int32_t> ids;
    std::vector<int32_t> cells;
  };
  Result<Families> ReadFamilies(JNIEnv* env);
  Result<Families> ReadFamilies(JNIEnv* env, jint count);  // `count` read of numFamilies
  struct EncodedBuffers;
  // The document of the touched family `famIdx`, which lies in `kept` or is the shared delete
  // document; EINVAL for an index or a range outside the arrays.
  Result<std::string_view> getEncodedBuffer(JNIEnv* env, const EncodedBuffers& read, size_t famIdx,
                                            std::optional<BufferView>* kept);
  Status EncodeDocuments(JNIEnv* env, const Families& families, CompressedRow* rec,
                         FamilySink* sink, RowColEncoder* enc, uint64_t start,
                         const uint64_t* written);
  template <typename ReadCell>
  Status EncodeFamilies(const Families& families, CompressedRow* rec, FamilySink* sink,
                        RowColEncoder* enc, uint64_t start, const uint64_t* written,
                        ReadCell read_cell);
  Status EncodeCopies(CompressedRow* rec, FamilySink* sink, RowColEncoder* enc, uint64_t start,
                      const uint64_t* written);
  Status EncodeCells(const Families& families, CompressedRow* rec, FamilySink* sink,
                     RowColEncoder* enc, uint64_t start, const uint64_t* written);

  FieldClass::Bound Bound() const { return {put_, kept_}; }

  jobject put_;      // Local until acquireGlobalReference, then global; null once released.
  const bool kept_;  // whether the put is of the class of the puts' kept field ids
  bool global_ = false;
  const uint8_t type_;
  std::optional<std::string> key_;
  std::optional<std::string> uuid_;
  jobjectArray keyvals_ = nullptr;  // A local reference of the thread that fetched it.
  int numKeyValues_ = 0;
  std::vector<std::unique_ptr<VornJniKeyValue>> cells_;
  int64_t bulkTime_ = 0;
  // What Check copied of the families and cells of a table of cells.
  struct Copied {
    Families families;
    std::vector<CellCopy> cells;
  };
  std::optional<Copied> copied_;
  VornJniPut* next_ = nullptr;  // Of the flush's chain.
  struct Counts {
    int cells = 0;
    int families = 0;
    int rowSize = 0;
  };
  std::optional<Counts> counts_;  // As Check read them.
};

}  // namespace vorn::fs::jni
