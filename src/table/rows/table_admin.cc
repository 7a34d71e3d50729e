#include "table/rows/table_admin.h"

#include <cerrno>

#include "base/error_text.h"
#include "base/trace.h"
#include "client/startup.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "file/names/parent_fid.h"
#include "file/names/policy_lookup.h"
#include "proto/dbserver.pb.h"
#include "proto/msicommon.pb.h"
#include "table/core/family_admin.h"
#include "table/core/table.h"
#include "table/core/table_attrs.h"
#include "table/core/table_client.h"
#include "table/core/table_creator.h"
#include "table/core/table_opener.h"
#include "table/put/put_buffers.h"

namespace vorn::fs {
namespace {

TableClient& TablesOf(VorClient& client) { return client.Attached<TableClient>(); }

Status ModifyOnly(VorClient& client, const Fid& table, const TableAttr& attr,
                  const S3BucketVnInfo* expected, ExtendedError* error) {
  const ScopedWaitWatch watch(kAdminReplyWatchPauses);
  uint64_t version = 0;
  return TablesOf(client).attrs().ModifyTableAttr(table, {.attr = &attr, .verify = expected},
                                                  &version, error);
}

}  // namespace

Result<InodeRef> apiCommonOpenTable(VorClient& client, std::string_view path,
                                    std::string* otherClusterPath) {
  return TablesOf(client).opener().OpenTable(path, otherClusterPath);
}

Result<Fid> apiCommonCreateTable(VorClient& client, std::string_view path,
                                 const CreateTableArgs& args) {
  const ScopedWaitWatch watch(kAdminReplyWatchPauses);
  Result<VorClntFileAttr> parent = GetParentFid(client, path);
  if (!parent.ok()) {
    VORN_ERROR(ApiCommon, "CreateTable failed to get Parent fid for path %s, fid = %llu.%llu.%llu",
               path, Fid());
    return parent.status();
  }
  if (parent->type != FTDirectory) {
    VORN_ERROR(ApiCommon,
               "CreateTable failed invalid parent path not a directory %s, fid = %llu.%llu.%llu",
               path, parent->fid);
    return Status(EINVAL);
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) {
    VORN_ERROR(ApiCommon,
               "CreateTable failed, Cannot set name for the table %s, fid = %llu.%llu.%llu", path,
               parent->fid);
    return Status(EINVAL);
  }
  const NewTable table = {.name = path.substr(slash + 1),
                          .parent = parent->fid,
                          .user_name = args.userName,
                          .mode = args.mode,
                          .attr = args.attr,
                          .aces = args.aces,
                          .flag = args.createFlag};
  TableCreator& creator = TablesOf(client).creator();
  if (!args.splitKeys.empty()) return creator.CreatePreSplitTableRPC(table, args.splitKeys);
  return creator.CreateTableRPC(table, args.error);
}

Status apiCommonCreateColumnFamily(VorClient& client, const Fid& table, const char* name,
                                   const ColumnFamilyAttr& attr, ExtendedError* error) {
  const ScopedWaitWatch watch(kAdminReplyWatchPauses);
  return TablesOf(client).families().CreateColumnFamily(table, name, attr, error);
}

Status apiCommonModifyColumnFamily(VorClient& client, const Fid& table, const char* name,
                                   const ColumnFamilyAttr& attr, int operation,
                                   ExtendedError* error) {
  const ScopedWaitWatch watch(kAdminReplyWatchPauses);
  return TablesOf(client).families().ModifyColumnFamily(table, name, attr, operation, error);
}

Status apiCommonDeleteColumnFamily(VorClient& client, const Fid& table, const char* name) {
  const ScopedWaitWatch watch(kAdminReplyWatchPauses);
  return TablesOf(client).families().DeleteColumnFamily(table, name);
}

Result<int32_t> apiCommonGetFamilyId(Inode& table, const char* name) {
  return TablesOf(table.client()).opener().GetFamilyId(table.Attached<Table>(), name);
}

std::optional<std::string> apiCommonGetFamilyName(Inode& table, int32_t id) {
  return TablesOf(table.client()).opener().GetFamilyName(table.Attached<Table>(), id);
}

uint64_t apiCommonGetLastUpdateTime(Inode& table) {
  return table.Attached<Table>().last_update_time();
}

Status apiCommonModifyTableAttrOLT(VorClient& client, const Fid& table, ExtendedError* error) {
  TableAttr attr;
  attr.set_isolt(true);
  VORN_DEBUG(ApiCommon, "set_isOLT on table %llu.%llu.%llu", table);
  return ModifyOnly(client, table, attr, nullptr, error);
}

Status apiCommonUpdateObjectStoreAttrs(VorClient& client, const Fid& table,
                                       const ObjectStoreTableAttrs& attrs) {
  if (!attrs.has_preparefordeletetimestamp()) return Status::Ok();
  TableAttr attr;
  attr.set_preparefordeletetimestamp(attrs.preparefordeletetimestamp());
  VORN_DEBUG(ApiCommon, "prepareForDeleteTimestamp set as %lu on table %llu.%llu.%llu",
             attrs.preparefordeletetimestamp(), table);
  return ModifyOnly(client, table, attr, nullptr, nullptr);
}

Status apiCommonUpdateS3BucketVn(VorClient& client, const Fid& table, const S3BucketVnInfo& newVn,
                                 const S3BucketVnInfo* expectedVn) {
  TableAttr attr;
  *attr.mutable_s3bucketvninfo() = newVn;
  const auto verify = [&](bool has, const std::string& value) {
    return has ? DumpPrintableString(value) : std::string();
  };
  const S3BucketVnInfo none;
  const S3BucketVnInfo& expected = expectedVn != nullptr ? *expectedVn : none;
  if (newVn.has_propsvn()) {
    VORN_DEBUG(ApiCommon, "updateS3Bucket propsVn, vnNew %s, verifyVn %s table %llu.%llu.%llu",
               DumpPrintableString(newVn.propsvn()),
               verify(expected.has_propsvn(), expected.propsvn()), table);
  }
  if (newVn.has_policyvn()) {
    VORN_DEBUG(ApiCommon, "updateS3Bucket policyVn, vnNew %s, verifyVn %s table %llu.%llu.%llu",
               DumpPrintableString(newVn.policyvn()),
               verify(expected.has_policyvn(), expected.policyvn()), table);
  }
  if (newVn.has_corsvn()) {
    VORN_DEBUG(ApiCommon, "updateS3Bucket corsVn, vnNew %s, verifyVn %s table %llu.%llu.%llu",
               DumpPrintableString(newVn.corsvn()),
               verify(expected.has_corsvn(), expected.corsvn()), table);
  }
  return ModifyOnly(client, table, attr, expectedVn, nullptr);
}

Status apiCommonFlushPuts(Inode& table) {
  if (table.Attached<Table>().check_and_clear_periodic_flush() != 0) return Status(EIO);
  return table.Attached<PutBuffers>().FlushPutBuffers();
}

Status apiCommonGetSecurityPolicyIds(VorClient& client, std::string_view names,
                                     std::vector<uint32_t>* ids) {
  return PolicyLookup(client).FillSecurityPolicyIds(names, ids);
}

Status apiCommonGetSecurityPolicyNames(VorClient& client, std::span<const uint32_t> ids,
                                       std::string* names, uint32_t* count) {
  return PolicyLookup(client).FillSecurityPolicyNames(ids, names, count);
}

int getMaxThreadPoolQueueSize() { return clientInitParams().maxThreadPoolQueueSize; }

}  // namespace vorn::fs
