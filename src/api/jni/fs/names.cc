#include "api/jni/fs/names.h"

#include <iterator>
#include <string>

#include "api/jni/support/java_values.h"
#include "base/compressor.h"
#include "base/trace.h"
#include "client/user_resolution.h"
#include "proto/common.pb.h"

namespace vorn::fs::jni {
namespace {

struct SubTypeName {
  FileType type;
  int subType;
  const char* name;
};

constexpr SubTypeName kSubTypeNames[] = {
    {FTRegular, 1, "FSTRegBucket"},     {FTRegular, 2, "FSTRegCF"},
    {FTRegular, 3, "FSTRegKeyMap"},     {FTDirectory, 1, "FSTDirS3Bucket"},
    {FTKvstore, 1, "FSTKvTable"},       {FTKvstore, 2, "FSTKvTabletMap"},
    {FTKvstore, 3, "FSTKvSchema"},      {FTKvstore, 4, "FSTKvTablet"},
    {FTKvstore, 5, "FSTKvSegMap"},      {FTKvstore, 6, "FSTKvSpillMap"},
    {FTKvstore, 7, "FSTKvTableStats"},  {FTKvstore, 8, "FSTKvXattr"},
    {FTKvstore, 9, "FSTKvCopyCursors"}, {FTKvstore, 10, "FSTKvIndexTable"},
    {FTDevice, 1, "FSTDevPipe"},        {FTDevice, 2, "FSTDevSocket"},
    {FTDevice, 3, "FSTDevBlock"},       {FTDevice, 4, "FSTDevChar"},
};

jstring NameOrNull(JNIEnv* env, const std::optional<std::string>& name) {
  return name ? NewString(env, *name) : nullptr;
}

}  // namespace

const char* GetTypeName(FileType type) {
  switch (type) {
    case FTRegular:
      return "FTRegular";
    case FTDirectory:
      return "FTDirectory";
    case FTSymlink:
      return "FTSymLink";
    case FTVolLink:
      return "FTVolLink";
    case FTKvstore:
      return "FTKvStore";
    case FTDevice:
      return "FTDevice";
    default:
      return "FTInval";
  }
}

const char* GetSubTypeName(FileType type, FileSubType subType) {
  for (const SubTypeName& known : kSubTypeNames) {
    if (known.type == type && known.subType == static_cast<int>(subType)) return known.name;
  }
  return "FSTInval";
}

jstring GetUserName(JNIEnv* env, uint32_t uid) { return NameOrNull(env, getUsernameInternal(uid)); }

jstring GetGroupName(JNIEnv* env, uint32_t gid) {
  return NameOrNull(env, getGroupnameInternal(gid));
}

std::optional<uint8_t> GetCompressionId(std::string_view name) {
  for (size_t id = 0; id < std::size(CompressionNames); ++id) {
    if (name == CompressionNames[id]) return static_cast<uint8_t>(id);
  }
  VORN_ERROR(JniCommon, "get compressorType failed, invalid compression type");
  return std::nullopt;
}

constexpr std::string_view kFidPathPrefix = "/.vorn::fid::";

bool IsFidPath(std::string_view path) { return path.starts_with(kFidPathPrefix); }

std::optional<Fid> getFidFromName(std::string_view path) {
  if (!IsFidPath(path)) return std::nullopt;
  return Fid::Parse(path.substr(kFidPathPrefix.size()));
}

}  // namespace vorn::fs::jni
