#pragma once

// The adapters of the Java row objects other than puts: row constraints, gets, results, scans,
// increments and the outcome of a document update. Each is used on the native's thread only, for
// the length of one call, and makes each local reference when it needs it, so that a call over
// many rows never holds more than a few.

#include <jni.h>
#include <pthread.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/jni/support/field.h"
#include "api/jni/support/java_vm.h"
#include "api/jni/table/java_fields.h"
#include "table/put/row_objects.h"

namespace vorn::fs {
class FilterMsg;
}

namespace vorn::fs::jni {

// What a Java VornRowConstraint says, read from it once, before anything is sent.
struct JavaRowConstraint {
  bool present = false;  // false for a null constraint, which constrains nothing
  // Whether the counts agree with the arrays: numFamilies with families and columnsPerFamily,
  // numColumns with columns and with the sum of columnsPerFamily.
  bool valid = true;
  int32_t maxVersions = 0;
  int64_t minStamp = 0;
  int64_t maxStamp = 0;
  bool getDeletes = false;
  // Of a document table only.
  bool idOnlyProjection = false;
  bool readAllCfs = false;
  bool readAllComponents = false;
  std::vector<uint32_t> ordinals;
  // The families and, family after family, their columns; only when valid.
  std::vector<int32_t> families;
  std::vector<int32_t> columnsPerFamily;
  std::vector<std::string> columns;
};

// Reads the constraint, the fields of document tables only when `isJson`. Does not take the
// reference.
JavaRowConstraint ReadRowConstraint(JNIEnv* env, jobject constraint, bool isJson);

// A row constraint as read from Java.
class VornJniRowConstraint : public ApiCommonRowConstraint {
 public:
  VornJniRowConstraint() = default;
  VornJniRowConstraint(JavaRowConstraint read, bool sendVersions)
      : read_(std::move(read)), sendVersions_(sendVersions) {}

  // A constraint whose counts do not match its arrays writes nothing past the time range and, for
  // a document table, the projection.
  void encodeRowConstraintMsg(RowConstraint* rc, bool isJson, bool noReadAllCfs) override;

  // For a reading in place.
  JavaRowConstraint& read() { return read_; }

 private:
  JavaRowConstraint read_;
  bool sendVersions_ = true;
};

// The bytes of a key field; empty for a null array.
std::string jniGetKey(JNIEnv* env, const FieldClass::Bound& object, Field& field);

// A filter field read before anything is sent: none for a null or empty one, and false for bytes
// that do not parse.
struct ReadFilter {
  bool ok = true;
  std::unique_ptr<FilterMsg> filter;
};
ReadFilter jniGetFilterMsg(JNIEnv* env, jobject object, bool scan);

// Element `index` of an array of Java result objects.
class VornJniResult : public ApiCommonResult {
 public:
  // What the results of one call share.
  struct Call {
    jobjectArray results = nullptr;
    bool allKept = false;  // whether the array's type vouches for the class of its elements
    // The frames that take the references that writing the results makes, one element each.
    FrameChunks* frames = nullptr;
  };
  // The references that writing one result makes: the result and three arrays.
  static constexpr jint kResultRefs = 4;

  // Whether the type of `results` vouches for the class of its elements.
  static bool AllOfTheClass(JNIEnv* env, jobjectArray results);

  VornJniResult(const Call& call, jsize index) : call_(&call), index_(index) {}

  Status parseScannedRow(ScannedRow& row, ParsedRow& scratch, bool isJson) override;
  Status extractResult(const char* bytes, const CompressedRow* rec) override;

 private:
  const Call* call_;
  jsize index_;
};

// Element `index` of an array of Java get objects, read once by Read: the key, the filter, the row
// constraint and whether an encoded result is wanted. Only the result is written later, when the
// reply is in. An adapter is read again for each call, keeping the room of its key and lists.
class VornJniGet : public ApiCommonGet {
 public:
  enum class Refusal { kNone, kNullElement, kFilter, kConstraint };
  // What the gets of one call share.
  struct Call {
    bool OnNativeThread() const { return pthread_equal(pthread_self(), thread) != 0; }
    // The environment of the native's thread, whose frames `results` are.
    JNIEnv* Env() const { return OnNativeThread() ? results->env() : GetJniEnv(); }

    jobjectArray gets = nullptr;
    bool allKept = false;  // whether the array's type vouches for the class of its elements
    // Whether the references that reading the gets makes live until the results are written, in
    // a frame of the native's, so that a result's get is not fetched from the array again.
    bool readsKept = false;
    // The frames that take the references that writing the results makes, one element each.
    FrameChunks* results = nullptr;
    pthread_t thread = pthread_self();  // the native's
  };
  // The references that writing one result makes: the get, its result and three arrays.
  static constexpr jint kResultRefs = 6;
  // Those that reading one get makes and keeps until its frame goes: the get, its key, its filter
  // and its constraint.
  static constexpr jint kReadRefs = 4;
  // The most gets of a call whose reads' references are kept until the results are written.
  static constexpr jsize kReadsKeptUpTo = 1024;
  // Those that Prepare makes: the result and three arrays.
  static constexpr jint kPreparedRefs = 4;
  // What Prepare made for a call; null where it made nothing.
  struct Prepared {
    FieldClass::Bound result;
    jintArray ids = nullptr;
    jintArray offsets = nullptr;
    jsize families = 0;  // the length of ids and offsets
    jbyteArray bytes = nullptr;
    jsize size = 0;  // the length of bytes
  };

  // Whether the type of `gets` vouches for the class of its elements, so that they need no check
  // of their own.
  static bool AllOfTheClass(JNIEnv* env, jobjectArray gets);

  // Reads element `index` of the call's array. The references that it makes stay in the caller's
  // frame, which must have room for kReadRefs more.
  Refusal Read(JNIEnv* env, const Call& call, jsize index, bool isJson);
  // While the request is out, on the native's thread, for a get whose reading's references are
  // kept: fetches the result object and makes the arrays that its row is expected to take, the
  // int arrays of as many families as its last row had, and the byte array when its last two rows
  // were of one size. Java sees none of them unless the row that comes takes them. The references
  // stay in the native's frame, which must be the thread's top one, so before the call writes its
  // first result, and must have room for kPreparedRefs more.
  void Prepare(JNIEnv* env);
  // After a call: lets go of the filter, and of the key's room past that of a usual key.
  void Trim();

  uint64_t getAllocator() override;
  void setAllocator(uint64_t arenas) override;
  // The get's own, valid while the get lives.
  ApiCommonRowConstraint* getRowConstraint() override { return &constraint_; }
  void releaseRowConstraint(ApiCommonRowConstraint* /*rc*/) override {}
  FilterMsg* getFilterMsg() override { return filter_.get(); }
  void releaseFilterMsg(FilterMsg* /*filter*/) override {}
  std::string_view getKey() override { return key_; }
  void releaseKey(std::string_view /*key*/) override {}
  Status setResult(const iovec* payload, const GetResponse_Row& row, bool isJson,
                   uint64_t schemaVersion, Arena* arena) override;

 private:
  const Call* call_ = nullptr;
  jsize index_ = 0;
  FieldClass::Bound element_;  // the get, when the call keeps the reads' references
  std::string key_;
  std::unique_ptr<FilterMsg> filter_;
  VornJniRowConstraint constraint_;
  bool encodedResult_ = false;
  // Notes the shape of a row written.
  void Remember(const GetResponse_Row& row);

  Prepared prepared_;
  // The shape of the last row that this adapter wrote, from which Prepare guesses the next.
  jsize lastFamilies_ = 0;
  int64_t lastBytes_ = -1;
  bool bytesRepeated_ = false;  // the last two rows were of one size
};

// A Java scan object, for the start of one scanner. Its filter and row constraint are read first
// by the native.
class VornJniScan : public ApiCommonScan {
 public:
  VornJniScan(jobject scan, std::unique_ptr<FilterMsg> filter, JavaRowConstraint constraint);
  ~VornJniScan() override;

  // The scan object's row constraint, read once.
  static JavaRowConstraint ReadConstraint(JNIEnv* env, jobject scan, bool isJson);

  ApiCommonRowConstraint* getRowConstraint() override;
  void releaseRowConstraint(ApiCommonRowConstraint* rc) override { delete rc; }
  FilterMsg* getFilterMsg() override { return filter_.get(); }
  void releaseFilterMsg(FilterMsg* /*filter*/) override {}
  std::string_view getStartKey() override { return start_; }
  std::string_view getStopKey() override { return stop_; }
  void releaseStartKey(std::string_view /*key*/) override {}
  void releaseStopKey(std::string_view /*key*/) override {}
  bool getShouldFlush() override;
  bool getShouldDecompress() override;

 private:
  jobject scan_;
  const std::unique_ptr<FilterMsg> filter_;
  const JavaRowConstraint constraint_;
  std::string start_;
  std::string stop_;
};

// A Java VornIncrement.
class VornJniIncrement : public ApiCommonIncrement {
 public:
  explicit VornJniIncrement(jobject increment) : increment_(increment) {}

  void encodeRowConstraintMsg(RowConstraint* rc, bool isJson, bool isStream) override;
  int getNumColumns() override { return columns_; }
  void encodeIncDeltas(IncrementRequest* request) override;
  std::string_view getKey() override;
  void releaseKey(std::string_view /*key*/) override {}
  // EINVAL, writing nothing, for a reply whose cells do not match the deltas sent.
  Status processResponse(IncrementResponse* response) override;

 private:
  jobject increment_;  // The native's argument, not owned.
  int columns_ = 0;
  std::optional<std::string> key_;
};

// The Java outcome object of a document update.
class VornJniUpdateAndGet : public ApiCommonUpdateAndGet {
 public:
  explicit VornJniUpdateAndGet(jobject result) : result_(result) {}

  void setStatus(int status) override;
  void setConditionSuccess(bool success) override;
  void setUpdateStatus(int status) override { setStatus(status); }
  void setConditionStatus(int status) override { setConditionSuccess(status == 0); }
  void processResponse(UpdateAndGetResponse* response, int status) override;

 private:
  jobject result_;  // The native's argument, not owned.
};

}  // namespace vorn::fs::jni
