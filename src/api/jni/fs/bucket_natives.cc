// Object-store buckets for the Java object-store service. The outcome goes back as a serialized
// response message: its status, and on failure the client's explanation. Only arguments refused
// here are also written into the error value.

#include <optional>
#include <string>

#include "api/jni/fs/error_value.h"
#include "api/jni/fs/java_clients.h"
#include "api/jni/support/java_values.h"
#include "base/trace.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "objectstore/bucket_admin.h"
#include "proto/cldbs3server.pb.h"

namespace vorn::fs::jni {
namespace {

constexpr size_t kMaxNameAndParent = 1024;  // The two together must be shorter.

template <typename Response>
void Report(Status status, const std::string& error_text, Response* response) {
  response->set_status(status.code());
  if (!status.ok() && !error_text.empty()) response->set_errstring(error_text);
}

// A null domain stays out of the requests.
std::optional<std::string> DomainOf(JNIEnv* env, jstring domain) {
  return domain == nullptr ? std::nullopt : ReadString(env, domain);
}

template <typename Response>
void Refuse(JNIEnv* env, jobject errorValue, const char* line, Response* response) {
  VORN_ERROR(JniCommon, "%s", line);
  SetError(env, errorValue, EINVAL);
  response->set_status(EINVAL);
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_creates3bucket(
    JNIEnv* env, jclass, jlong handle, jstring javaParent, jstring javaBucket, jobject errorValue,
    jobject, jstring javaDomain, jint accountId, jboolean worm, jlong ownerUid) {
  const std::optional<std::string> bucket = ReadString(env, javaBucket);
  const std::optional<std::string> parent = ReadString(env, javaParent);
  S3AddBucketResponse response;
  VorClient* const client = JavaClient(handle);
  // An unreadable parent is refused as an unreadable name is: without one the CLDB would choose.
  if (client == nullptr || !bucket || bucket->empty() || !parent ||
      bucket->size() + parent->size() >= kMaxNameAndParent) {
    Refuse(env, errorValue, "creates3bucket failed, could not get name", &response);
    return NewMessage(env, response);
  }
  std::string error_text;
  std::string command;
  const Status created =
      BucketAdmin::Of(*client).createS3Bucket({.parent_path = *parent,
                                               .bucket_name = *bucket,
                                               .domain_name = DomainOf(env, javaDomain),
                                               .account_id = accountId,
                                               .worm = worm == JNI_TRUE,
                                               .owner_uid = static_cast<uint64_t>(ownerUid)},
                                              {.command = &command, .error = &error_text});
  Report(created, error_text, &response);
  return NewMessage(env, response);
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_removes3bucket(
    JNIEnv* env, jclass, jlong handle, jstring javaBucket, jobject errorValue, jobject,
    jstring javaDomain) {
  const std::optional<std::string> bucket = ReadString(env, javaBucket);
  S3RemoveBucketResponse response;
  VorClient* const client = JavaClient(handle);
  if (client == nullptr || !bucket || bucket->empty()) {
    Refuse(env, errorValue, "remove s3 bucket failed, empty bucket name", &response);
    return NewMessage(env, response);
  }
  std::string error_text;
  const Status removed =
      BucketAdmin::Of(*client).removeS3Bucket(*bucket, DomainOf(env, javaDomain), &error_text);
  Report(removed, error_text, &response);
  return NewMessage(env, response);
}
