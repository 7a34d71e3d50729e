// The calls that test, make, move and remove names.

#include <sys/stat.h>

#include "api/hdfs/path_argument.h"
#include "client/process_settings.h"
#include "config/path_names.h"
#include "file/paths/directories.h"
#include "file/paths/links.h"
#include "file/paths/path_attributes.h"
#include "file/paths/remove.h"
#include "file/paths/rename.h"
#include "vorn/hdfs.h"

namespace vorn::fs {
namespace {

Status MakeDirectory(const DoorPath& given, int* create_info) {
  VORN_ASSIGN(const std::string path, normalize(given.path()));
  // `given` is const and keeps the caller's spelling, so the normalized path gets a DoorPath of
  // its own. `path` must outlive the mkdirs call.
  DoorPath at = given.Sibling(path);

  const VorClientInitParams& params = Settings().params;
  uint64_t size = 0;
  const Result<Fid> made = mkdirs(at, {.mode = getModeBits(ACCESSPERMS),
                                       .mask = params.chunkSizePresentInConf ? kSetChunkSize : 0,
                                       .compress = true,
                                       .chunk_size = static_cast<uint64_t>(params.chunkSize),
                                       .size = create_info != nullptr ? &size : nullptr});
  // Written after a failure too, with 0 if mkdirs reported nothing. Without create_info, mkdirs
  // gets a null pointer and is not asked.
  if (create_info != nullptr) *create_info = static_cast<int>(size);
  return made.status();
}

// Both paths are made absolute before the operation starts, so a bad new path fails without
// touching the old one. The old path becomes the DoorPath; the new one is passed as a view of
// `to`, which lives until the operation returns.
Status OnTwoPaths(hdfsFS fs, const char* old_path, const char* new_path,
                  Status (*operation)(DoorPath&, std::string_view)) {
  VORN_ASSIGN(VorClient* const client, Enter(fs));
  if (!IsGiven(old_path) || !IsGiven(new_path)) {
    return VORN_INVALID("Either oldPath or newPath is invalid");
  }
  VORN_ASSIGN(const std::string from, AbsolutePath(old_path));
  VORN_ASSIGN(const std::string to, AbsolutePath(new_path));
  DoorPath at(Door::kC, *client, from);
  return operation(at, to);
}

Status Truncate(hdfsFS fs, const char* path, tOffset length) {
  VORN_DEBUG(LibHdfsApi, "Truncate file %s to length %lld", path, length);
  // Here a bad handle gives EBADF, while OnTwoPaths passes on the error of Enter itself.
  VORN_ASSIGN(VorClient* const client, EnterOrBadHandle(fs));
  if (!IsGiven(path)) return VORN_INVALID("Path is not specified");
  VORN_ASSIGN(const std::string absolute, PathOrUri(path));
  DoorPath at(Door::kC, *client, absolute);
  return truncate(at, static_cast<uint64_t>(length));
}

// The arguments are not looked at, so even null handles get EOPNOTSUPP.
int RefuseCopy() {
  VORN_ERROR(LibHdfsApi,
             "This operation is not supported with libVornClient. Please link with libhdfs");
  return ToC(Status(EOPNOTSUPP));
}

}  // namespace
}  // namespace vorn::fs

using namespace vorn::fs;

int hdfsExists(hdfsFS fs, const char* path) {
  // The attributes are fetched and thrown away: the status alone tells whether the path exists.
  // hdfsExists2 instead takes the status of a walk at the servers.
  return OnPath(fs, path, [](DoorPath& at) { return lookupattr(at).status(); });
}

int hdfsExists2(hdfsFS fs, const char* path) {
  return OnPath(fs, path, [](DoorPath& at) { return at.WalkAtServers().status; });
}

int hdfsCreateDirectory(hdfsFS fs, const char* path) {
  return hdfsCreateDirectory2(fs, path, nullptr);
}

int hdfsCreateDirectory2(hdfsFS fs, const char* path, int* createInfo) {
  return OnPath(fs, path, [&](DoorPath& at) { return MakeDirectory(at, createInfo); });
}

int hdfsDelete(hdfsFS fs, const char* path, int recursive) {
  // Any value of `recursive` other than 0 counts as true. The two arguments select the remove that
  // works on a DoorPath, not the C library's.
  return OnPath(fs, path, [&](DoorPath& at) { return remove(at, recursive != 0); });
}

int hdfsRename(hdfsFS fs, const char* oldPath, const char* newPath) {
  // The operation's parameter type selects the right rename, even where the C library's function
  // of that name is visible.
  return ToC(OnTwoPaths(fs, oldPath, newPath, rename));
}

int hdfsCreateHardlink(hdfsFS fs, const char* oldPath, const char* newPath) {
  return ToC(OnTwoPaths(fs, oldPath, newPath, createHardlink));
}

int hdfsTruncateFile(hdfsFS fs, const char* path, tOffset newLength) {
  // Success is 1 here, not 0 as in the calls around it, and any failure is -1.
  return ToCode(Truncate(fs, path, newLength)) == 0 ? 1 : -1;
}

int hdfsCopy(hdfsFS, const char*, hdfsFS, const char*) { return RefuseCopy(); }

int hdfsMove(hdfsFS, const char*, hdfsFS, const char*) { return RefuseCopy(); }

int hdfsSetReplication(hdfsFS, const char*, int16_t) {
  VORN_ERROR(LibHdfsApi,
             "Vorn-FS does not allow setting replication on a file.         Please use "
             "`vorncli volume modify` to set replication on a volume");
  return ToC(Status(EOPNOTSUPP));
}
