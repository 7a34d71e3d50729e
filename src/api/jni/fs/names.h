#pragma once

// The names that the file natives give Java for the system's numbers.

#include <jni.h>

#include <cstdint>
#include <optional>

#include "base/fid.h"
#include "base/status.h"
#include "vorn/file_attr.h"

namespace vorn::fs::jni {

// "FTRegular" and the like; "FTInval" for a type that has no name.
const char* GetTypeName(FileType type);

// "FSTKvTable" and the like; "FSTInval" for a pair that has no name.
const char* GetSubTypeName(FileType type, FileSubType subType);

// Null strings for ids without names.
jstring GetUserName(JNIEnv* env, uint32_t uid);
jstring GetGroupName(JNIEnv* env, uint32_t gid);

// The id of "default", "lzf", "lz4" or "zlib", as spelled; nothing for any other text.
std::optional<uint8_t> GetCompressionId(std::string_view name);

// Whether the path has the form "/.vorn::fid::cid.cinum.uniq", by which Java names a file by its
// id.
bool IsFidPath(std::string_view path);

// The id of a path of that form; nothing for any other path, or if the id does not parse.
std::optional<Fid> getFidFromName(std::string_view path);

}  // namespace vorn::fs::jni
