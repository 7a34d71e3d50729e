/*
 * Finds the path that belongs to a file id. The type and subtype in the attributes decide whether
 * the id itself or its parent is the one with a name, and the mount paths turn that id into text.
 * A caller that already holds the attributes passes them in and saves the fetch.
 */
#include "file/paths/fid_paths.h"

#include "base/error_text.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/names/mount_paths.h"
#include "proto/common.pb.h"

namespace vorn::fs {
namespace {

enum class NamedBy { kItself, kParent, kNobody };

// FTRegular and FTKvstore need the subtype as well: a bucket or a tablet map leads to its parent,
// while a subtype not listed here has no name at all.
NamedBy WhoNames(FileType type, FileSubType subtype) {
  switch (type) {
    case FTDirectory:
    case FTFidmap:
    case FTDevice:
    case FTOverflow:
      return NamedBy::kItself;
    case FTFilelet:
      return NamedBy::kParent;
    case FTRegular: {
      if (subtype == FSTInval) return NamedBy::kItself;
      const bool of_table =
          subtype == FSTRegBucket || subtype == FSTRegSpill || subtype == FSTRegSortedBucket;
      return of_table ? NamedBy::kParent : NamedBy::kNobody;
    }
    case FTKvstore: {
      if (subtype == FSTKvTable) return NamedBy::kItself;
      // The range leans on the order of the enum, so a subtype placed between these two counts as
      // a part of a table.
      const bool of_table =
          (subtype >= FSTKvTabletMap && subtype <= FSTKvTableStats) || subtype == FSTKvIndexTable;
      return of_table ? NamedBy::kParent : NamedBy::kNobody;
    }
    default:
      return NamedBy::kNobody;
  }
}

}  // namespace

Result<std::string> GetPathFromFid(VorClient& client, const Fid& fid) {
  VORN_ASSIGN(const VorClntFileAttr attr, GetAttrForPath(client, fid));
  return GetPathFromFid(client, fid, attr);
}

Result<VorClntFileAttr> GetAttrForPath(VorClient& client, const Fid& fid) {
  VorClntFileAttr attr;
  if (const Status status = client.Attached<Attributes>().GetAttr(fid, &attr); !status.ok()) {
    VORN_ERROR(LibHdfsApiSupport, "GetAttr failed for fid:%llu.%llu.%llu, rpc error:%s", fid,
               ErrorText(status.code()));
    return status;
  }
  return attr;
}

Result<std::string> GetPathFromFid(VorClient& client, const Fid& fid, const VorClntFileAttr& attr) {
  const NamedBy named_by = WhoNames(attr.type, attr.subtype);
  if (named_by == NamedBy::kNobody) {
    VORN_ERROR(LibHdfsApiSupport,
               "GetPathFromFid failed for fid: %llu.%llu.%llu, unsupported fileType %lld, "
               "filesubType %lld",
               fid, static_cast<int>(attr.type), static_cast<int>(attr.subtype));
    return Status(EINVAL);
  }

  Fid named = named_by == NamedBy::kItself ? fid : attr.parent;
  // A parent with cid 0 is taken to lie in the container of the file: for a file in cid 2049 the
  // lookup uses the parent's id with cid 2049.
  if (named.cid == 0) named.cid = fid.cid;
  VORN_ASSIGN(std::optional<std::string> path, MountPaths(client).GetMountPath(named));
  if (!path) return Status(ENOENT);
  return *std::move(path);
}

}  // namespace vorn::fs
