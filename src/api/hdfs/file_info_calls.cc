// The calls that describe files.

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "api/hdfs/path_argument.h"
#include "client/id_names.h"
#include "file/names/path_text.h"
#include "file/paths/directories.h"
#include "file/paths/path_attributes.h"
#include "vorn/hdfs.h"

// A field added, removed or widened in hdfsFileInfo stops the build here, before callers could
// read records at the wrong offsets.
static_assert(sizeof(hdfsFileInfo) == 80, "callers are compiled against this layout");

namespace vorn::fs {
namespace {

// 268435456 bytes, the answer when no file or directory supplies a block size.
constexpr tOffset kDefaultBlockSize = 256 << 20;
// 1073741824 bytes, reported for a file whose chunk size is 0, so that callers who divide by the
// block size do not meet a zero.
constexpr tOffset kBlockSizeWithoutChunks = 1 << 30;
constexpr uint64_t kMillisPerSecond = 1000;

// What a listing of an empty directory gives: an array without records, which is never freed.
hdfsFileInfo g_no_entries;

tOffset BlockSizeOf(const VorClntFileAttr& attr) {
  return attr.chunkSize != 0 ? static_cast<tOffset>(attr.chunkSize) : kBlockSizeWithoutChunks;
}

// Frees the three strings but not the record. Null strings are fine, which lets createHdfsFileInfo
// use it on a half-built record.
void FreeStrings(const hdfsFileInfo& info) {
  std::free(info.mName);
  std::free(info.mOwner);
  std::free(info.mGroup);
}

// The record owns three strdup copies, and the caller must free them or pass them on. Times are
// cut to whole seconds: an mtime of 1999 ms becomes 1.
Result<hdfsFileInfo> createHdfsFileInfo(const std::string& path, const VorClntFileAttr& attr) {
  const hdfsFileInfo info = {.mKind = attr.IsDirectory() ? kObjectKindDirectory : kObjectKindFile,
                             .mName = strdup(path.c_str()),
                             .mLastMod = static_cast<tTime>(attr.mtime / kMillisPerSecond),
                             .mSize = static_cast<tOffset>(attr.fileSize),
                             .mReplication = static_cast<short>(attr.replication),
                             .mBlockSize = BlockSizeOf(attr),
                             .mOwner = strdup(apiCommonGetUserName(attr.uid).c_str()),
                             .mGroup = strdup(apiCommonGetGroupName(attr.gid).c_str()),
                             .mPermissions = static_cast<short>(attr.mode),
                             .mLastAccess = static_cast<tTime>(attr.atime / kMillisPerSecond)};
  // The copies are made without a check in between, so one test covers all three; whichever
  // succeeded are freed on failure.
  if (info.mName != nullptr && info.mOwner != nullptr && info.mGroup != nullptr) return info;
  FreeStrings(info);
  return Status(ENOMEM);
}

// Here and below a name is the caller's path, wherever that has led.
Result<hdfsFileInfo*> getattr(DoorPath& at) {
  // Copied before the lookup, which takes `at` as non-const and may lead it elsewhere.
  const std::string path = at.path();
  VORN_ASSIGN(const VorClntFileAttr attr, lookupattr(at));
  VORN_ASSIGN(const hdfsFileInfo info, createHdfsFileInfo(path, attr));
  // The strings pass to the heap record by a plain copy of the struct, so they are freed here only
  // when malloc fails.
  if (auto* record = static_cast<hdfsFileInfo*>(std::malloc(sizeof(info)))) {
    *record = info;
    return record;
  }
  FreeStrings(info);
  return Status(ENOMEM);
}

// Counts up from the value in *count, so the caller must set it to 0 first, as hdfsListDirectory
// does.
Result<hdfsFileInfo*> List(DoorPath& at, int* count) {
  if (count == nullptr) return Status(EINVAL);
  const std::string directory = at.path();
  VORN_ASSIGN(const std::vector<VorClntFileAttr> entries, readdirplus(at, {}));
  // A pointer that is not null, with a count of 0, tells an empty directory from a failed listing.
  if (entries.empty()) return &g_no_entries;

  auto* records = static_cast<hdfsFileInfo*>(std::calloc(entries.size(), sizeof(hdfsFileInfo)));
  if (records == nullptr) return Status(ENOMEM);
  for (const VorClntFileAttr& entry : entries) {
    const std::string path = JoinPath(directory, entry.name);
    VORN_DEBUG(LibHdfsApiSupport, "readdirplus: name = %s, type = %lld", path,
               static_cast<int>(entry.type));
    if (const Result<hdfsFileInfo> info = createHdfsFileInfo(path, entry); info.ok()) {
      // The index moves only on success, so the records stay dense. If the second of three entries
      // fails, slots 0 and 1 are filled, the count is 2 and the last slot stays zeroed.
      records[(*count)++] = *info;
    } else {
      VORN_ERROR(LibHdfsApiSupport,
                 "readdirplus failed, could not create hdfsFileInfo object for %s", path);
    }
  }
  // Some records are better than none: ENOMEM is returned only when every entry failed.
  if (*count > 0) return records;
  std::free(records);
  return Status(ENOMEM);
}

Result<tOffset> BlockSizeAt(hdfsFS fs, const char* given) {
  VORN_TRY(Enter(fs));
  if (given == nullptr) return VORN_INVALID("NULL path");

  // Climbs from the path to its parents until one can be described, so a file not yet created gets
  // the block size of its nearest existing parent.
  for (std::string path = given; !path.empty(); path.resize(SplitLastName(path).parent.size())) {
    if (hdfsFileInfo* info = hdfsGetPathInfo(fs, path.c_str())) {
      const tOffset block_size = info->mBlockSize;
      hdfsFreeFileInfo(info, 1);
      return block_size;
    }
  }
  return kDefaultBlockSize;
}

}  // namespace
}  // namespace vorn::fs

using namespace vorn::fs;

hdfsFileInfo* hdfsGetPathInfo(hdfsFS fs, const char* path) { return OnPath(fs, path, getattr); }

hdfsFileInfo* hdfsListDirectory(hdfsFS fs, const char* path, int* numEntries) {
  // Done before the path is checked, so the count is 0 after a failure at any stage.
  if (numEntries != nullptr) *numEntries = 0;
  return OnPath(fs, path, [&](DoorPath& at) { return List(at, numEntries); });
}

// numEntries must be the count that came with the array, or 1 for hdfsGetPathInfo, as it decides
// how many strings are freed. The shared empty record is tested before the count, because its
// count is 0 and would be refused.
void hdfsFreeFileInfo(hdfsFileInfo* info, int numEntries) {
  if (info == nullptr) return SetErrno(VORN_INVALID("NULL hdfsInfo"));
  // Callers free every listing, the empty ones too.
  if (info == &g_no_entries) return;
  if (numEntries <= 0) return SetErrno(VORN_INVALID("numEntries should be greater than 0"));
  for (int i = 0; i < numEntries; ++i) FreeStrings(info[i]);
  std::free(info);
}

tOffset hdfsGetDefaultBlockSize(hdfsFS fs) {
  return GetVorClntFromFS(fs) != nullptr ? kDefaultBlockSize : -1;
}

tOffset hdfsGetDefaultBlockSizeAtPath(hdfsFS fs, const char* path) {
  return ToC(BlockSizeAt(fs, path));
}
