// The zero-copy and configuration calls. They would work through a Java VM, and the C interface
// never starts or joins one.

#include <cstdio>
#include <cstdlib>

#include "api/hdfs/c_results.h"
#include "vorn/hdfs.h"

using namespace vorn::fs;

struct hadoopRzBuffer {
  void* byteBuffer;  // The Java object.
  const void* data;
  int32_t length;
  bool direct;  // `data` points into that object, and is no copy.
};

namespace {

constexpr int kJniError = -1;

// Both lines go to stderr on every call, and the returned Status must be consumed: callers turn it
// into a result, set errno from it or ignore it outright.
Status NoJavaEnvironment() {
  std::fprintf(stderr, "JNI_GetCreatedJavaVMs failed with error: %d\n", kJniError);
  std::fputs("getJNIEnv: getGlobalJNIEnv failed\n", stderr);
  return Status(EINTERNAL);
}

}  // namespace

// The output pointer is not written, so a caller that passes it to hdfsConfStrFree must have set
// it beforehand; null is fine there, as free ignores it.
int hdfsConfGetStr(const char*, char**) { return ToCode(NoJavaEnvironment()); }

int hdfsConfGetInt(const char*, int32_t*) { return ToCode(NoJavaEnvironment()); }

void hdfsConfStrFree(char* value) { std::free(value); }

int hdfsDisableDomainSocketSecurity() { return ToC(NoJavaEnvironment()); }

tSize readDirect(hdfsFS, hdfsFile, void*, tSize) { return ToC(NoJavaEnvironment()); }

hadoopRzOptions* hadoopRzOptionsAlloc() {
  return ToC(Result<hadoopRzOptions*>(NoJavaEnvironment()));
}

int hadoopRzOptionsSetSkipChecksum(hadoopRzOptions*, int) { return ToC(NoJavaEnvironment()); }

int hadoopRzOptionsSetByteBufferPool(hadoopRzOptions*, const char*) {
  return ToC(NoJavaEnvironment());
}

// Has no result to return, and the status is dropped, so the printed lines are the only sign of
// the failure.
void hadoopRzOptionsFree(hadoopRzOptions*) { NoJavaEnvironment().IgnoreError(); }

hadoopRzBuffer* hadoopReadZero(hdfsFile, hadoopRzOptions*, int32_t) {
  return ToC(Result<hadoopRzBuffer*>(NoJavaEnvironment()));
}

int32_t hadoopRzBufferLength(const hadoopRzBuffer* buffer) {
  // A null buffer goes through ToC like other bad arguments, so a caller must tell that answer
  // from a real length.
  return buffer != nullptr ? buffer->length : ToC(Status(EINVAL));
}

const void* hadoopRzBufferGet(const hadoopRzBuffer* buffer) {
  return buffer != nullptr ? buffer->data : ToC(Result<const void*>(Status(EINVAL)));
}

// No call here hands out a buffer, so the argument is not touched, and errno alone carries the
// failure.
void hadoopRzBufferFree(hdfsFile, hadoopRzBuffer*) { SetErrno(NoJavaEnvironment()); }
