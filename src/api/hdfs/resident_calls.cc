// The calls for the tools that run on the cluster's own nodes.

#include "api/hdfs/c_results.h"
#include "api/hdfs/fs_handle.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "vorn/hdfs.h"

namespace vorn::fs {
namespace {

// A client that has this attached belongs to the host-statistics service.
struct HostStatsMark : ClientAttachment {
  explicit HostStatsMark(VorClient&) {}
};

Result<CldbClient*> CldbOf(hdfsFS fs) {
  VORN_ASSIGN(VorClient* const client, EnterOrBadHandle(fs));
  return &client->cid_cache().cldb();
}

}  // namespace
}  // namespace vorn::fs

using namespace vorn::fs;

int updateCldbInfo(hdfsFS fs) {
  const Result<CldbClient*> cldb = CldbOf(fs);
  if (cldb.ok()) (*cldb)->UpdateCldbInfoFile().IgnoreError();
  return ToC(cldb.status());
}

tTime cldbInfoFileModTime(hdfsFS fs) {
  const Result<CldbClient*> cldb = CldbOf(fs);
  return cldb.ok() ? (*cldb)->CldbInfoFileModTime() : ToC(cldb.status());
}

void markAsHostStats(hdfsFS fs) {
  if (VorClient* client = ToC(EnterOrBadHandle(fs))) client->Attached<HostStatsMark>();
}
