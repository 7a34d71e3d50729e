// The object-store index entry points: its two mutation kinds, the options that only its puts
// honour, and a table's object-store attributes and bucket versions.

#include <cerrno>

#include "api/table/argument_check.h"
#include "api/table/client_handle.h"
#include "api/table/connection_handle.h"
#include "api/table/mdb.h"
#include "api/table/mutation_handle.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "proto/common.pb.h"
#include "proto/msicommon.pb.h"
#include "security/identity.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/rows/c_put.h"
#include "table/rows/table_admin.h"
#include "table/rows/tablet_retry.h"
#include "vorn/table_host.h"

namespace vorn::db {
namespace {

using fs::Status;

// The index put or delete of a handle; EINVAL with its line for none.
int32_t IndexPutOf(hb_put_t put, fs::VornCPut** out) {
  if (put == nullptr) return MDB_MSI_REFUSE("put handle is NULL");
  fs::VornCPut* row = Mutation(put)->put();
  if (row == nullptr || row->msiInfo == nullptr) {
    // Only an index mutation holds what the option changes.
    return MDB_MSI_REFUSE("put handle is not an object-store index put");
  }
  *out = row;
  return 0;
}

// A table known by its id, opened for one attribute call as the connection's user. The third
// argument's null test and its text differ between the calls.
struct FidTable {
  ZedaZOClientHandle* client;
  const fs::FidMsg* fid;
  bool third;
  const char* thirdText;
};

// Runs `use` on the open table, which is closed afterwards. The open's failure is returned and
// traced with the fid, and `use` is then not run.
template <typename Use>
int32_t WithFidTable(const FidTable& call, bool forceRefresh, Use use) {
  if (const int refused = CheckArguments({{call.client == nullptr, "client handle is NULL"},
                                          {call.fid == nullptr, "tableFid is NULL"},
                                          {call.third, call.thirdText}},
                                         fs::Module::MSI)) {
    return refused;
  }
  const fs::ScopedIdentity user(call.client->connection()->identity());
  fs::VorClient& cluster = *call.client->cluster();
  const fs::Fid fid = fs::Fid::From(*call.fid);
  fs::Result<fs::InodeRef> opened =
      cluster.Attached<fs::TableClient>().opener().OpenTableWithFid(fid, nullptr, forceRefresh);
  if (!opened.ok()) {
    VORN_ERROR(MSI, "OpenTable failed with error %s(%lld), fid %llu.%llu.%llu", opened.status(),
               fid);
    return opened.status().code();
  }
  return use(cluster, fid, **opened).code();
}

// Sends one attribute change and reads the schema again once it is applied.
template <typename Update>
Status UpdateAndRefresh(fs::Inode& table, Update update) {
  const Status updated = update();
  if (updated.ok()) fs::RefreshSchemaIf(table, true);
  return updated;
}

}  // namespace

int32_t mdb_client_get_objectstore_attrs(hb_client_t client, const fs::FidMsg* tableFid,
                                         fs::ObjectStoreTableAttrs* attrs, bool forceRefresh) {
  return WithFidTable({Client(client), tableFid, attrs == nullptr, "attrs ptr is NULL"},
                      forceRefresh, [attrs](fs::VorClient&, const fs::Fid&, fs::Inode& table) {
                        table.Attached<fs::Table>().FillObjectStoreTableAttrs(attrs);
                        return Status::Ok();
                      });
}

int32_t mdb_client_update_s3bucket_vn(hb_client_t client, const fs::FidMsg* tableFid,
                                      const fs::S3BucketVnInfo* vnInfo,
                                      const fs::S3BucketVnInfo* expected) {
  return WithFidTable(
      {Client(client), tableFid, vnInfo == nullptr, "vnInfo is NULL"}, false,
      [&](fs::VorClient& cluster, const fs::Fid& fid, fs::Inode& table) {
        const Status updated = UpdateAndRefresh(
            table, [&] { return fs::apiCommonUpdateS3BucketVn(cluster, fid, *vnInfo, expected); });
        if (!updated.ok()) {
          VORN_ERROR(MSI, "Failed to update s3BucketVn, error %s(%lld), fid %llu.%llu.%llu",
                     updated, fid);
        }
        return updated;
      });
}

int32_t mdb_client_update_objectstore_attrs(hb_client_t client, const fs::FidMsg* tableFid,
                                            const fs::ObjectStoreTableAttrs* attrs) {
  return WithFidTable(
      {Client(client), tableFid, attrs == nullptr, "attrs is NULL"}, false,
      [&](fs::VorClient& cluster, const fs::Fid& fid, fs::Inode& table) {
        const Status updated = UpdateAndRefresh(
            table, [&] { return fs::apiCommonUpdateObjectStoreAttrs(cluster, fid, *attrs); });
        if (!updated.ok()) {
          VORN_ERROR(MSI, "Failed to update objectStoreAttrs, error %s(%lld), fid %llu.%llu.%llu",
                     updated, fid);
        }
        return updated;
      });
}

}  // namespace vorn::db

extern "C" {

using vorn::db::kIndexDeleteMutation;
using vorn::db::kIndexPutMutation;

int32_t mdb_put_create_msi(const byte_t* rowkey, size_t rowkey_len, hb_put_t* put) {
  return mdb_put_create_common(rowkey, rowkey_len, put, kIndexPutMutation);
}

int32_t mdb_delete_create_msi(const byte_t* rowkey, size_t rowkey_len, hb_delete_t* del) {
  return mdb_delete_create_common(rowkey, rowkey_len, del, kIndexDeleteMutation);
}

int32_t mdb_put_set_generate_versionid(hb_put_t put, bool generate) {
  vorn::fs::VornCPut* row = nullptr;
  if (const int32_t refused = vorn::db::IndexPutOf(put, &row)) return refused;
  row->setGenerateVersionId(generate);
  return 0;
}

int32_t mdb_put_set_minsnapid(hb_put_t put, uint64_t min_snap_id) {
  if (put == nullptr) return MDB_MSI_REFUSE("put handle is NULL");
  vorn::db::Mutation(put)->row->setMinSnapId(min_snap_id);
  return 0;
}

}  // extern "C"
