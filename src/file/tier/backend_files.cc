/*
 * Opens a back-end file in steps that each can refuse it: the container's offline mark, the
 * attribute lookup, a size check for erasure-coded tiers, and last the inode table, which creates
 * or updates the inode from those attributes. The offline marks live in the StripeletTokenCache of
 * the tiered inode, while the attributes and the inode table belong to the client.
 */
#include "file/tier/backend_files.h"

#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/inode/inode.h"
#include "file/inode/inode_tab.h"
#include "file/tier/token_cache.h"
#include "file/tier/tokens.h"

namespace vorn::fs {

Result<InodeRef> OpenBackendFile(Inode& inode, const Fid& fid, uint64_t stripe_depth,
                                 const char* who) {
  const bool for_advice = std::string_view(who) == "TieredFragAdvise";
  StripeletTokenCache& cache = inode.Attached<StripeletTokenCache>();
  if (cache.IsOffline(fid.cid)) return Status(ENODEV);
  VorClient& client = inode.client();
  VorClntFileAttr attr;
  const Status got =
      client.Attached<Attributes>().GetAttr(fid, &attr, {.soft_retry = stripe_depth != 0});
  if (!got.ok()) {
    VORN_DEBUG(Client, "%s: DoGetAttr failed for backend fid %llu.%llu.%llu err %d", who, fid,
               got.code());
    cache.MarkOffline(fid.cid);
    return got;
  }
  // lblocks is compared, not fileSize: with a stripe depth of 4 pages, a file of 3 blocks gets
  // ENOENT whatever its fileSize says.
  if (stripe_depth != 0 && attr.lblocks * kTierPageSize < stripe_depth) {
    if (for_advice) {
      VORN_DEBUG(Client,
                 "%s: Invalid size for EC backend fid %llu.%llu.%llu actual %llu expected %llu",
                 who, fid, attr.fileSize, stripe_depth);
    } else {
      VORN_DEBUG(Client,
                 "%s: Invalid size for EC backend fid %llu.%llu.%llu nblocks %llu actual %llu "
                 "expected %llu",
                 who, fid, attr.lblocks, attr.fileSize, stripe_depth);
    }
    return Status(ENOENT);
  }
  Result<InodeRef> backend = client.Attached<InodeTab>().CreateOrUpdate(fid, attr);
  if (!backend.ok()) {
    VORN_DEBUG(Client, "%s: Open failed for backend fid %llu.%llu.%llu", who, fid);
    return Status(ENOENT);
  }
  return backend;
}

}  // namespace vorn::fs
