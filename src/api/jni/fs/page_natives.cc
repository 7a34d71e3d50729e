// The memory of Java's pages: 8192 bytes of native memory under a direct buffer, from the pool of
// pages shared with the local file server when Java asks for one and one is free, else from the
// process's own pool. Java keeps where each page came from, and gives it back there.

#include <unordered_set>

#include "api/jni/support/field.h"
#include "base/page_pool.h"
#include "base/shmem.h"
#include "base/trace.h"
#include "dispatch/mutex.h"
#include "java/com_vorn_fs_jni_Page.h"

namespace vorn::fs::jni {
namespace {

constinit Field g_bbuf("bbuf", "Ljava/nio/ByteBuffer;");

// The pages that Java holds, so that memory that this library did not hand out, or a page given
// back twice, never joins a free list.
class HeldPages {
 public:
  void Add(uint8_t* page) {
    const MutexLock lock(mutex_);
    pages_.insert(page);
  }

  bool Remove(void* page) {
    const MutexLock lock(mutex_);
    return pages_.erase(static_cast<uint8_t*>(page)) != 0;
  }

 private:
  Mutex mutex_;
  std::unordered_set<uint8_t*> pages_;  // Guarded by mutex_.
};

HeldPages& Held() {
  static auto* held = new HeldPages;
  return *held;
}

Shmem::Use UseOf(jboolean readAhead) {
  return readAhead != JNI_FALSE ? Shmem::Use::kReadAhead : Shmem::Use::kPlain;
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jboolean JNICALL Java_com_vorn_fs_jni_Page_allocateByteBuf(JNIEnv* env, jobject page,
                                                                     jint size, jboolean shared,
                                                                     jboolean readAhead) {
  const jfieldID bbuf = g_bbuf.IdIn(env, page);
  VORN_DEBUG(JniCommon, " -- Enter JNI allocateByteBuf -- %lld", static_cast<long long>(size));
  if (bbuf == nullptr) return JNI_FALSE;
  if (size < 0 || size > static_cast<jint>(kPageSize)) {
    VORN_ERROR(JniCommon, "allocateByteBuf: a page holds %zu bytes, not %d", kPageSize, size);
    return JNI_FALSE;
  }
  jobject current = env->GetObjectField(page, bbuf);
  if (current != nullptr) {
    env->DeleteLocalRef(current);
    return JNI_FALSE;
  }

  uint8_t* memory = shared != JNI_FALSE ? shmem.TakePage(UseOf(readAhead)) : nullptr;
  const bool fromShared = memory != nullptr;
  if (!fromShared) memory = AllocOnePage();
  if (memory == nullptr) return JNI_FALSE;

  jobject buffer = env->NewDirectByteBuffer(memory, size);
  if (buffer == nullptr) {
    if (fromShared) {
      shmem.GivePage(memory, UseOf(readAhead));
    } else {
      FreeOnePage(memory);
    }
    return JNI_FALSE;
  }
  Held().Add(memory);
  env->SetObjectField(page, bbuf, buffer);
  env->DeleteLocalRef(buffer);
  VORN_DEBUG(JniCommon, " -- Exit JNI allocateByteBuf -- %lld", static_cast<long long>(size));
  return fromShared ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_Page_releaseMemory(JNIEnv* env, jclass, jobject buffer,
                                                               jboolean shared,
                                                               jboolean readAhead) {
  VORN_DEBUG(JniCommon, " -- Enter JNI releaseMemory -- ");
  void* memory = buffer != nullptr ? env->GetDirectBufferAddress(buffer) : nullptr;
  if (memory != nullptr && !Held().Remove(memory)) {
    VORN_ERROR(JniCommon, "releaseMemory: the buffer is no page of this library, or was released");
  } else if (memory != nullptr) {
    // The region's own pages can only go back to its list.
    if (shared != JNI_FALSE || shmem.Contains(memory)) {
      shmem.GivePage(static_cast<uint8_t*>(memory), UseOf(readAhead));
    } else {
      FreeOnePage(static_cast<uint8_t*>(memory));
    }
  }
  VORN_DEBUG(JniCommon, " -- Exit JNI releaseMemory -- ");
  return 0;
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_Page_decompress(JNIEnv*, jobject) {
  // Pages arrive from readRPC already decompressed, so there is nothing to do here.
  VORN_ERROR(JniCommon, "Page.decompress has no effect: pages are read decompressed");
}
