// The Mdb wrappers of a table's object-store attributes, which the gateway exchanges serialized.

#include <cstdlib>
#include <memory>

#include "api/gateway/mdb_calls.h"
#include "base/check.h"
#include "proto/common.pb.h"
#include "proto/msicommon.pb.h"
#include "vorn/table_host.h"

using namespace vorn::fs;

namespace {

// What the table tables answer for bytes that do not parse.
constexpr int32_t kUnparsable = 52;  // EBADE

bool Parse(const uint8_t* bytes, uint64_t length, google::protobuf::MessageLite* message) {
  return (bytes != nullptr || length == 0) && length <= INT32_MAX &&
         message->ParseFromArray(bytes, static_cast<int>(length));
}

FidMsg ToFidMsg(const Fid* fid) {
  FidMsg message;
  if (fid != nullptr) ConvertToFidMsg(&message, fid);
  return message;
}

}  // namespace

extern "C" {

int32_t MdbGetObjStoreAttrs(uint64_t client, Fid* fid, void* hostContext, GniAttrsWA* attrs,
                            int forceRefresh) {
  const GniUpCall upCall = UpCallOf(gniMdbCalls);
  if (upCall == nullptr || attrs == nullptr || fid == nullptr) {
    VORN_ERROR(LibHdfsApi, "MdbGetObjStoreAttrs: %s",
               upCall == nullptr ? "up-call is not set" : "work area or fid is NULL");
    return EINVAL;
  }
  *attrs = {};
  VORN_INFO(LibHdfsApi, "MdbGetObjStoreAttrs Start fid %u.%u.%u forceRefresh %d", fid->cid,
            fid->cinum, fid->uniq, forceRefresh);
  const FidMsg table = ToFidMsg(fid);
  ObjectStoreTableAttrs read;
  const int32_t err = vorn::db::mdb_client_get_objectstore_attrs(FromHandle<hb_client_t>(client),
                                                                 &table, &read, forceRefresh != 0);
  std::unique_ptr<uint8_t[]> bytes;
  if (err == 0) {
    const size_t length = read.ByteSizeLong();
    bytes = std::make_unique<uint8_t[]>(length);
    VORN_CHECK(read.SerializeToArray(bytes.get(), static_cast<int>(length)));
    *attrs = {bytes.get(), length};
    VORN_INFO(LibHdfsApi, "Serialize ObjStoreAttrs err %d %lu fid %u.%u.%u\n", err, length,
              fid->cid, fid->cinum, fid->uniq);
  }
  upCall(hostContext, err);
  VORN_INFO(LibHdfsApi, "MdbGetObjStoreAttrs Done %d, fid %u.%u.%u", err, fid->cid, fid->cinum,
            fid->uniq);
  return err;
}

int32_t MdbUpdateObjStoreAttrs(uint64_t client, Fid* fid, const uint8_t* bytes, uint64_t length) {
  ObjectStoreTableAttrs attrs;
  if (!Parse(bytes, length, &attrs)) return kUnparsable;
  const FidMsg table = ToFidMsg(fid);
  return vorn::db::mdb_client_update_objectstore_attrs(FromHandle<hb_client_t>(client),
                                                       fid != nullptr ? &table : nullptr, &attrs);
}

int32_t MdbUpdateBucketVn(uint64_t client, Fid* fid, const uint8_t* vn, uint64_t vnLength,
                          const uint8_t* expected, uint64_t expectedLength) {
  S3BucketVnInfo versions;
  S3BucketVnInfo held;
  if (!Parse(vn, vnLength, &versions) || !Parse(expected, expectedLength, &held)) {
    return kUnparsable;
  }
  const FidMsg table = ToFidMsg(fid);
  return vorn::db::mdb_client_update_s3bucket_vn(
      FromHandle<hb_client_t>(client), fid != nullptr ? &table : nullptr, &versions, &held);
}

}  // extern "C"
