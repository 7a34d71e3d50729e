#pragma once

// The start of the file natives that name a directory by its id "cid.cinum.uniq" and an entry in
// it: the strings, the client, the user and the id.

#include <jni.h>

#include <optional>
#include <string>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {
class VorClient;
}

namespace vorn::fs::jni {

// The texts of one native, none of which takes an argument.
struct FidNativeTexts {
  const char* no_parent;     // When the id's string cannot be read.
  const char* no_name;       // When the name's string cannot be read.
  const char* empty_parent;  // "createFid failed, invalid fid, FID name length of 0"
  const char* empty_name;
  bool name_may_be_null = false;
};

struct FidStrings {
  std::string parent;
  std::optional<std::string> name;  // Absent only where it may be null.
};

// Nothing, with a log line and EINVAL in the error value, for a string that cannot be read.
std::optional<FidStrings> ReadFidStrings(JNIEnv* env, const FidNativeTexts& texts, jstring parent,
                                         jstring name, jobject errorValue);

struct FidStart {
  VorClient* client;
  Fid parent;
};

// EINVAL, logged, for an empty string.
Status CheckFidStrings(const FidNativeTexts& texts, const FidStrings& strings);

// EINVAL, logged, for an unknown client or an id that does not parse; or the failure to set the
// user. On success the user is the calling thread's.
Result<FidStart> EnterAtFid(JNIEnv* env, jlong handle, const std::string& parent, jobject user);

// The id of a directory for Java; EINVAL, logged, for text that does not parse.
Result<Fid> ParseFid(const std::string& text);

}  // namespace vorn::fs::jni
