#pragma once

// Strings and arrays on their way across the Java boundary. Everything is copied, so nothing stays
// pinned while the library waits. A null reference reads as nothing; a result of null means that
// the VM is out of memory and has an exception pending.

#include <jni.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_addr.h"
#include "base/trace.h"

namespace google::protobuf {
class MessageLite;
}

namespace vorn::fs::jni {

// The string in modified UTF-8.
std::optional<std::string> ReadString(JNIEnv* env, jstring string);

// The same, or nothing with `failure`, formatted with `args`, logged as an error.
template <typename... Args>
std::optional<std::string> RequireString(JNIEnv* env, jstring string, const char* failure,
                                         const Args&... args) {
  std::optional<std::string> read = ReadString(env, string);
  if (!read) VORN_ERROR(JniCommon, failure, args...);
  return read;
}

// A null array counts as empty.
std::string ReadBytes(JNIEnv* env, jbyteArray array);
std::vector<uint32_t> ReadInts(JNIEnv* env, jintArray array);
std::vector<uint64_t> ReadLongs(JNIEnv* env, jlongArray array);

// False for a null array and for bytes that do not parse.
[[nodiscard]] bool ReadMessage(JNIEnv* env, jbyteArray array, google::protobuf::MessageLite* out);

// An address is 4 or 16 bytes; anything else gives nothing. A null list counts as empty.
std::optional<IpAddr> ReadAddress(JNIEnv* env, jbyteArray array);
std::optional<std::vector<IpAddr>> ReadAddresses(JNIEnv* env, jobjectArray arrays);

// Takes any bytes, as names from a server are: UTF-8 in its modified or its standard form, with
// U+FFFD in place of each byte that is neither.
jstring NewString(JNIEnv* env, std::string_view text);
// The UTF-16 units of such bytes, as a Java string holds them.
std::vector<jchar> ToUtf16(std::string_view text);
jobjectArray NewStrings(JNIEnv* env, std::span<const std::string> texts);

jbyteArray NewBytes(JNIEnv* env, std::string_view bytes);
jintArray NewInts(JNIEnv* env, std::span<const uint32_t> values);
jbyteArray NewMessage(JNIEnv* env, const google::protobuf::MessageLite& message);

// `address` must be valid.
jbyteArray NewAddress(JNIEnv* env, const IpAddr& address);

// The exception is raised when the native returns, which it should do next.
void Throw(JNIEnv* env, const char* exceptionClass, const std::string& message);

// Java holds native objects as longs.
template <typename T>
T* FromHandle(jlong handle) {
  return reinterpret_cast<T*>(handle);
}

inline jlong ToHandle(const void* object) { return reinterpret_cast<jlong>(object); }

}  // namespace vorn::fs::jni
