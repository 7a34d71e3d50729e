#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "dispatch/waiter.h"
#include "file/inode/inode_ref.h"

namespace vorn::fs {

class ColumnFamilyAttr;
class ExtendedError;
class Inode;
class ObjectStoreTableAttrs;
class S3BucketVnInfo;
class TableAces;
class TableAttr;
class VorClient;

// The table administration that the doors offer beside the row operations. Positive codes; each
// waits on the calling thread.

// How long a thread that waits for the reply of an administration request watches for it before it
// sleeps, in pauses of the processor (about 100 microseconds): the server's work on a creation or a
// change, and the wake-ups on the reply's way back, take longer than a small call's watch lasts,
// and each watch that misses stops the thread's next ones. The creations and changes below watch
// this long for each of their replies.
inline constexpr unsigned kAdminReplyWatchPauses = 2 * kReplyWatchPauses;

// The table at `path`; with error 136 the path goes on at another cluster, whose rest is then in
// `otherClusterPath`.
Result<InodeRef> apiCommonOpenTable(VorClient& client, std::string_view path,
                                    std::string* otherClusterPath);

// A table at `path`, split at `splitKeys` when there are any. EINVAL, with nothing sent, when the
// parent is not a directory or the path names no table.
struct CreateTableArgs {
  std::optional<std::string_view> userName;
  uint32_t mode = 0;
  const TableAttr* attr = nullptr;
  const TableAces* aces = nullptr;
  std::span<const std::string> splitKeys;
  int createFlag = -1;
  ExtendedError* error = nullptr;
};
Result<Fid> apiCommonCreateTable(VorClient& client, std::string_view path,
                                 const CreateTableArgs& args);

Status apiCommonCreateColumnFamily(VorClient& client, const Fid& table, const char* name,
                                   const ColumnFamilyAttr& attr, ExtendedError* error);
Status apiCommonModifyColumnFamily(VorClient& client, const Fid& table, const char* name,
                                   const ColumnFamilyAttr& attr, int operation,
                                   ExtendedError* error);
Status apiCommonDeleteColumnFamily(VorClient& client, const Fid& table, const char* name);

// ENOENT, with the id 0, for a family the table does not have.
Result<int32_t> apiCommonGetFamilyId(Inode& table, const char* name);
std::optional<std::string> apiCommonGetFamilyName(Inode& table, int32_t id);
uint64_t apiCommonGetLastUpdateTime(Inode& table);

// Marks the table as an object-store table.
Status apiCommonModifyTableAttrOLT(VorClient& client, const Fid& table, ExtendedError* error);
// Sends only the prepare-for-delete time, and nothing when there is none.
Status apiCommonUpdateObjectStoreAttrs(VorClient& client, const Fid& table,
                                       const ObjectStoreTableAttrs& attrs);
// Applied only when the table holds `expectedVn` now.
Status apiCommonUpdateS3BucketVn(VorClient& client, const Fid& table, const S3BucketVnInfo& newVn,
                                 const S3BucketVnInfo* expectedVn);

// Flushes the table's buffered puts; EIO, once and without flushing, after a flush that nobody
// waited for failed.
Status apiCommonFlushPuts(Inode& table);

Status apiCommonGetSecurityPolicyIds(VorClient& client, std::string_view names,
                                     std::vector<uint32_t>* ids);
Status apiCommonGetSecurityPolicyNames(VorClient& client, std::span<const uint32_t> ids,
                                       std::string* names, uint32_t* count);

// The longest queue of the table thread pool.
int getMaxThreadPoolQueueSize();

}  // namespace vorn::fs
