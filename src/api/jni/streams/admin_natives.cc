// The administration natives of streams: Java's handle is the address of a QuorelAdmin.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/jni/fs/java_user.h"
#include "api/jni/support/field.h"
#include "api/jni/support/local_ref.h"
#include "api/jni/support/string_chars.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "java/com_vorn_fs_jni_QuorelJniAdmin.h"
#include "proto/quorelserver.pb.h"
#include "security/identity.h"
#include "streams/core/quorel_admin.h"

namespace vorn::fs::jni {
namespace {

constinit Field kError("error", "I");

QuorelAdmin* AdminOf(jlong handle) {
  return reinterpret_cast<QuorelAdmin*>(static_cast<intptr_t>(handle));
}

// The natives that return a code on a topic.
template <typename Operation>
jint OnTopic(JNIEnv* env, jlong handle, jstring name, Operation operation) {
  QuorelAdmin* admin = AdminOf(handle);
  // No handle: nothing was done, which Java must not take for success.
  if (admin == nullptr) return EINVAL;
  const Chars chars(env, name);
  if (!chars) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    VORN_ERROR(StreamsClient, "Could not extract topic from java string");
    return EINVAL;
  }
  return operation(*admin, chars.view()).code();
}

// The message serialized into a new Java array, or null with the code in the holder.
template <typename Message>
jbyteArray MessageOrError(JNIEnv* env, Status status, const Message& message, jobject holder) {
  if (status.ok()) {
    const std::string bytes = message.SerializeAsString();
    jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
    if (array != nullptr) {
      env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                              reinterpret_cast<const jbyte*>(bytes.data()));
      return array;
    }
    env->ExceptionClear();
    status = Status(ENOMEM);
  }
  if (holder != nullptr) kError.Set(env, holder, static_cast<jint>(status.code()));
  return nullptr;
}

std::string JavaUserName(JNIEnv* env, jobject user) {
  static constinit Field name("userName", "Ljava/lang/String;");
  const jfieldID id = name.IdIn(env, user);
  if (id == nullptr) return {};
  const LocalRef string(env, static_cast<jstring>(env->GetObjectField(user, id)));
  if (!string) return {};
  const Chars chars(env, string.get());
  return chars ? std::string(chars.view()) : std::string();
}

}  // namespace
}  // namespace vorn::fs::jni

using vorn::fs::Identity;
using vorn::fs::QuorelAdmin;
using vorn::fs::Status;
using vorn::fs::VorClient;
using namespace vorn::fs::jni;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_vorn_fs_jni_QuorelJniAdmin_OpenAdmin(JNIEnv* env, jclass,
                                                                      jobject user) {
  // The handle acts as the Java user for ever after; the door leaves it on the thread too.
  const vorn::fs::IdentitySource identity =
      [env, user](VorClient& client) -> vorn::fs::Result<Identity> {
    VORN_TRY(SetThreadUser(env, client, user));
    return Identity::Current();
  };
  Status err;
  std::unique_ptr<QuorelAdmin> admin = QuorelAdmin::GetAdmin(nullptr, identity, &err);
  return static_cast<jlong>(reinterpret_cast<intptr_t>(admin.release()));
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniAdmin_CreateStream(JNIEnv* env, jclass,
                                                                        jlong handle, jstring path,
                                                                        jbyteArray descriptor,
                                                                        jobject user) {
  QuorelAdmin* admin = AdminOf(handle);
  if (admin == nullptr) return EINVAL;
  if (path == nullptr) {
    VORN_ERROR(StreamsClient, "Stream name cannot be null");
    return EINVAL;
  }
  if (descriptor == nullptr) {
    VORN_ERROR(StreamsClient, "Streamdescriptor name cannot be null");
    return EINVAL;
  }
  const jsize length = env->GetArrayLength(descriptor);
  jbyte* bytes = env->GetByteArrayElements(descriptor, nullptr);
  const Chars chars(env, path);
  const auto done = [&](jint code) {
    if (bytes != nullptr) env->ReleaseByteArrayElements(descriptor, bytes, JNI_ABORT);
    return code;
  };
  if (!chars || bytes == nullptr) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    VORN_ERROR(StreamsClient, "Could not extract stream from java string");
    return done(EINVAL);
  }
  vorn::fs::QuorelStreamDescriptor parsed;
  if (!parsed.ParseFromArray(bytes, length)) {
    VORN_ERROR(StreamsClient, "CreateStream failed, QuorelStreamDescriptor could not be parsed");
    return done(EINVAL);
  }
  const vorn::fs::Result<vorn::fs::ClientHandle> cluster =
      QuorelAdmin::LookupOrAddCluster(chars.view());
  if (!cluster.ok()) {
    VORN_ERROR(StreamsClient, "CreateStream: Could not find vorclient for cluster");
    return done(EINVAL);
  }
  // The thread keeps the user after the call, as a door's users stay.
  if (const Status set = SetThreadUser(env, **cluster, user); !set.ok()) {
    if (set == Status(kUnusableUserObject)) {
      VORN_ERROR(StreamsClient, "Unable to decode VornUserInfo class");
      return done(EINVAL);
    }
    VORN_ERROR(StreamsClient, "CreateStream: Unable to get user info for user %s",
               JavaUserName(env, user));
    return done(set.code());
  }
  const Identity as = Identity::Current();
  return done(admin->CreateStream(chars.view(), &parsed, &as).code());
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniAdmin_CreateTopic(JNIEnv* env, jclass,
                                                                       jlong handle, jstring name,
                                                                       jint partitions, jint type) {
  return OnTopic(env, handle, name, [&](QuorelAdmin& admin, std::string_view full) {
    return admin.CreateTopic(full, partitions, type);
  });
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniAdmin_CreateTopicWithDefaultFeeds(
    JNIEnv* env, jclass, jlong handle, jstring name, jint type) {
  return OnTopic(env, handle, name, [&](QuorelAdmin& admin, std::string_view full) {
    return admin.CreateTopic(full, type);
  });
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniAdmin_CompactTopic(JNIEnv* env, jclass,
                                                                        jlong handle,
                                                                        jstring name) {
  return OnTopic(env, handle, name, [&](QuorelAdmin& admin, std::string_view full) {
    return admin.CompactTopic(full);
  });
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniAdmin_EditTopic(JNIEnv* env, jclass,
                                                                     jlong handle, jstring name,
                                                                     jint partitions, jint type) {
  return OnTopic(env, handle, name, [&](QuorelAdmin& admin, std::string_view full) {
    return admin.EditTopic(full, true, partitions, type);
  });
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_QuorelJniAdmin_DeleteTopic(JNIEnv* env, jclass,
                                                                       jlong handle, jstring name) {
  return OnTopic(env, handle, name, [&](QuorelAdmin& admin, std::string_view full) {
    return admin.DeleteTopic(full);
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_QuorelJniAdmin_GetTopicMetaEntry(
    JNIEnv* env, jclass, jlong handle, jstring name, jobject holder) {
  vorn::fs::QuorelTopicMetaEntry entry;
  Status status(EINVAL);
  if (QuorelAdmin* admin = AdminOf(handle)) {
    const Chars chars(env, name);
    if (chars) {
      status = admin->GetTopicMetaEntry(chars.view(), &entry);
    } else {
      if (env->ExceptionCheck()) env->ExceptionClear();
      VORN_ERROR(StreamsClient, "Could not extract topic from java string");
    }
  }
  return MessageOrError(env, status, entry, holder);
}

JNIEXPORT jbyteArray JNICALL
Java_com_vorn_fs_jni_QuorelJniAdmin_StatTopicFeed(JNIEnv* env, jclass, jlong handle, jstring name,
                                                  jint partition, jboolean tail, jobject holder) {
  vorn::fs::TopicFeedStatInfo info;
  Status status(EINVAL);
  if (QuorelAdmin* admin = AdminOf(handle)) {
    const Chars chars(env, name);
    if (chars) {
      status = admin->StatTopicFeed(chars.view(), partition, tail != JNI_FALSE, &info);
    } else {
      if (env->ExceptionCheck()) env->ExceptionClear();
      VORN_ERROR(StreamsClient, "Could not extract topic from java string");
    }
  }
  return MessageOrError(env, status, info, holder);
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_QuorelJniAdmin_StatFeedsOnTablet(
    JNIEnv* env, jclass, jlong handle, jstring path, jint cid, jint cinum, jint uniq,
    jobject holder, jobject user) {
  vorn::fs::TopicFeedStatResponse reply;
  Status status(EINVAL);
  if (QuorelAdmin* admin = AdminOf(handle)) {
    const Chars chars(env, path);
    if (!chars) {
      if (env->ExceptionCheck()) env->ExceptionClear();
      VORN_ERROR(StreamsClient, "Could not extract stream from java string");
    } else if (const vorn::fs::Result<vorn::fs::ClientHandle> cluster =
                   QuorelAdmin::LookupOrAddCluster(chars.view());
               !cluster.ok()) {
      status = cluster.status();
    } else if (const Status set = SetThreadUser(env, **cluster, user); !set.ok()) {
      status = Status(UserFailureResult(set));
    } else {
      const vorn::fs::Fid tablet{static_cast<uint32_t>(cid), static_cast<uint32_t>(cinum),
                                 static_cast<uint32_t>(uniq)};
      status = admin->StatFeedsOnTablet(chars.view(), tablet, &reply);
    }
  }
  return MessageOrError(env, status, reply, holder);
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_QuorelJniAdmin_CloseAdmin(JNIEnv*, jclass,
                                                                      jlong handle) {
  QuorelAdmin* admin = AdminOf(handle);
  if (admin == nullptr) return;
  VORN_DEBUG(StreamsClient, " -- Enter JNI CloseAdmin -- ");
  delete admin;
  VORN_DEBUG(StreamsClient, " -- Exit JNI CloseAdmin -- ");
}

}  // extern "C"
