#pragma once

// The Java producer's records: one copy of a send call's bytes, shared by the records made of it,
// and the delivery of their outcomes to Java in chunks.

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "streams/producer/producer_record.h"

namespace vorn::fs::jni {

// The bytes and Java references of one Send call. Freed with the last of its records.
class ProducerJavaData {
 public:
  ProducerJavaData(JNIEnv* env, jobject producer, int64_t call_id, jobjectArray results,
                   std::string data, int32_t records);
  ProducerJavaData(const ProducerJavaData&) = delete;
  ProducerJavaData& operator=(const ProducerJavaData&) = delete;

  // One record let go; the last frees the object.
  void DecRefCount(JNIEnv* env);

  jobject producer() const { return producerObj_; }
  int64_t callId() const { return callId_; }
  jobjectArray results() const { return results_; }
  const std::string& data() const { return data_; }

 private:
  ~ProducerJavaData() = default;

  const jobject producerObj_;  // Global references.
  const int64_t callId_;
  const jobjectArray results_;
  const std::string data_;
  std::atomic<int32_t> refCount_;
};

// Where a record's pieces lie in its call's bytes.
struct Piece {
  int32_t offset = 0;
  int32_t length = 0;
};

// A record of a Java send call, over its call's bytes. Made by the Send native, released after its
// outcome has been delivered.
class ProducerRecordJNI final : public ProducerRecordCommon {
 public:
  struct Fields {
    ProducerJavaData* data = nullptr;
    Piece topic;
    Piece key;
    Piece value;
    std::vector<Piece> headers;  // Key and value of each header, in turn.
    int32_t partition = -1;
    int64_t timestamp = kNoTimestamp;
    int32_t index = 0;  // In the call's arrays.
  };

  explicit ProducerRecordJNI(Fields fields);

  void ReleaseMem() override;
  QuorelTopicFeed* topicFeed() override { return nullptr; }
  const std::string& topicFullName() override { return topic_; }
  int32_t topicFeedID() const override { return partition_; }
  int64_t timestamp() const override { return timestamp_; }
  const char* key() const override { return At(key_); }
  int32_t keySz() const override { return key_.length; }
  const char* value() const override { return At(value_); }
  int32_t valueSz() const override { return value_.length; }
  bool isProducerExpiryMsg() const override { return false; }
  int32_t numHeaders() const override { return static_cast<int32_t>(headers_.size() / 2); }
  const char* headerKey(int i) const override { return At(headers_[2 * Index(i)]); }
  const char* headerVal(int i) const override { return At(headers_[2 * Index(i) + 1]); }
  int32_t headerKeySz(int i) const override { return headers_[2 * Index(i)].length; }
  int32_t headerValSz(int i) const override { return headers_[2 * Index(i) + 1].length; }

  // Delivers the run's outcomes in chunks of at most 400 records of one call and one outcome,
  // then releases every record of the run, this one last.
  void DoCallbacks(const PutResponse* response, ProducerRecordBatch* first, int num_batches,
                   int partition, int error) override;

  ProducerJavaData& javaData() const { return *javaData_; }
  int32_t index() const { return index_; }

 private:
  static size_t Index(int i) { return static_cast<size_t>(i); }
  const char* At(Piece piece) const {
    return piece.length > 0 ? javaData_->data().data() + piece.offset : nullptr;
  }

  ProducerJavaData* const javaData_;
  const std::string topic_;
  const Piece key_;
  const Piece value_;
  const std::vector<Piece> headers_;
  const int32_t partition_;
  const int64_t timestamp_;
  const int32_t index_;
};

// One outcome for the records of a refused call or a reported run, as Java receives it.
struct JavaOutcome {
  ProducerRecordJNI* record = nullptr;
  int64_t offset = -1;
  int64_t timestamp = -1;
  int error = 0;
};

// Delivers outcomes to "handleJniCallbacks" in chunks: a chunk ends after 400 records, and where
// the call or the outcome's error changes. Clears what Java throws. The records stay.
void DeliverToJava(JNIEnv* env, const std::vector<JavaOutcome>& outcomes, int partition);

// Releases records that Java has been told of.
void ReleaseJavaRecords(JNIEnv* env, const std::vector<JavaOutcome>& outcomes);

// The methods of the Java producer that the library calls, looked up on its class.
struct JavaProducerMethods {
  jclass resultClass = nullptr;       // A global reference.
  jmethodID callbacks = nullptr;      // Of one chunk.
  jmethodID refused = nullptr;        // Of a whole refused call; may be missing.
  jmethodID topicMetadata = nullptr;  // Of a refresh pass; may be missing.
};
const JavaProducerMethods& ProducerMethods();
// Looks them up once for the process, from the class of `producer`.
void FindProducerMethods(JNIEnv* env, jobject producer);

}  // namespace vorn::fs::jni
