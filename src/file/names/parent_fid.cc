#include "file/names/parent_fid.h"

#include <utility>

#include "base/trace.h"
#include "client/vor_client.h"
#include "file/names/path_walker.h"

namespace vorn::fs {

Result<VorClntFileAttr> GetParentFid(VorClient& client, std::string_view path) {
  VORN_DEBUG(Client, "-- GetParentFid  %s", path);
  if (path.find('/') == std::string_view::npos) return Status(EINVAL);

  // The walk itself starts over when a cached id turns out to be stale.
  WalkResult parent = client.Attached<PathWalker>().LookupParent(
      path, {.follow_last_link = true, .want_attr = true});
  if (!parent.ok()) {
    VORN_ERROR(Client,
               "GetParentFid failed for path %s, LookupFid error %s(%lld) for fid %llu.%llu.%llu",
               path, parent.status, parent.fid);
    return parent.status;
  }
  return std::move(parent.attr);
}

}  // namespace vorn::fs
