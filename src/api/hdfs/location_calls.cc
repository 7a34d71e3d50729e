// The calls that tell where a file lies and how full the cluster is.

#include <cstdlib>
#include <cstring>

#include "api/hdfs/path_argument.h"
#include "base/strings.h"
#include "cldb/cluster_queries.h"
#include "client/vor_client.h"
#include "file/inode/volume_cache.h"
#include "file/names/path_text.h"
#include "file/paths/block_locations.h"
#include "file/paths/path_attributes.h"
#include "table/core/index_names.h"
#include "vorn/hdfs.h"

namespace vorn::fs {
namespace {

// With a null pointer at its end.
template <typename T>
T** NewList(size_t size) {
  // Zeroed with one slot to spare, so a list is properly ended at any stage of filling: room for 2
  // names takes 3 slots, and the last stays null.
  return static_cast<T**>(std::calloc(size + 1, sizeof(T*)));
}

// `blocks` itself must not be null. Each level is walked up to its null pointer, so the inner
// names go first, then their list, then the outer list.
void freeHosts(char*** blocks) {
  for (char*** block = blocks; *block != nullptr; ++block) {
    for (char** host = *block; *host != nullptr; ++host) std::free(*host);
    std::free(*block);
  }
  std::free(blocks);
}

// After a failure `list` holds what there is to free.
bool CopyHosts(const std::vector<BlockLocation>& blocks, char*** list) {
  for (const BlockLocation& block : blocks) {
    // Stored in the outer list before the check, so that freeHosts can reach it. If the allocation
    // failed, the null just stored ends the outer list at that block.
    char** names = *list++ = NewList<char>(block.hosts.servers.size());
    if (names == nullptr) return false;
    for (const HostPort& server : block.hosts.servers) {
      // A failed strdup likewise leaves a null that ends this block's names, and freeHosts stops
      // there.
      if ((*names++ = strdup(server.host.c_str())) == nullptr) return false;
    }
  }
  return true;
}

// The offsets are signed in the C interface and unsigned below, so negatives are refused before
// the casts could turn them into huge values. The caller frees the result with hdfsFreeHosts.
Result<char***> HostsOf(DoorPath& at, tOffset start, tOffset length) {
  if (start < 0) return VORN_INVALID("start offset cannot be negative");
  if (length < 0) return VORN_INVALID("length cannot be negative");
  VORN_ASSIGN(const BlockList found, getBlockInfo(at, {.start = static_cast<uint64_t>(start),
                                                       .length = static_cast<uint64_t>(length)}));
  if (!found.in_file) return Status(EINVAL);

  char*** list = NewList<char*>(found.blocks.size());
  if (list == nullptr) return Status(ENOMEM);
  if (CopyHosts(found.blocks, list)) return list;
  freeHosts(list);
  return Status(ENOMEM);
}

// The member pointer says which field of DiskStatus to return, so capacity and used share this one
// query.
Result<tOffset> DiskFigure(hdfsFS fs, std::optional<uint64_t> DiskStatus::*figure) {
  VORN_ASSIGN(VorClient* const client, Enter(fs));
  const std::optional<uint64_t> bytes = getDiskStatus(client->cid_cache().cldb()).*figure;
  // A figure the query did not supply is an error, not a 0 that would look like an empty cluster.
  if (!bytes) return Status(EIO);
  return static_cast<tOffset>(*bytes);
}

// The handle is checked before the fid and the buffer, so a bad handle gives EBADF whatever else
// is wrong. `buffer` must hold kMaxPathBytes, since its size is not passed in.
int WritePathOf(hdfsFS fs, std::optional<Fid> fid, char* buffer) {
  const Result<VorClient*> client = EnterOrBadHandle(fs);
  if (!client.ok()) return ToC(client.status());
  if (!fid) return ToC(VORN_INVALID("Invalid fid string"));
  if (buffer == nullptr) return ToC(VORN_INVALID("NULL buffer"));

  std::string path;
  const Status status = PathOfFid(**client, *fid, &path);
  // A path can be written even though the status is an error, so the caller must look at the
  // result before relying on the buffer.
  if (!path.empty()) CopyToBuffer(path, buffer, kMaxPathBytes);
  return ToCode(status);
}

int WriteIndexName(hdfsFS fs, const Fid& primary, const Fid& index, char* buffer) {
  const Result<VorClient*> client = EnterOrBadHandle(fs);
  if (!client.ok()) return ToC(client.status());
  if (buffer == nullptr) return ToC(VORN_INVALID("NULL buffer"));

  const Result<std::string> name = GetSiNameFromFids(**client, primary, index);
  // Unlike WritePathOf, this leaves the buffer untouched on failure. It must hold kMaxPathBytes as
  // well.
  if (name.ok()) CopyToBuffer(*name, buffer, kMaxPathBytes);
  return ToCode(name.status());
}

Result<char*> NameOfVolume(hdfsFS fs, uint32_t volume_id) {
  VORN_ASSIGN(VorClient* const client, EnterOrBadHandle(fs));
  VORN_ASSIGN(const std::string name, GetVolumeName(*client, volume_id, /*use_cache=*/true));
  // The copy comes from strdup, so the caller releases it with free.
  if (char* copy = strdup(name.c_str())) return copy;
  return Status(ENOMEM);
}

}  // namespace
}  // namespace vorn::fs

using namespace vorn::fs;

char*** hdfsGetHosts(hdfsFS fs, const char* path, tOffset start, tOffset length) {
  return OnPath(fs, path, [&](DoorPath& at) { return HostsOf(at, start, length); });
}

void hdfsFreeHosts(char*** blockHosts) {
  if (blockHosts != nullptr) return freeHosts(blockHosts);
  VORN_ERROR(LibHdfsApiSupport, "NULL blockHosts");
  errno = EINVAL;
}

tOffset hdfsGetCapacity(hdfsFS fs) { return ToC(DiskFigure(fs, &DiskStatus::capacity)); }

tOffset hdfsGetUsed(hdfsFS fs) { return ToC(DiskFigure(fs, &DiskStatus::used)); }

int hdfsGetNameContainerSizeBytes(hdfsFS fs, const char* path) {
  return OnPath(fs, path, [&](DoorPath& at) -> Result<int> {
    VORN_DEBUG(LibHdfsApi, " -- Enter libhdfs hdfsGetNameContainerSizeBytes, path = %s", path);
    // A size that cannot be had is reported as 0, not as an error.
    const int size = Saturated(getNameContainerSize(at).value_or(0));
    VORN_DEBUG(LibHdfsApi,
               " -- Exit libhdfs hdfsGetNameContainerSizeBytes, path = %s, nameSize = %d", path,
               size);
    return size;
  });
}

int hdfsGetPathFromFid2(hdfsFS fs, uint32_t cid, uint32_t cinum, uint32_t uniq, char* path) {
  return WritePathOf(fs, Fid{cid, cinum, uniq}, path);
}

int hdfsGetPathFromFidStr(hdfsFS fs, const char* fid, char* path) {
  // Null becomes empty text so that Parse is not given a null pointer; text that does not parse
  // ends as an invalid fid in WritePathOf.
  return WritePathOf(fs, Fid::Parse(fid != nullptr ? fid : ""), path);
}

int hdfsGetIndexNameFromFids(hdfsFS fs, uint32_t cid, uint32_t cinum, uint32_t uniq,
                             uint32_t indexCid, uint32_t indexCinum, uint32_t indexUniq,
                             char* name) {
  return WriteIndexName(fs, {cid, cinum, uniq}, {indexCid, indexCinum, indexUniq}, name);
}

char* hdfsGetVolumeName(hdfsFS fs, uint32_t volumeId) { return ToC(NameOfVolume(fs, volumeId)); }
