// The Java producer's natives: Java's handle is the address of a QuorelProducer.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/jni/fs/java_user.h"
#include "api/jni/streams/java_records.h"
#include "api/jni/support/java_values.h"
#include "api/jni/support/java_vm.h"
#include "api/jni/support/local_ref.h"
#include "api/jni/support/string_chars.h"
#include "base/trace.h"
#include "java/com_vorn_fs_jni_QuorelJniProducer.h"
#include "security/identity.h"
#include "streams/producer/quorel_producer.h"

namespace vorn::fs::jni {
namespace {

// Handle 0 becomes a null pointer, which the natives below test for. Any other value is taken as
// an address, so Java has to pass back exactly what OpenProducer returned.
QuorelProducer* ProducerOf(jlong handle) {
  return reinterpret_cast<QuorelProducer*>(static_cast<intptr_t>(handle));
}

// Tells the refresher's reports to the Java producer, on the refresher's thread.
class JavaTopicListener final : public TopicMetadataListener {
 public:
  // The reference OpenProducer receives ends when that native returns, and is valid on its thread
  // alone. The listener outlives the call and reports on another thread, so it needs a global one.
  JavaTopicListener(JNIEnv* env, jobject producer) : producer_(env->NewGlobalRef(producer)) {}
  ~JavaTopicListener() override {
    // A JNIEnv belongs to one thread, and the last owner of the listener may let go on a different
    // thread from the one that made it. The env is therefore asked for here instead of being
    // stored.
    if (JNIEnv* env = GetJniEnv()) env->DeleteGlobalRef(producer_);
  }

  // Reports are packed into one string and two parallel arrays. Topics "ab" with 4 partitions and
  // "é" with 2 give the string "abé", the lengths 2 and 1 and the partitions 4 and 2; counted in
  // UTF-8 bytes, the second length would be 2 and Java would cut past the end. A Java class
  // without the method gets no reports.
  void OnTopicMetadata(std::span<const TopicReport> topics) override {
    const jmethodID method = ProducerMethods().topicMetadata;
    JNIEnv* env = GetJniEnv();
    if (method == nullptr || env == nullptr || topics.empty()) return;
    // The lengths split the Java string, so they count its UTF-16 units, not the names' bytes.
    std::vector<jchar> names;
    std::vector<jint> lengths;
    std::vector<jint> partitions;
    for (const TopicReport& topic : topics) {
      const std::vector<jchar> name = ToUtf16(topic.name);
      names.insert(names.end(), name.begin(), name.end());
      lengths.push_back(static_cast<jint>(name.size()));
      partitions.push_back(topic.partitions);
    }
    const auto n = static_cast<jsize>(topics.size());
    names.reserve(1);  // Even an empty string needs an address.
    const LocalRef<jstring> text(env,
                                 env->NewString(names.data(), static_cast<jsize>(names.size())));
    const LocalRef<jintArray> lengthArray(env, env->NewIntArray(n));
    const LocalRef<jintArray> partitionArray(env, env->NewIntArray(n));
    if (!text || !lengthArray || !partitionArray) {
      env->ExceptionClear();
      VORN_ERROR(StreamsClient, "Cannot make the arrays of %d topic reports", n);
      return;
    }
    env->SetIntArrayRegion(lengthArray.get(), 0, n, lengths.data());
    env->SetIntArrayRegion(partitionArray.get(), 0, n, partitions.data());
    env->CallVoidMethod(producer_, method, text.get(), lengthArray.get(), partitionArray.get(), n);
    // No Java caller waits above this thread's call to receive the exception, and left pending it
    // would spoil the next report's JNI calls.
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      VORN_ERROR(StreamsClient, "handleJniTopicMetadata threw");
    }
  }

 private:
  const jobject producer_;
};

// Reports every record of a call refused as a whole, as the null handle is: offset -1, EINVAL.
jint RefuseCall(JNIEnv* env, jobject producer, jobjectArray results, jint count) {
  // The shared lookup may have found no such method, so it is tried once more on this producer's
  // own class. If that fails too, Java learns of the refusal from the returned EINVAL alone.
  jmethodID method = ProducerMethods().refused;
  if (method == nullptr) {
    const LocalRef<jclass> cls(env, env->GetObjectClass(producer));
    method = env->GetMethodID(cls.get(), "handleJniCallbacks",
                              "([J[Lcom/vorn/fs/jni/QuorelProducerResult;II)V");
    if (method == nullptr) {
      env->ExceptionClear();
      return EINVAL;
    }
  }
  // The call may be refused because its count is negative, so the count cannot be trusted as an
  // array size. A count of 3 gives three offsets of -1, and a count of -2 gives an empty array.
  const jsize n = count > 0 ? count : 0;
  const LocalRef<jlongArray> offsets(env, env->NewLongArray(n));
  if (!offsets) {
    env->ExceptionClear();
    return EINVAL;
  }
  const std::vector<jlong> none(static_cast<size_t>(n), -1);
  env->SetLongArrayRegion(offsets.get(), 0, n, none.data());
  env->CallVoidMethod(producer, method, offsets.get(), results, EINVAL, 0);
  // What the callback throws is dropped, so the caller of Send sees the EINVAL result and not an
  // exception.
  if (env->ExceptionCheck()) env->ExceptionClear();
  return EINVAL;
}

// A Java array's elements, copied; empty when the array is shorter than asked.
template <typename Array, typename Element, auto Get>
bool Copy(JNIEnv* env, Array array, jint count, std::vector<Element>* out) {
  // The length is tested first because a region read past the end would throw. A longer array is
  // accepted, and its first `count` elements are taken.
  if (array == nullptr || count < 0 || env->GetArrayLength(array) < count) return false;
  out->resize(static_cast<size_t>(count));
  (env->*Get)(array, 0, count, out->data());
  return true;
}

// A Send call's arrays, checked against each other before any record is made.
struct SendCall {
  // Where each piece ends in `data`, counted from its start; a piece begins where the one before
  // it ended. A record with a 4-byte topic, no key, a 5-byte value and one header of 1 and 2 bytes
  // has the ends 4, 4, 9, 10, 12.
  std::vector<jint> boundaries;
  std::vector<jint> partitions;
  std::vector<jlong> timestamps;
  std::vector<jint> headerCounts;
  std::string data;
};

bool ReadSendCall(JNIEnv* env, jbyteArray data, jint dataLength, jintArray boundaries,
                  jintArray partitions, jlongArray timestamps, jintArray headerCounts,
                  jobjectArray results, jint count, SendCall* call) {
  // The results array is not read here, but each record keeps an index into it for its callback,
  // so it has to cover the whole count.
  if (count < 0 || results == nullptr || env->GetArrayLength(results) < count) return false;
  if (data == nullptr || dataLength < 0 || env->GetArrayLength(data) < dataLength) return false;
  if (!Copy<jintArray, jint, &JNIEnv::GetIntArrayRegion>(env, partitions, count,
                                                         &call->partitions) ||
      !Copy<jlongArray, jlong, &JNIEnv::GetLongArrayRegion>(env, timestamps, count,
                                                            &call->timestamps) ||
      !Copy<jintArray, jint, &JNIEnv::GetIntArrayRegion>(env, headerCounts, count,
                                                         &call->headerCounts)) {
    return false;
  }
  // A record has a topic, a key and a value, plus two pieces per header, so one header makes 5.
  // The sum is 64-bit because large header counts would overflow a jint.
  int64_t pieces = 0;
  for (const jint headers : call->headerCounts) {
    if (headers < 0) return false;
    pieces += 3 + 2 * int64_t{headers};
  }
  // Besides proving that the ends are there, this bounds `pieces` by a Java array length, so the
  // cast to jint below loses nothing.
  if (boundaries == nullptr || env->GetArrayLength(boundaries) < pieces) return false;
  if (!Copy<jintArray, jint, &JNIEnv::GetIntArrayRegion>(env, boundaries, static_cast<jint>(pieces),
                                                         &call->boundaries)) {
    return false;
  }
  // Ends may repeat, which marks an empty piece, but may not go back or pass the data. Send relies
  // on this: it subtracts neighbouring ends without a check, so each length is zero or more and
  // each piece lies inside the bytes.
  jint previous = 0;
  for (const jint end : call->boundaries) {
    if (end < previous || end > dataLength) return false;
    previous = end;
  }
  call->data.resize(static_cast<size_t>(dataLength));
  env->GetByteArrayRegion(data, 0, dataLength, reinterpret_cast<jbyte*>(call->data.data()));
  return !env->ExceptionCheck();
}

}  // namespace
}  // namespace vorn::fs::jni

using vorn::fs::Identity;
using vorn::fs::QuorelProducer;
using vorn::fs::Status;
using vorn::fs::VorClient;
using namespace vorn::fs::jni;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_vorn_fs_jni_QuorelJniProducer_OpenProducer(
    JNIEnv* env, jobject producer, jstring clientId, jint rpcTimeoutMs, jboolean hardMount,
    jboolean parallelFlushers, jboolean idempotence, jlong bufferMemory, jlong bufferMaxTimeMs,
    jlong metadataMaxAgeMs, jstring /*unused*/, jobject user) {
  // This comes before the producer is made, because the listener reads the looked-up methods on
  // the refresher's thread and could otherwise find them unset.
  FindProducerMethods(env, producer);
  vorn::fs::QuorelConfig config;
  if (clientId != nullptr) {
    const Chars chars(env, clientId);
    if (chars) config.set_clientid(std::string(chars.view()));
  }
  config.rpctimeout = rpcTimeoutMs;
  config.hardmount = hardMount;
  config.parallelflushersperpartition = parallelFlushers;
  config.enableidempotence = idempotence;
  config.buffermemory = bufferMemory;
  config.buffertime = bufferMaxTimeMs;
  config.set_metadatamaxage(metadataMaxAgeMs);
  // `env` and `user` are valid only on this thread and until this native returns, so the function
  // must not be kept and called later. It sets the client's user from the Java object first, and
  // then takes the identity that results.
  const vorn::fs::IdentitySource identity =
      [env, user](VorClient& client) -> vorn::fs::Result<Identity> {
    VORN_TRY(SetThreadUser(env, client, user));
    return Identity::Current();
  };
  vorn::fs::ProducerOptions options{.unlimited_values = true,
                                    .listener = std::make_shared<JavaTopicListener>(env, producer)};
  QuorelProducer* made = QuorelProducer::GetProducer(&config, std::move(options), identity, false);
  VORN_DEBUG(StreamsClient, "----- Exiting jni OpenProducer -----");
  // A null producer becomes handle 0, which the other natives recognise.
  return static_cast<jlong>(reinterpret_cast<intptr_t>(made));
}

JNIEXPORT jstring JNICALL
Java_com_vorn_fs_jni_QuorelJniProducer_GetDefaultClusterPath(JNIEnv* env, jobject, jlong handle) {
  if (ProducerOf(handle) == nullptr) {
    VORN_ERROR(StreamsClient, "----- jni GetDefaultClusterPath: null clntPtr -----");
    return nullptr;
  }
  const std::string prefix(QuorelProducer::GetDefaultClusterPrefixInfo());
  // An empty prefix returns null with no exception and no trace line. Java gets null for a failure
  // as well, so it cannot tell the two apart by the result.
  if (prefix.empty()) return nullptr;
  jstring path = env->NewStringUTF(prefix.c_str());
  if (path == nullptr) {
    env->ExceptionClear();
    VORN_ERROR(StreamsClient, "----- jni GetDefaultClusterPath: failed create string %s", prefix);
  }
  return path;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniProducer_Send(
    JNIEnv* env, jobject producer, jlong handle, jlong callId, jbyteArray data, jint dataLength,
    jintArray boundaries, jintArray partitions, jlongArray timestamps, jintArray headerCounts,
    jobjectArray results, jint count) {
  VORN_DEBUG(StreamsClient, "----- Entering jni Send -----");
  QuorelProducer* checked = ProducerOf(handle);
  if (checked == nullptr) {
    VORN_ERROR(StreamsClient, "----- jni Send failed: null clntPtr -----");
    return RefuseCall(env, producer, results, count);
  }
  SendCall call;
  // All the checks come before the first record is made, so a malformed call is refused as a whole
  // with nothing to undo.
  if (!ReadSendCall(env, data, dataLength, boundaries, partitions, timestamps, headerCounts,
                    results, count, &call)) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    VORN_ERROR(StreamsClient, "----- jni Send: the %d records do not fit their arrays -----",
               count);
    return RefuseCall(env, producer, results, count);
  }
  VORN_DEBUG(StreamsClient, "----- Entering jni Send %d records -----", count);
  // The count of holders is set for all records up front. A record that is accepted and finished
  // on another thread during the loop therefore cannot free the bytes that later records still
  // need. In return, each of the `count` records has to be made and released exactly once.
  // `call.data` is empty from here on, while the other arrays stay in use.
  auto* javaData =
      new ProducerJavaData(env, producer, callId, results, std::move(call.data), count);
  std::vector<JavaOutcome> refused;
  size_t at = 0;
  jint start = 0;
  // Takes the next piece and moves on, so the calls have to follow the order of the boundaries:
  // topic, key, value, then each header's key and value. The ends 4, 4, 9 give the offset and
  // length pairs 0 and 4, 4 and 0, 4 and 5.
  const auto next = [&] {
    const Piece piece{.offset = start, .length = call.boundaries[at] - start};
    start = call.boundaries[at++];
    return piece;
  };
  for (jint r = 0; r < count; ++r) {
    const size_t i = static_cast<size_t>(r);
    ProducerRecordJNI::Fields fields{.data = javaData,
                                     .partition = call.partitions[i],
                                     .timestamp = call.timestamps[i],
                                     .index = r};
    fields.topic = next();
    fields.key = next();
    fields.value = next();
    bool emptyHeaderKey = false;
    // The loop does not stop at an empty header key. The remaining pieces still have to be taken,
    // or the next record would start in the middle of this one's headers.
    for (jint h = 0; h < call.headerCounts[i]; ++h) {
      fields.headers.push_back(next());
      emptyHeaderKey = emptyHeaderKey || fields.headers.back().length == 0;
      fields.headers.push_back(next());
    }
    // Made even for a record that is about to fail, because its outcome needs a record to report
    // and its share of the bytes has to be released.
    auto* record = new ProducerRecordJNI(std::move(fields));
    // A header needs a key: the record fails alone.
    const int err = emptyHeaderKey ? EINVAL : checked->Send(record, nullptr, nullptr, true);
    // Refused records stay with this function, which reports and releases them below. An accepted
    // one may already have been released by its callback, so it is not touched again.
    if (err != 0) {
      VORN_ERROR(StreamsClient, "----- jni Send:  error on message %d out of %d, error %d -----", r,
                 count, err);
      refused.push_back({.record = record, .error = err});
    }
  }
  // Delivery reads the records, so the release has to follow it. Neighbouring refusals with the
  // same error share a chunk: errors 22, 22, 5 reach Java in two calls.
  if (!refused.empty()) {
    DeliverToJava(env, refused, -1);
    ReleaseJavaRecords(env, refused);
  }
  if (count == 0) javaData->DecRefCount(env);  // No record holds it.
  VORN_DEBUG(StreamsClient, "----- Exiting jni Send -----");
  // Zero means the call was taken apart, not that each record was accepted. Single failures reach
  // Java through the callbacks alone; a result other than 0 comes from RefuseCall.
  return 0;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniProducer_Flush(JNIEnv*, jobject,
                                                                    jlong handle) {
  VORN_DEBUG(StreamsClient, "----- Entering jni Flush -----");
  QuorelProducer* checked = ProducerOf(handle);
  // A null handle has nothing to flush and reports 0, unlike Send and GetTopicInfo, which answer
  // it with an error.
  if (checked == nullptr) {
    VORN_ERROR(StreamsClient, "---- jni Flush: null clntPtr -----");
    return 0;
  }
  VORN_DEBUG(StreamsClient, "----- Exiting jni Flush -----");
  return checked->Flush(false);
}

// The partition count and the error share one return value: a success gives the count, and a
// failure a negative error number.
JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniProducer_GetTopicInfo(JNIEnv* env, jobject,
                                                                           jlong handle,
                                                                           jstring name) {
  QuorelProducer* checked = ProducerOf(handle);
  if (checked == nullptr) {
    VORN_ERROR(StreamsClient, "----- jni GetTopicInfo: null clntPtr -----");
    return -EINVAL;
  }
  const Chars chars(env, name);
  if (!chars) {
    // A null name leaves no exception, but failing to get at a string's characters can. It is
    // cleared so that Java sees just the error number.
    if (env->ExceptionCheck()) env->ExceptionClear();
    VORN_ERROR(StreamsClient, "GetTopicInfo, streamTopicName is null");
    return -EINVAL;
  }
  int partitions = 0;
  const int err = checked->GetNumPartitions(chars.view(), &partitions);
  if (err == 0) return partitions;
  // Brings either sign of error to a negative one, so that it cannot be read as a count: 2 and -2
  // both return -2.
  return err < 0 ? err : -err;
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_QuorelJniProducer_CloseProducer(JNIEnv*, jobject,
                                                                            jlong handle) {
  QuorelProducer* checked = ProducerOf(handle);
  // A handle of 0, as a failed OpenProducer returns, is ignored without a trace line, so Java may
  // close it like any other.
  if (checked == nullptr) return;
  VORN_DEBUG(StreamsClient, "----- Enter JNI CloseProducer -----");
  checked->Close();
  VORN_DEBUG(StreamsClient, "----- Exit JNI CloseProducer -----");
}

}  // extern "C"
