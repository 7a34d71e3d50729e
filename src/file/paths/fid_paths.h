#pragma once

#include <string>

#include "base/fid.h"
#include "base/status.h"
#include "vorn/file_attr.h"

namespace vorn::fs {

class VorClient;

// The path of a file; for a chunk or a part of a table, that of the file it belongs to. EINVAL for
// a type that has no path. Waits, and acts as the current identity.
Result<std::string> GetPathFromFid(VorClient& client, const Fid& fid);

// The same in two steps, for a caller that needs the attributes too.
Result<VorClntFileAttr> GetAttrForPath(VorClient& client, const Fid& fid);
Result<std::string> GetPathFromFid(VorClient& client, const Fid& fid, const VorClntFileAttr& attr);

}  // namespace vorn::fs
