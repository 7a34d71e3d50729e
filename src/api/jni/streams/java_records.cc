/*
 * Turns the server's answer to a chain of produced batches into calls on a Java producer object.
 * The Java method ids and result class are looked up once and shared by every later delivery. When
 * a put finishes, each batch is matched with its row of the response, its records become a flat
 * list of outcomes, and that list goes to Java in chunks. Only after delivery are the records
 * freed, because the chunks still read the call data the records share; the last record of a call
 * frees that data.
 */
#include "api/jni/streams/java_records.h"

#include <cerrno>
#include <mutex>

#include "api/jni/support/java_vm.h"
#include "api/jni/support/local_ref.h"
#include "base/trace.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelcommon.pb.h"
#include "streams/producer/record_batch.h"

namespace vorn::fs::jni {
namespace {

constexpr size_t kChunk = 400;

JavaProducerMethods methods;
std::mutex quorelInitMutex;
// Set last, and only after a complete lookup, so a failed lookup is tried again by the next
// caller.
std::atomic<bool> found = false;

// What Java is told of one row of a run, every record of the row alike.
struct RowOutcome {
  int error = 0;
  int64_t offset = -1;
  int64_t serverTime = -1;
};

RowOutcome OutcomeOf(const PutResponse* response, int row, int num_rows, int error) {
  if (error != 0 || response == nullptr) return {.error = error};
  // A response with too few rows fails only the rows it lacks: with 3 batches and 2 seqnums, row 2
  // gets EINVAL while rows 0 and 1 are judged by their own status.
  if (row >= response->rowstatus_size() || row >= response->seqnums_size()) return {EINVAL};
  if (response->rowstatus(row) != 0) return {.error = response->rowstatus(row)};
  // The stamps count only when every row has its own.
  const int64_t stamped = response->timestamps_size() == num_rows ? response->timestamps(row) : -1;
  return {.offset = response->seqnums(row), .serverTime = stamped};
}

// The three arrays of a delivery, made once and filled again for each chunk.
class Chunk {
 public:
  Chunk(JNIEnv* env, size_t size)
      : env_(env),
        offsets_(env, env->NewLongArray(static_cast<jsize>(size))),
        timestamps_(env, env->NewLongArray(static_cast<jsize>(size))),
        results_(env, env->NewObjectArray(static_cast<jsize>(size), methods.resultClass, nullptr)) {
  }

  bool ok() const { return offsets_ && timestamps_ && results_; }
  bool full() const { return offsets.size() == kChunk; }
  // One Java call carries a single error code and a single results array, so a chunk ends when the
  // call id or the error changes, or at kChunk records. 1000 successful records of one call go out
  // as 400, 400 and 200.
  bool Joins(const JavaOutcome& outcome) const {
    return offsets.empty() || (!full() && outcome.record->javaData().callId() == data_->callId() &&
                               outcome.error == error_);
  }

  void Add(const JavaOutcome& outcome) {
    // The first record fixes the call data and error for the whole chunk.
    if (offsets.empty()) {
      data_ = &outcome.record->javaData();
      error_ = outcome.error;
    }
    const LocalRef result(env_,
                          env_->GetObjectArrayElement(data_->results(), outcome.record->index()));
    env_->SetObjectArrayElement(results_.get(), static_cast<jsize>(offsets.size()), result.get());
    offsets.push_back(outcome.offset);
    timestamps.push_back(outcome.timestamp);
  }

  // The arrays may be longer than the chunk, so n tells Java how many leading entries count. They
  // are filled again afterwards, so Java must take what it needs before returning.
  void Deliver(int partition) {
    if (offsets.empty()) return;
    const auto n = static_cast<jsize>(offsets.size());
    env_->SetLongArrayRegion(offsets_.get(), 0, n, offsets.data());
    env_->SetLongArrayRegion(timestamps_.get(), 0, n, timestamps.data());
    env_->CallVoidMethod(data_->producer(), methods.callbacks, n, offsets_.get(), timestamps_.get(),
                         results_.get(), partition, error_);
    // A pending exception would make the JNI calls below illegal. The chunk is not sent again, and
    // later chunks still go out.
    if (env_->ExceptionCheck()) {
      env_->ExceptionClear();
      VORN_ERROR(StreamsClient, "handleJniCallbacks threw, %d records of call %lld", n,
                 static_cast<long long>(data_->callId()));
    }
    for (jsize i = 0; i < n; ++i) env_->SetObjectArrayElement(results_.get(), i, nullptr);
    offsets.clear();
    timestamps.clear();
  }

 private:
  JNIEnv* const env_;
  const LocalRef<jlongArray> offsets_;
  const LocalRef<jlongArray> timestamps_;
  const LocalRef<jobjectArray> results_;
  std::vector<jlong> offsets;
  std::vector<jlong> timestamps;
  ProducerJavaData* data_ = nullptr;
  int error_ = 0;
};

}  // namespace

const JavaProducerMethods& ProducerMethods() { return methods; }

void FindProducerMethods(JNIEnv* env, jobject producer) {
  if (found.load(std::memory_order_acquire)) return;
  const std::lock_guard lock(quorelInitMutex);
  // Another thread may have finished the lookup while this one waited for the lock.
  if (found.load(std::memory_order_relaxed)) return;
  const LocalRef<jclass> result(env, env->FindClass("com/vorn/fs/jni/QuorelProducerResult"));
  if (!result) {
    env->ExceptionClear();
    VORN_ERROR(StreamsClient, "Cannot find class com/vorn/fs/jni/QuorelProducerResult");
    return;
  }
  const LocalRef<jclass> cls(env, env->GetObjectClass(producer));
  const auto method = [&](const char* name, const char* descriptor) {
    const jmethodID id = env->GetMethodID(cls.get(), name, descriptor);
    // A failed lookup leaves an exception pending, which must go before the next JNI call.
    if (id == nullptr) env->ExceptionClear();
    return id;
  };
  methods.callbacks =
      method("handleJniCallbacks", "(I[J[J[Lcom/vorn/fs/jni/QuorelProducerResult;II)V");
  if (methods.callbacks == nullptr) {
    VORN_ERROR(StreamsClient, "Cannot find method handleJniCallbacks of the Java producer");
    return;
  }
  // Unlike callbacks, this id and the next may stay null without failing the lookup.
  methods.refused = method("handleJniCallbacks", "([J[Lcom/vorn/fs/jni/QuorelProducerResult;II)V");
  methods.topicMetadata = method("handleJniTopicMetadata", "(Ljava/lang/String;[I[II)V");
  // The local reference ends with this scope, while later deliveries need the class, possibly on
  // other threads.
  methods.resultClass = static_cast<jclass>(env->NewGlobalRef(result.get()));
  found.store(true, std::memory_order_release);
}

ProducerJavaData::ProducerJavaData(JNIEnv* env, jobject producer, int64_t call_id,
                                   jobjectArray results, std::string data, int32_t records)
    : producerObj_(env->NewGlobalRef(producer)),
      callId_(call_id),
      results_(static_cast<jobjectArray>(env->NewGlobalRef(results))),
      data_(std::move(data)),
      refCount_(records) {}

// The count starts at the number of records, and each record gives up one share. With 3 records
// fetch_sub returns 3, 2, 1, and the caller that sees 1 deletes the object, so no caller may touch
// it afterwards.
void ProducerJavaData::DecRefCount(JNIEnv* env) {
  if (refCount_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (env != nullptr) {
    env->DeleteGlobalRef(producerObj_);
    env->DeleteGlobalRef(results_);
  }
  delete this;
}

ProducerRecordJNI::ProducerRecordJNI(Fields fields)
    : javaData_(fields.data),
      topic_(fields.data->data().substr(static_cast<size_t>(fields.topic.offset),
                                        static_cast<size_t>(fields.topic.length))),
      key_(fields.key),
      value_(fields.value),
      headers_(std::move(fields.headers)),
      partition_(fields.partition),
      timestamp_(fields.timestamp),
      index_(fields.index) {}

void ProducerRecordJNI::ReleaseMem() { javaData_->DecRefCount(GetJniEnv()); }

void DeliverToJava(JNIEnv* env, const std::vector<JavaOutcome>& outcomes, int partition) {
  if (env == nullptr || outcomes.empty() || methods.callbacks == nullptr) return;
  // Local references made during the delivery end with this frame, even on a native thread that
  // never returns to Java.
  if (env->PushLocalFrame(16) != 0) {
    env->ExceptionClear();
    return;
  }
  {
    Chunk chunk(env, std::min(kChunk, outcomes.size()));
    if (chunk.ok()) {
      for (const JavaOutcome& outcome : outcomes) {
        if (!chunk.Joins(outcome)) chunk.Deliver(partition);
        chunk.Add(outcome);
      }
      chunk.Deliver(partition);
    } else {
      env->ExceptionClear();
      VORN_ERROR(StreamsClient, "Cannot make the arrays of %lu Java results",
                 static_cast<unsigned long>(outcomes.size()));
    }
  }
  env->PopLocalFrame(nullptr);
}

void ReleaseJavaRecords(JNIEnv* /*env*/, const std::vector<JavaOutcome>& outcomes) {
  for (const JavaOutcome& outcome : outcomes) {
    // Must come before the delete, as it reads the record's pointer to the shared data.
    outcome.record->ReleaseMem();
    delete outcome.record;
  }
}

// Row numbers follow the order of the batch chain, and the walk stops at num_batches or the
// chain's end, whichever comes first.
void ProducerRecordJNI::DoCallbacks(const PutResponse* response, ProducerRecordBatch* first,
                                    int num_batches, int partition, int error) {
  std::vector<JavaOutcome> outcomes;
  ProducerRecordBatch* batch = first;
  for (int row = 0; row < num_batches && batch != nullptr; ++row, batch = batch->next_) {
    RowOutcome outcome = OutcomeOf(response, row, num_batches, error);
    for (RecordCallbackCtx* ctx = batch->head_; ctx != nullptr; ctx = ctx->next_) {
      auto* record = static_cast<ProducerRecordJNI*>(ctx->record_);
      record->claim() = {};  // Its bytes went to the batch.
      int64_t stamp = outcome.serverTime;
      // With CreateTime the producer's stamp wins over the server's, and a record without one
      // takes the largest of its batch.
      if (batch->timestampType_ == CreateTime) {
        stamp = record->timestamp() != kNoTimestamp ? record->timestamp() : batch->maxTimestamp_;
      }
      outcomes.push_back(
          {.record = record, .offset = outcome.offset, .timestamp = stamp, .error = outcome.error});
      // The row's seqnum belongs to its first record and the others count up: 70 with three
      // records gives 70, 71, 72. A failed row keeps -1 throughout.
      if (outcome.error == 0) ++outcome.offset;
    }
  }
  JNIEnv* env = GetJniEnv();
  DeliverToJava(env, outcomes, partition);
  // Runs even when nothing could be delivered, so the records are freed either way.
  ReleaseJavaRecords(env, outcomes);
}

}  // namespace vorn::fs::jni
