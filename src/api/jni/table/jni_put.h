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
#include "api/jni/table/inline_list.h"
#include "table/put/row_objects.h"

namespace vorn::fs {
class Qualifier;
}

namespace vorn::fs::jni {

// A cell as its Java object gives it. Its column and value lie in the bytes that they were copied
// into, which its holder keeps.
struct CellCopy {
  std::string_view column;
  std::string_view value;
  int64_t timestamp = INT64_MAX;
  bool firstCell = true;
  bool lastCell = true;
  bool deleteColumn = false;
};

// The bytes of a row's copy: its key and the columns and values of its cells, inside the copy for
// a row of the usual size.
using CopiedBytes = InlineList<char, 160>;

// Where a cell's column and value lie in its CopiedBytes, which may move while cells are added.
struct CellPlaces {
  size_t columnAt = 0;
  size_t columnLength = 0;
  size_t valueAt = 0;
  size_t valueLength = 0;

  // The cell's views into `bytes`, once all are in.
  void Pin(const CopiedBytes& bytes, CellCopy* cell) const {
    cell->column = std::string_view(bytes.data() + columnAt, columnLength);
    cell->value = std::string_view(bytes.data() + valueAt, valueLength);
  }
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
  // Owns the local reference `cell`, bound to the cells' class unless `kept` vouches for it.
  VornJniKeyValue(JNIEnv* env, jobject cell);
  VornJniKeyValue(jobject cell, bool kept) : cell_(cell), kept_(kept) {}
  ~VornJniKeyValue() override;

  void updateValue(const std::string& value) override;

  // The cell's column and value, into an append's constraint and request.
  Status readKeyValue(Qualifier* q, AppendRequest* req);
  // The cell, through the encoder, in the format of the put's kind; `range` widened by its time.
  Status readKeyValue(int index, RowColEncoder* enc, DBTimeRange* range, uint8_t kind);
  // What the encoding of `kind` needs of the cell, its column and value appended to `bytes` at
  // `places`, for CellPlaces::Pin; EINVAL for regions outside their array.
  Status Read(JNIEnv* env, uint8_t kind, CellCopy* out, CopiedBytes* bytes, CellPlaces* places);

 private:
  void DropCell();
  // The column and, with `withValue`, the value, from serializedKeyValue or from qualifier and
  // value, appended to `bytes`.
  Status ReadColumnAndValue(JNIEnv* env, bool async, bool withValue, CopiedBytes* bytes,
                            CellPlaces* places);
  Status encodeAsyncHBaseFormat(RowColEncoder* enc, uint8_t kind, int64_t timestamp, bool firstCell,
                                bool lastCell);
  Status encodeSyncHBaseFormat(RowColEncoder* enc, uint8_t kind, int64_t timestamp, bool firstCell,
                               bool lastCell);

  FieldClass::Bound Bound() const { return {cell_, kept_}; }

  jobject cell_;
  const bool kept_;  // whether the cell is of the class of the cells' kept field ids
};

class VornJniPut final : public ApiCommonPut {
 public:
  // A put's memory is used again for the next (see PutMemory in the source).
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

  // `put` is a local reference of the calling thread, which the adapter takes over; of the puts'
  // class when `kept` (FieldClass::HoldsKept), else bound to it here.
  VornJniPut(JNIEnv* env, jobject put);
  VornJniPut(JNIEnv* env, jobject put, bool kept);

  // Whether the type of the array `puts` vouches for the class of its elements.
  static bool AllOfTheClass(JNIEnv* env, jobjectArray puts);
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
  void releaseKey() override { key_.reset(); }  // a copied key stays till the end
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
    InlineList<int32_t, 4> ids;
    InlineList<int32_t, 4> cells;
  };
  Result<Families> ReadFamilies(JNIEnv* env);
  Result<Families> ReadFamilies(JNIEnv* env, jint count);  // `count` read of numFamilies
  Status ReadFamilies(JNIEnv* env, jint count, Families* families);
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
  std::optional<std::string> key_;  // read on demand, unless copied
  std::optional<std::string> uuid_;
  jobjectArray keyvals_ = nullptr;  // A local reference of the thread that fetched it.
  int numKeyValues_ = 0;
  std::vector<std::unique_ptr<VornJniKeyValue>> cells_;
  int64_t bulkTime_ = 0;
  // What Check copied of a row of a table of cells: its key, at the start of `bytes`, its families
  // and its cells, whose columns and values follow the key there. Made in place, once: the cells'
  // views point into `bytes`.
  struct Copied {
    Families families;
    InlineList<CellCopy, 2> cells;
    CopiedBytes bytes;
    size_t keyLength = 0;
  };
  std::optional<Copied> copied_;
  // Copies the row of a table of cells into `copy`: nothing of it for a row without cells.
  Status CopyRow(JNIEnv* env, Copied* copy);
  VornJniPut* next_ = nullptr;  // Of the flush's chain.
  struct Counts {
    int cells = 0;
    int families = 0;
    int rowSize = 0;
  };
  std::optional<Counts> counts_;  // As Check read them.
};

}  // namespace vorn::fs::jni
