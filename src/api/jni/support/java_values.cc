/*
 * Copies strings, arrays, protobuf messages and IP addresses between Java references and C++
 * values. The readers size a container from the Java length and have the VM fill it; those for
 * messages and addresses build on ReadBytes. In the other direction text is decoded to UTF-16 one
 * character at a time, while messages and addresses leave through NewBytes. No state is kept
 * between calls.
 */
#include "api/jni/support/java_values.h"

#include <google/protobuf/message_lite.h>

#include <bit>

#include "api/jni/support/local_ref.h"
#include "base/address_util.h"

namespace vorn::fs::jni {
namespace {

constexpr uint32_t kReplacementCharacter = 0xfffd;

jsize LengthOf(JNIEnv* env, jarray array) {
  return array != nullptr ? env->GetArrayLength(array) : 0;
}

// Takes one character off the front of `text`, which must not be empty.
uint32_t TakeCodePoint(std::string_view* text) {
  const auto lead = static_cast<uint8_t>(text->front());
  text->remove_prefix(1);
  if (lead < 0x80) return lead;

  // The leading one bits count the bytes of the sequence: 0xe2 (11100010) has three, so two
  // followers. A stray continuation byte such as 0x80 gives none and 0xf8 gives four; both are
  // refused.
  const size_t followers = std::countl_one(lead) - 1;
  if (followers == 0 || followers > 3 || followers > text->size()) return kReplacementCharacter;

  uint32_t code = lead & (0x3f >> followers);
  // Only the lead byte is off the text so far, so after a refusal decoding resumes at the very
  // next byte and a valid character behind a broken one is not lost.
  for (const uint8_t byte : text->substr(0, followers)) {
    if ((byte & 0xc0) != 0x80) return kReplacementCharacter;
    code = code << 6 | (byte & 0x3f);
  }

  // A longer form than needed could smuggle in a slash. Modified UTF-8 allows one, for NUL.
  constexpr uint32_t kLowest[] = {0, 0x80, 0x800, 0x10000};
  // The bytes c0 af would give 0x2f, below 0x80, and are refused, while c0 80 passes as NUL.
  // Surrogates such as ed a0 80 (0xd800) pass too, since modified UTF-8 writes a character above
  // 0xffff as two of them.
  const bool overlong = code < kLowest[followers] && !(code == 0 && followers == 1);
  if (overlong || code > 0x10ffff) return kReplacementCharacter;

  text->remove_prefix(followers);
  return code;
}

}  // namespace

std::vector<jchar> ToUtf16(std::string_view text) {
  std::vector<jchar> units;
  units.reserve(text.size() + 1);  // Even an empty string needs an address.
  while (!text.empty()) {
    const uint32_t code = TakeCodePoint(&text);
    if (code < 0x10000) {
      units.push_back(code);
    } else {
      // For U+1F600 the difference is 0xf600, whose upper bits 0x3d give 0xd83d; the low ten bits,
      // 0x200, give 0xde00. Subtracting 0x10000 leaves those low bits as they are, so the second
      // unit does without it.
      units.push_back(0xd800 + ((code - 0x10000) >> 10));
      units.push_back(0xdc00 + (code & 0x3ff));
    }
  }
  return units;
}

std::optional<std::string> ReadString(JNIEnv* env, jstring string) {
  if (string == nullptr) return std::nullopt;
  // The buffer is sized in bytes, but the region below is counted in UTF-16 units: a lone U+00E9
  // is 2 bytes and 1 unit.
  std::string text(env->GetStringUTFLength(string), '\0');
  env->GetStringUTFRegion(string, 0, env->GetStringLength(string), text.data());
  return text;
}

std::string ReadBytes(JNIEnv* env, jbyteArray array) {
  std::string bytes(LengthOf(env, array), '\0');
  if (!bytes.empty()) {
    env->GetByteArrayRegion(array, 0, bytes.size(), reinterpret_cast<jbyte*>(bytes.data()));
  }
  return bytes;
}

std::vector<uint32_t> ReadInts(JNIEnv* env, jintArray array) {
  std::vector<uint32_t> values(LengthOf(env, array));
  if (!values.empty()) {
    env->GetIntArrayRegion(array, 0, values.size(), reinterpret_cast<jint*>(values.data()));
  }
  return values;
}

std::vector<uint64_t> ReadLongs(JNIEnv* env, jlongArray array) {
  std::vector<uint64_t> values(LengthOf(env, array));
  if (!values.empty()) {
    env->GetLongArrayRegion(array, 0, values.size(), reinterpret_cast<jlong*>(values.data()));
  }
  return values;
}

bool ReadMessage(JNIEnv* env, jbyteArray array, google::protobuf::MessageLite* out) {
  // Parsing in two steps still refuses a message that lacks required fields, but without the error
  // that ParseFromString logs for it. On false, `out` may be partly filled.
  return array != nullptr && out->ParsePartialFromString(ReadBytes(env, array)) &&
         out->IsInitialized();
}

std::optional<IpAddr> ReadAddress(JNIEnv* env, jbyteArray array) {
  const std::string bytes = ReadBytes(env, array);
  IpAddr address;
  if (!BytesToIpAddr(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &address)) {
    return std::nullopt;
  }
  return address;
}

std::optional<std::vector<IpAddr>> ReadAddresses(JNIEnv* env, jobjectArray arrays) {
  std::vector<IpAddr> addresses;
  for (jsize i = 0, count = LengthOf(env, arrays); i < count; ++i) {
    const LocalRef bytes(env, static_cast<jbyteArray>(env->GetObjectArrayElement(arrays, i)));
    const std::optional<IpAddr> address = ReadAddress(env, bytes.get());
    // One bad element fails the whole list; a null element counts as bad, as it reads as zero
    // bytes.
    if (!address) return std::nullopt;
    addresses.push_back(*address);
  }
  return addresses;
}

jstring NewString(JNIEnv* env, std::string_view text) {
  const std::vector<jchar> units = ToUtf16(text);
  return env->NewString(units.data(), units.size());
}

jobjectArray NewStrings(JNIEnv* env, std::span<const std::string> texts) {
  const LocalRef stringClass(env, env->FindClass("java/lang/String"));
  if (!stringClass) return nullptr;

  LocalRef array(env, env->NewObjectArray(texts.size(), stringClass.get(), nullptr));
  for (size_t i = 0; array && i < texts.size(); ++i) {
    const LocalRef string(env, NewString(env, texts[i]));
    // The exception of the failed allocation stays pending, and the unfinished array's reference
    // is dropped on the way out.
    if (!string) return nullptr;
    env->SetObjectArrayElement(array.get(), i, string.get());
  }
  return array.release();
}

jbyteArray NewBytes(JNIEnv* env, std::string_view bytes) {
  jbyteArray array = env->NewByteArray(bytes.size());
  if (array != nullptr && !bytes.empty()) {
    env->SetByteArrayRegion(array, 0, bytes.size(), reinterpret_cast<const jbyte*>(bytes.data()));
  }
  return array;
}

jintArray NewInts(JNIEnv* env, std::span<const uint32_t> values) {
  jintArray array = env->NewIntArray(values.size());
  if (array != nullptr && !values.empty()) {
    env->SetIntArrayRegion(array, 0, values.size(), reinterpret_cast<const jint*>(values.data()));
  }
  return array;
}

jbyteArray NewMessage(JNIEnv* env, const google::protobuf::MessageLite& message) {
  // Missing required fields do not stop the reply here, though ReadMessage would refuse such
  // bytes.
  return NewBytes(env, message.SerializePartialAsString());
}

jbyteArray NewAddress(JNIEnv* env, const IpAddr& address) {
  std::string bytes(address.isIpv4() ? 4 : 16, '\0');
  IpAddrToBytes(&address, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  return NewBytes(env, bytes);
}

void Throw(JNIEnv* env, const char* exceptionClass, const std::string& message) {
  // A class that is missing raises an exception of its own.
  const LocalRef found(env, env->FindClass(exceptionClass));
  if (found) env->ThrowNew(found.get(), message.c_str());
}

}  // namespace vorn::fs::jni
