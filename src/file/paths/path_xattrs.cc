/*
 * Turns a path into a file id and asks for one extended attribute of it, with the single repeat
 * that WithFile gives to a request failing with ENOENT or ESTALE.
 */
#include "file/paths/path_xattrs.h"

#include "file/names/xattrs.h"

namespace vorn::fs {

Status GetXAttr(DoorPath& at, std::string_view name, GetXAttrResponse* reply,
                std::optional<int> server_index) {
  const StepOutcome outcome = at.WithFile({}, [&](const WalkResult& file) {
    return XAttrs(at.client()).GetXAttr(file.fid, name, reply, server_index);
  });
  if (outcome.lookup_failed()) {
    VORN_PATH_DEBUG(at, "GetXAttr: File %s, LookupFid rpc error = %d", at.path(),
                    outcome.status.code());
  }
  return outcome.status;
}

}  // namespace vorn::fs
